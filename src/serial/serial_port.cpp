// Shared part of the serial port and the record halyx_serial_open fills.
#include "serial/serial_port.h"

#include "support/error_text.h"

#include <chrono>
#include <exception>
#include <string>
#include <new>
#include <system_error>
#include <thread>

namespace halyx::internal {

void SerialPort::SetReadCallback(halyx_serial_read_fn callback, void* context) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = callback;
    callbackContext_ = context;
}

void SerialPort::Deliver(const uint8_t* data, std::size_t len) {
    halyx_serial_read_fn callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
        context = callbackContext_;
    }
    if (callback != nullptr) {
        callback(data, len, context);
    }
}

void SerialPort::SetHangupCallback(HangupCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    hangupCallback_ = callback;
    hangupContext_ = context;
}

void SerialPort::ReportHangup() {
    HangupCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = hangupCallback_;
        context = hangupContext_;
    }
    if (callback != nullptr) {
        callback(context);
    }
}

void SerialPort::SetThreaded(bool threaded) {
    if (threaded == Threaded()) {
        return;
    }
    if (threaded) {
        StartReader();  // throws before the mode changes if it fails
        threaded_.store(true, std::memory_order_release);
    } else {
        threaded_.store(false, std::memory_order_release);
        StopReader();
    }
}

void SerialPort::Poll(int32_t sleepMsIfIdle) {
    if (Threaded()) {
        return;
    }
    uint8_t buffer[kReadChunk];
    const std::size_t count = ReadAvailable(buffer, sizeof buffer);
    if (count > 0) {
        Deliver(buffer, count);
        return;
    }
    if (sleepMsIfIdle > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMsIfIdle));
    }
}

namespace {

// The functions a port record carries; their addresses identify the record.
void PortWrite(void* user, const uint8_t* data, std::size_t len) {
    if (user == nullptr || (data == nullptr && len != 0)) {
        return;
    }
    static_cast<SerialPort*>(user)->Write(data, len);
}

void PortSetReadCallback(void* user, halyx_serial_read_fn callback, void* context) {
    if (user == nullptr) {
        return;
    }
    static_cast<SerialPort*>(user)->SetReadCallback(callback, context);
}

void PortClose(void* user) {
    // The destructor stops the reader and closes the handle.
    delete static_cast<SerialPort*>(user);
}

// The port behind a record filled by halyx_serial_open; null for any other
// record (write_alt is not examined).
SerialPort* PortOf(const halyx_serial_io* io) {
    if (io == nullptr || io->user == nullptr || io->write != &PortWrite ||
        io->set_read_callback != &PortSetReadCallback || io->close != &PortClose) {
        return nullptr;
    }
    return static_cast<SerialPort*>(io->user);
}

}  // namespace

SerialPort* SerialPort::FromRecord(const halyx_serial_io* io) { return PortOf(io); }

void SerialPort::ToRecord(std::unique_ptr<SerialPort> port, halyx_serial_io& out) {
    out.write = &PortWrite;
    out.write_alt = &PortWrite;
    out.set_read_callback = &PortSetReadCallback;
    out.close = &PortClose;
    out.user = port.release();
}


}  // namespace halyx::internal
