#include "serial/serial_io.h"

#include "serial/serial_port.h"

#include <utility>

namespace halyx::internal {

VTableSerialIO::VTableSerialIO(const halyx_serial_io& io)
    : io_(io),
      port_(SerialPort::FromRecord(&io_)),
      // A port record whose second write entry the caller replaced writes
      // through the caller's function.
      portWrites_(port_ != nullptr && (io_.write_alt == nullptr || io_.write_alt == io_.write)) {}

VTableSerialIO::~VTableSerialIO() {
    if (io_.close != nullptr) {
        io_.close(io_.user);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    handler_.reset();
    hangupHandler_.reset();
}

bool VTableSerialIO::Write(const uint8_t* data, std::size_t len) {
    if (portWrites_) return (data != nullptr || len == 0) && port_->Write(data, len);
    const auto write = io_.write_alt != nullptr ? io_.write_alt : io_.write;
    if (write == nullptr) return true;
    write(io_.user, data, len);
    return true;
}

void VTableSerialIO::SetReadCallback(ReadHandler handler) {
    std::shared_ptr<const ReadHandler> next;
    if (handler) {
        next = std::make_shared<const ReadHandler>(std::move(handler));
    }
    std::shared_ptr<const ReadHandler> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(handler_, std::move(next));
    }
    // The relay and its context never change, so installing them needs no
    // lock; calling out unlocked also lets a transport deliver bytes from
    // inside set_read_callback without deadlocking on the relay.
    if (io_.set_read_callback != nullptr) {
        io_.set_read_callback(io_.user, &VTableSerialIO::Relay, this);
    }
    // `previous` is released here, outside the lock.
}

void VTableSerialIO::SetHangupHandler(HangupHandler handler) {
    if (port_ == nullptr) return;
    std::shared_ptr<const HangupHandler> next;
    if (handler) {
        next = std::make_shared<const HangupHandler>(std::move(handler));
    }
    std::shared_ptr<const HangupHandler> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::exchange(hangupHandler_, std::move(next));
    }
    port_->SetHangupCallback(&VTableSerialIO::RelayHangup, this);
}

void VTableSerialIO::RelayHangup(void* ctx) {
    auto* self = static_cast<VTableSerialIO*>(ctx);
    std::shared_ptr<const HangupHandler> handler;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        handler = self->hangupHandler_;
    }
    if (handler) {
        (*handler)();
    }
}

void VTableSerialIO::Relay(const uint8_t* data, std::size_t len, void* ctx) {
    auto* self = static_cast<VTableSerialIO*>(ctx);
    if (self == nullptr) {
        return;
    }
    std::shared_ptr<const ReadHandler> handler;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        handler = self->handler_;
    }
    if (handler) {
        (*handler)(data, len);
    }
}

std::unique_ptr<VTableSerialIO> AdoptSerialIO(halyx_serial_io io) {
    try {
        return std::make_unique<VTableSerialIO>(io);
    } catch (...) {
        if (io.close != nullptr) io.close(io.user);
        throw;
    }
}

}  // namespace halyx::internal
