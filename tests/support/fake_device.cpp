#include "support/fake_device.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "transport/messages.h"
#include "transport/rle_compressor.h"
#include "transport/transmission.h"

namespace halyx::test {

using internal::ISerialIO;
namespace tx = internal::Transmission;

namespace {

void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes ModuleDataPayload(uint16_t firstId, const Bytes& first, const std::vector<std::pair<uint16_t, Bytes>>& more) {
    Bytes out{0};
    PutU16(out, firstId);
    PutU16(out, static_cast<uint16_t>(first.size()));
    out.insert(out.end(), first.begin(), first.end());
    for (const auto& [id, data] : more) {
        PutU16(out, id);
        PutU16(out, static_cast<uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

Bytes EventPayload(uint32_t type, const std::array<uint8_t, 18>& data, std::string_view extra) {
    Bytes out(4 + data.size() + extra.size());
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(type >> (8 * i));
    std::copy(data.begin(), data.end(), out.begin() + 4);
    std::copy(extra.begin(), extra.end(), out.begin() + 4 + static_cast<std::ptrdiff_t>(data.size()));
    return out;
}

// Bytes on their way to the host, and the handler that receives them.
class FakeDevice::Channel {
public:
    void Push(const uint8_t* bytes, uint64_t count) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.insert(queue_.end(), bytes, bytes + count);
        }
        cv_.notify_all();
    }

    void SetHandler(ISerialIO::ReadHandler handler) {
        auto fresh = handler ? std::make_shared<const ISerialIO::ReadHandler>(std::move(handler)) : nullptr;
        std::lock_guard lock(mutex_);
        handler_ = std::move(fresh);
    }

    void SetHangupHandler(ISerialIO::HangupHandler handler) {
        auto fresh = handler ? std::make_shared<const ISerialIO::HangupHandler>(std::move(handler)) : nullptr;
        std::lock_guard lock(mutex_);
        hangupHandler_ = std::move(fresh);
    }

    // After the bytes already queued, the link hangs up: its handler is told
    // once on the delivery thread and nothing more is delivered.
    void HangUp() {
        {
            std::lock_guard lock(mutex_);
            hangupQueued_ = true;
        }
        cv_.notify_all();
    }

    bool HungUp() const { return hungUp_.load(); }

    void Close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    // Delivery loop: hands queued bytes to the handler in chunks of up to
    // 512 bytes, outside the lock, until closed.
    void Run() {
        uint8_t chunk[512];
        for (;;) {
            std::size_t n = 0;
            std::shared_ptr<const ISerialIO::ReadHandler> handler;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return closed_ || !queue_.empty() || hangupQueued_; });
                if (closed_) return;
                if (queue_.empty()) {
                    hungUp_ = true;
                    auto hangup = hangupHandler_;
                    lock.unlock();
                    if (hangup) (*hangup)();
                    lock.lock();
                    cv_.wait(lock, [&] { return closed_; });
                    return;
                }
                n = std::min(queue_.size(), sizeof chunk);
                std::copy_n(queue_.begin(), n, chunk);
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
                handler = handler_;
            }
            if (handler) (*handler)(chunk, n);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint8_t> queue_;
    std::shared_ptr<const ISerialIO::ReadHandler> handler_;
    std::shared_ptr<const ISerialIO::HangupHandler> hangupHandler_;
    bool closed_ = false;
    bool hangupQueued_ = false;
    std::atomic<bool> hungUp_{false};
};

// The host's end of an in-memory link.
class FakeDevice::HostLink final : public ISerialIO {
public:
    HostLink(FakeDevice* device, std::shared_ptr<Channel> channel)
        : device_(device), channel_(std::move(channel)), thread_([c = channel_] { c->Run(); }) {
        ++device_->liveLinks_;
    }

    ~HostLink() override {
        channel_->Close();
        thread_.join();
        --device_->liveLinks_;
    }

    bool Write(const uint8_t* data, std::size_t len) override {
        if (channel_->HungUp()) return false;
        device_->OnHostBytes(data, len);
        return true;
    }

    void SetReadCallback(ReadHandler handler) override { channel_->SetHandler(std::move(handler)); }
    void SetHangupHandler(HangupHandler handler) override { channel_->SetHangupHandler(std::move(handler)); }

private:
    FakeDevice* device_;
    std::shared_ptr<Channel> channel_;
    std::thread thread_;
};

FakeDevice::FakeDevice()
    : framer_(std::make_unique<internal::PacketSerial<internal::Packet>>(&encoder_, internal::kMaxPacketSize)) {
    framer_->SetWriteCallback([this](const uint8_t* bytes, uint64_t count) {
        WriteOut(bytes, count);
        return true;
    });
    transport_ = std::make_unique<internal::HalyxTP<internal::Packet>>(framer_.get(), pool_);
    transport_->onNewTransmission = [this](tx::Transmission* t) { OnTransmission(t); };
    transport_->Start();
}

FakeDevice::~FakeDevice() {
    DetachPty();
    std::lock_guard lock(rxMutex_);
    transport_.reset();
    framer_.reset();
}

void FakeDevice::SetVersion(uint8_t major, uint8_t minor, uint8_t patch) {
    std::lock_guard lock(settingsMutex_);
    major_ = major;
    minor_ = minor;
    patch_ = patch;
}

void FakeDevice::SetStatus(int8_t status) {
    std::lock_guard lock(settingsMutex_);
    status_ = status;
}

void FakeDevice::SetDeviceId(std::string id) {
    std::lock_guard lock(settingsMutex_);
    deviceId_ = std::move(id);
}

void FakeDevice::SetAnswerHandshake(bool answer) {
    std::lock_guard lock(settingsMutex_);
    answerHandshake_ = answer;
}

void FakeDevice::SetConfigText(std::string text, bool compressed) {
    std::lock_guard lock(settingsMutex_);
    configText_ = std::move(text);
    configCompressed_ = compressed;
}

void FakeDevice::SetConfigResponseType(uint8_t type) {
    std::lock_guard lock(settingsMutex_);
    configResponseType_ = type;
}

void FakeDevice::SetResponder(Responder responder) {
    std::lock_guard lock(settingsMutex_);
    responder_ = std::move(responder);
}

ISerialIO* FakeDevice::CreateHostLink() {
    auto channel = std::make_shared<Channel>();
    {
        std::lock_guard lock(txMutex_);
        std::weak_ptr<Channel> weak = channel;
        sink_ = [weak](const uint8_t* bytes, uint64_t count) {
            if (auto c = weak.lock()) c->Push(bytes, count);
        };
        newestLink_ = channel;
    }
    return new HostLink(this, std::move(channel));
}

void FakeDevice::HangUpHostLink() {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(txMutex_);
        channel = newestLink_.lock();
    }
    if (channel) channel->HangUp();
}

void FakeDevice::AttachPty(int masterFd) {
    DetachPty();
    {
        std::lock_guard lock(txMutex_);
        sink_ = [masterFd](const uint8_t* bytes, uint64_t count) {
            uint64_t sent = 0;
            while (sent < count) {
                const ssize_t n = ::write(masterFd, bytes + sent, count - sent);
                if (n > 0) {
                    sent += static_cast<uint64_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd pfd{masterFd, POLLOUT, 0};
                    ::poll(&pfd, 1, 100);
                } else {
                    return;
                }
            }
        };
    }
    ptyRunning_ = true;
    ptyThread_ = std::thread([this, masterFd] { PtyLoop(masterFd); });
}

void FakeDevice::DetachPty() {
    ptyRunning_ = false;
    if (ptyThread_.joinable()) ptyThread_.join();
}

void FakeDevice::PtyLoop(int fd) {
    uint8_t buffer[512];
    while (ptyRunning_) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            OnHostBytes(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // The terminal side is closed; wait for it to come back or stop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void FakeDevice::WriteOut(const uint8_t* bytes, uint64_t count) {
    // Called with txMutex_ held (from SendTransmission).
    if (sink_) sink_(bytes, count);
}

void FakeDevice::OnHostBytes(const uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(rxMutex_);
    if (framer_) framer_->OnData(bytes, count);
}

void FakeDevice::OnTransmission(tx::Transmission* t) {
    const uint8_t flags = t->Header() ? t->Header()->flags : 0;
    tx::TransmissionPtr expanded(internal::RLECompressor::Decompress(t));
    if (!expanded || !expanded->Header()) return;
    ReceivedTransmission record;
    record.type = expanded->Header()->type;
    record.flags = flags;
    record.version = expanded->Header()->version;
    record.payload.assign(expanded->Payload(), expanded->Payload() + expanded->Header()->dataLength);
    expanded.reset();

    const bool isRequest = record.type == static_cast<uint8_t>(tx::TransmissionType::Request) &&
                           record.payload.size() >= internal::Request::kRequestHeaderSize;
    const uint8_t requestType = isRequest ? record.payload[0] : 0;
    const uint32_t requestId = isRequest ? internal::ReadU32(record.payload.data() + 1) : 0;
    {
        std::lock_guard lock(receivedMutex_);
        received_.push_back(std::move(record));
    }
    receivedCv_.notify_all();
    if (isRequest) AnswerRequest(requestType, requestId);
}

void FakeDevice::AnswerRequest(uint8_t type, uint32_t id) {
    Responder responder;
    {
        std::lock_guard lock(settingsMutex_);
        responder = responder_;
    }
    if (responder && responder(*this, type, id)) return;

    std::unique_lock lock(settingsMutex_);
    if (type == 0) {
        if (!answerHandshake_) return;
        internal::Response::ResponseHandshakeInfo info;
        info.status = status_;
        std::memcpy(info.deviceId, deviceId_.data(), std::min(deviceId_.size(), sizeof(info.deviceId) - 1));
        info.versionMajor = major_;
        info.versionMinor = minor_;
        info.versionPatch = patch_;
        lock.unlock();
        const auto* raw = reinterpret_cast<const uint8_t*>(&info);
        SendResponse(type, id, Bytes(raw, raw + sizeof(info)));
    } else if (type == 13) {
        const uint8_t responseType = configResponseType_;
        const Bytes body(configText_.begin(), configText_.end());
        const SendOptions options{configCompressed_, 4};
        lock.unlock();
        SendResponse(responseType, id, body, options);
    }
}

void FakeDevice::SendTransmission(uint8_t type, const Bytes& payload, SendOptions options) {
    Bytes body = payload;
    uint8_t flags = 0;
    if (options.compress) {
        Bytes encoded(payload.size() * 2 + 16);
        const auto result = internal::RLECompressor::EncodeRle(payload.data(), payload.size(), encoded.data(),
                                                               encoded.size());
        encoded.resize(result.written);
        body = std::move(encoded);
        flags = tx::kCompressedFlag;
    }
    const std::size_t total = tx::kHeaderSize + body.size();
    const std::size_t perPacket = internal::kMaxBodyLength;
    const auto packetCount = static_cast<uint16_t>((total + perPacket - 1) / perPacket);

    Bytes whole;
    whole.reserve(total);
    whole.push_back(type);
    PutU32(whole, static_cast<uint32_t>(body.size()));
    PutU16(whole, packetCount);
    whole.push_back(flags);
    whole.push_back(options.version);
    whole.insert(whole.end(), 3, 0);
    whole.insert(whole.end(), body.begin(), body.end());

    std::lock_guard lock(txMutex_);
    for (uint16_t i = 0; i < packetCount; ++i) {
        internal::Packet packet;
        const std::size_t offset = std::size_t{i} * perPacket;
        const std::size_t n = std::min(perPacket, whole.size() - offset);
        packet.header.id = i;
        packet.header.length = static_cast<uint8_t>(n);
        std::memcpy(packet.body, whole.data() + offset, n);
        framer_->Send(packet);
    }
}

void FakeDevice::SendEvent(uint32_t type, const std::array<uint8_t, 18>& data, std::string_view extra) {
    SendTransmission(static_cast<uint8_t>(tx::TransmissionType::Event), EventPayload(type, data, extra));
}

void FakeDevice::SendHeartBeat(int8_t status) {
    std::array<uint8_t, 18> data{};
    data[0] = static_cast<uint8_t>(status);
    data[1] = 1;  // enabled
    SendEvent(1024, data);
}

void FakeDevice::SendModuleData(const Bytes& payload) {
    SendTransmission(static_cast<uint8_t>(tx::TransmissionType::ModuleData), payload);
}

void FakeDevice::SendResponse(uint8_t requestType, uint32_t requestId, const Bytes& body, SendOptions options) {
    Bytes payload{requestType};
    PutU32(payload, requestId);
    payload.insert(payload.end(), body.begin(), body.end());
    SendTransmission(static_cast<uint8_t>(tx::TransmissionType::Response), payload, options);
}

std::vector<ReceivedTransmission> FakeDevice::Received() const {
    std::lock_guard lock(receivedMutex_);
    return received_;
}

bool FakeDevice::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(receivedMutex_);
    return receivedCv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::size_t FakeDevice::RequestCount(uint8_t requestType) const {
    std::lock_guard lock(receivedMutex_);
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](const auto& r) {
        return r.type == static_cast<uint8_t>(tx::TransmissionType::Request) && !r.payload.empty() &&
               r.payload[0] == requestType;
    }));
}

void FakeDevice::ClearReceived() {
    std::lock_guard lock(receivedMutex_);
    received_.clear();
}

}  // namespace halyx::test
