#include "device_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/rle_compressor.h"

namespace halyx::sim {

namespace tx = internal::Transmission;

namespace {

constexpr int kPollIntervalMs = 50;
constexpr int kHangupRetryMs = 20;
constexpr int kWriteTimeoutMs = 500;

}  // namespace

DeviceLink::~DeviceLink() { Close(); }

bool DeviceLink::Open(std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    const char* name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || (name = ::ptsname(master)) == nullptr) {
        error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    {
        std::lock_guard lock(pathMutex_);
        slavePath_ = name;
    }
    // Raw bytes both ways: no echo, no line editing, no character mapping.
    termios tio{};
    if (::tcgetattr(master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    auto framer = std::make_unique<internal::PacketSerial<internal::Packet>>(&encoder_, internal::kMaxPacketSize);
    framer->SetWriteCallback([this](const uint8_t* bytes, uint64_t count) {
        WriteFrame(bytes, count);
        return true;
    });
    auto transport = std::make_unique<internal::HalyxTP<internal::Packet>>(framer.get());
    transport->onNewTransmission = [this](tx::Transmission* t) { OnTransmission(t); };
    std::lock_guard lock(sendMutex_);
    master_ = master;
    transport_.reset();
    framer_ = std::move(framer);
    transport_ = std::move(transport);
    return true;
}

std::string DeviceLink::SlavePath() const {
    std::lock_guard lock(pathMutex_);
    return slavePath_;
}

bool DeviceLink::Reopen(std::string& error) {
    if (!Open(error)) return false;
    StartReading();
    return true;
}

void DeviceLink::Start(TransmissionHandler onTransmission, AttachHandler onAttach, DropHandler onDrop) {
    onTransmission_ = std::move(onTransmission);
    onAttach_ = std::move(onAttach);
    onDrop_ = std::move(onDrop);
    StartReading();
}

void DeviceLink::StartReading() {
    {
        std::lock_guard lock(sendMutex_);
        transport_->Start();
    }
    running_ = true;
    reader_ = std::thread([this] { ReadLoop(); });
}

void DeviceLink::Close() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard lock(sendMutex_);
        transport_.reset();
        framer_.reset();
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    attached_ = false;
}

bool DeviceLink::Send(tx::TransmissionType type, const uint8_t* payload, std::size_t length, bool onlyIfAttached) {
    if (onlyIfAttached && !attached_) return false;
    if (length > tx::kMaxPayloadSize) return false;
    std::lock_guard lock(sendMutex_);
    if (!transport_ || master_ < 0) return false;
    writeFailed_ = false;
    transport_->sendTransmission(type, payload, length);
    if (writeFailed_) return false;
    ++transmissionsOut_;
    return true;
}

LinkCounters DeviceLink::Counters() const {
    LinkCounters c;
    c.bytesIn = bytesIn_.load();
    c.bytesOut = bytesOut_.load();
    c.transmissionsIn = transmissionsIn_.load();
    c.transmissionsOut = transmissionsOut_.load();
    c.dropped = dropped_.load();
    return c;
}

void DeviceLink::WriteFrame(const uint8_t* bytes, uint64_t count) {
    // Runs under sendMutex_. A host that stops reading must not block the
    // device for ever: after a while the rest of the frame is dropped.
    uint64_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(master_, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            bytesOut_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{master_, POLLOUT, 0};
            if (::poll(&pfd, 1, kWriteTimeoutMs) > 0 && (pfd.revents & POLLOUT)) continue;
        }
        writeFailed_ = true;
        return;
    }
}

void DeviceLink::ReadLoop() {
    uint8_t buffer[4096];
    while (running_) {
        pollfd pfd{master_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, kPollIntervalMs);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                bytesIn_ += static_cast<uint64_t>(n);
                if (!attached_.exchange(true) && onAttach_) onAttach_(true);
                framer_->OnData(buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (pfd.revents & (POLLHUP | POLLERR)) {
            // No host holds the terminal; a zero byte ends any half frame so
            // the next host starts clean.
            if (attached_.exchange(false)) {
                const uint8_t delimiter = 0;
                framer_->OnData(&delimiter, 1);
                if (onAttach_) onAttach_(false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kHangupRetryMs));
        }
    }
}

void DeviceLink::OnTransmission(tx::Transmission* t) {
    ++transmissionsIn_;
    tx::TransmissionPtr held(internal::RLECompressor::Decompress(t));
    if (!held) {
        ++dropped_;
        return;
    }
    const tx::TransmissionHeader* header = held->Header();
    if (header == nullptr || held->Payload() == nullptr) {
        ++dropped_;
        if (onDrop_) onDrop_("transmission without header");
        return;
    }
    if (header->version != tx::kProtocolVersion) {
        ++dropped_;
        if (onDrop_) onDrop_("protocol version " + std::to_string(header->version));
        return;
    }
    if (header->flags & tx::kCompressedFlag) {
        ++dropped_;
        if (onDrop_) onDrop_("compressed transmission could not be expanded");
        return;
    }
    if (onTransmission_) onTransmission_(header->type, held->Payload(), header->dataLength);
}

}  // namespace halyx::sim
