#include "core/base_halyx_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "halyx/name_id.hpp"
#include "transport/logger.h"
#include "transport/serial_io.h"

namespace halyx::internal {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BaseHalyxDeviceHandler::OnEvent(const Eventing::Event& event) { device_->HandleEvent(event); }

BaseHalyxDevice::BaseHalyxDevice() : BaseHalyxDevice(Clock(&SteadyNowMs)) {}

BaseHalyxDevice::BaseHalyxDevice(Clock clock) : clock_(clock ? std::move(clock) : Clock(&SteadyNowMs)) {}

BaseHalyxDevice::~BaseHalyxDevice() {
    // Stop deliveries before the listener and handler go away.
    std::shared_ptr<ISerialIO> io;
    {
        std::lock_guard lock(serialMutex_);
        io = serial_;
    }
    if (io) io->SetReadCallback({});
    io.reset();
    ReleaseTransport();
}

bool BaseHalyxDevice::Connect(ISerialIO* io) {
    if (io == nullptr) {
        GetLogger().LogError(kTag, "Connect: no transport given");
        return false;
    }
    std::shared_ptr<ISerialIO> transport(io);

    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) {
        handler_ = std::make_unique<BaseHalyxDeviceHandler>(this);
        listenerOwner_ = std::make_unique<TransmissionPortListener>(handler_.get());
        listener = listenerOwner_.get();
        listener_.store(listener, std::memory_order_release);
    }

    // An earlier transport is stopped and released first.
    {
        std::shared_ptr<ISerialIO> previous;
        {
            std::lock_guard lock(serialMutex_);
            previous = serial_;
        }
        if (previous) previous->SetReadCallback({});
    }
    ReleaseTransport();
    {
        std::lock_guard lock(serialMutex_);
        serial_ = transport;
    }

    // The listener keeps the framer and transport it feeds alive while they
    // are in use, so the reader may deliver while Init replaces them.
    transport->SetReadCallback(
        [listener](const uint8_t* bytes, std::size_t count) { listener->FeedBytes(bytes, count); });
    transport.reset();
    listener->SetWriteCallback(
        [this](const uint8_t* bytes, uint64_t count) { return WriteToTransport(bytes, count); });
    listener->Init();

    const bool ok = Initialize();
    if (!ok) Disconnect();
    return ok;
}

bool BaseHalyxDevice::WriteToTransport(const uint8_t* bytes, uint64_t count) {
    std::shared_ptr<ISerialIO> io;
    {
        std::lock_guard lock(serialMutex_);
        io = serial_;
    }
    if (!io) return false;
    const bool whole = io->Write(bytes, static_cast<std::size_t>(count));
    {
        std::lock_guard lock(serialMutex_);
        io.reset();
    }
    serialReleased_.notify_all();
    return whole;
}

void BaseHalyxDevice::ReleaseTransport() {
    std::shared_ptr<ISerialIO> old;
    {
        std::unique_lock lock(serialMutex_);
        old = std::move(serial_);
        if (!old) return;
        serialReleased_.wait(lock, [&] { return old.use_count() == 1; });
    }
    // Destroyed outside the lock: closing a port joins its reader, which may
    // itself be writing.
    old.reset();
}

void BaseHalyxDevice::Disconnect() {
    std::shared_ptr<ISerialIO> io;
    {
        std::lock_guard lock(serialMutex_);
        io = serial_;
    }
    if (io) io->SetReadCallback({});
    io.reset();
    if (TransmissionPortListener* listener = Listener()) listener->SetWriteCallback({});
    ReleaseTransport();
    // A transmission the link broke off mid-way can never complete now; a
    // fresh framer and transport drop it and give its pool slot back.
    if (TransmissionPortListener* listener = Listener()) listener->Init();

    std::shared_ptr<const Response::ResponseHandshakeInfo> handshake;
    std::shared_ptr<const Eventing::Event> latest;
    {
        std::lock_guard lock(stateMutex_);
        handshake = std::move(handshake_);
        latest = std::move(latestEvent_);
        status_.reset();
        lastHandshakeMs_.store(0, std::memory_order_release);
    }
}

bool BaseHalyxDevice::IsConnected() const {
    const int64_t now = NowMs();
    const int64_t handshakeMs = lastHandshakeMs_.load(std::memory_order_acquire);
    if (handshakeMs > 0 && now - handshakeMs <= kLivenessWindowMs) return true;
    std::lock_guard lock(stateMutex_);
    return status_.has_value() && now - status_->timestampMs <= kLivenessWindowMs;
}

bool BaseHalyxDevice::Initialize() {
    if (!Handshake()) {
        GetLogger().LogError(kTag, "Received unsuccessful handshake");
        return false;
    }
    return true;
}

bool BaseHalyxDevice::Handshake() {
    Request::Request request;
    request.requestType = static_cast<uint8_t>(Request::RequestType::Handshake);
    request.param[0] = Request::kHandshakeParameter;
    const auto response = SendRequest(request, handshakeTimeoutMs_);
    if (!response) {
        GetLogger().LogError(kTag, "Handshake not received!");
        return false;
    }

    auto info = std::make_shared<Response::ResponseHandshakeInfo>();
    static_assert(sizeof(Response::ResponseHandshakeInfo) == sizeof(response->data));
    std::memcpy(static_cast<void*>(info.get()), response->data, sizeof(*info));
    if (info->versionMajor != kDriverVersion) {
        GetLogger().LogError(kTag, "Device version mismatch! Device version: %d, Driver version: %d",
                             static_cast<int>(info->versionMajor), static_cast<int>(kDriverVersion));
        return false;
    }

    // The identifier is not trusted to be terminated.
    char deviceId[sizeof(info->deviceId) + 1] = {};
    std::memcpy(deviceId, info->deviceId, sizeof(info->deviceId));
    GetLogger().LogInfo(kTag, "Successfully handshook with device which has ID=%s and version=%d.%d.%d", deviceId,
                        static_cast<int>(info->versionMajor), static_cast<int>(info->versionMinor),
                        static_cast<int>(info->versionPatch));

    const int64_t now = NowMs();
    const StatusSample sample{static_cast<Eventing::Status>(info->status), now};
    std::shared_ptr<const Response::ResponseHandshakeInfo> previous;
    {
        std::lock_guard lock(stateMutex_);
        previous = std::exchange(handshake_, std::move(info));
        status_ = sample;
        lastHandshakeMs_.store(now, std::memory_order_release);
    }
    return true;
}

std::shared_ptr<const Response::ResponseHandshakeInfo> BaseHalyxDevice::GetLatestHandshake() const {
    std::lock_guard lock(stateMutex_);
    return handshake_;
}

SendResult BaseHalyxDevice::Restart(uint32_t delayMs) {
    if (Listener() == nullptr) return SendResult::NotReady;
    const uint16_t delay = static_cast<uint16_t>(std::min<uint32_t>(delayMs, UINT16_MAX));
    const uint8_t payload[2] = {static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8)};
    return SendCommand(Command::kRestartHeader, payload, sizeof(payload));
}

bool BaseHalyxDevice::RequestConfig(std::string& out, int32_t timeoutMs) {
    SendResult sent = SendResult::Sent;
    return RequestConfig(out, timeoutMs, sent);
}

bool BaseHalyxDevice::RequestConfig(std::string& out, int32_t timeoutMs, SendResult& sent) {
    out.clear();
    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) {
        sent = SendResult::NotReady;
        return false;
    }
    Request::Request request;
    request.requestType = static_cast<uint8_t>(Request::RequestType::Configuration);
    const auto response = SendRequest(request, timeoutMs, &sent);
    if (!response || response->requestType != request.requestType) return false;
    std::vector<uint8_t> body;
    if (!listener->TakeConfigPayload(response->requestId, body)) return false;
    out.assign(body.begin(), body.end());
    return true;
}

void BaseHalyxDevice::HandleEvent(const Eventing::Event& event) {
    {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(event);
        while (events_.size() > kMaxQueuedEvents) events_.pop_front();
    }

    auto latest = std::make_shared<const Eventing::Event>(event);
    const bool heartBeat = event.Is(Eventing::EventType::HeartBeat);
    const int64_t now = heartBeat ? NowMs() : 0;
    {
        std::lock_guard lock(stateMutex_);
        // The previous copy is released when `latest` goes out of scope,
        // outside the lock.
        std::swap(latestEvent_, latest);
        if (heartBeat) status_ = StatusSample{static_cast<Eventing::Status>(static_cast<int8_t>(event.data[0])), now};
    }
    latest.reset();

    OnEvent(event);
}

std::vector<Eventing::Event> BaseHalyxDevice::DrainEvents() {
    std::deque<Eventing::Event> taken;
    {
        std::lock_guard lock(eventsMutex_);
        taken.swap(events_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<Eventing::Event> BaseHalyxDevice::DrainEvents(std::size_t maxCount) {
    std::vector<Eventing::Event> taken;
    std::lock_guard lock(eventsMutex_);
    const std::size_t count = std::min(maxCount, events_.size());
    taken.reserve(count);
    std::move(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(taken));
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

std::shared_ptr<const Eventing::Event> BaseHalyxDevice::GetLatestEvent() const {
    std::lock_guard lock(stateMutex_);
    return latestEvent_;
}

Eventing::Status BaseHalyxDevice::GetCurrentStatus() const {
    std::lock_guard lock(stateMutex_);
    return status_ ? status_->status : Eventing::Status::Unknown;
}

bool BaseHalyxDevice::GetModuleDataByHash(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out) {
    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) return false;
    return listener->TryPopModuleData(moduleId, out);
}

bool BaseHalyxDevice::GetModuleDataByName(std::string_view name, std::vector<std::vector<uint8_t>>& out) {
    return GetModuleDataByHash(halyx::NameId(name), out);
}

bool BaseHalyxDevice::TryPopModuleDataRawInternal(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out) {
    return GetModuleDataByHash(moduleId, out);
}

SendResult BaseHalyxDevice::SendCommand(const Command::CommandHeader& header, const uint8_t* payload,
                                        uint64_t length) {
    TransmissionPortListener* listener = Listener();
    return listener != nullptr ? listener->SendCommand(header, payload, length) : SendResult::NotReady;
}

SendResult BaseHalyxDevice::SendCommandInternal(const Command::CommandHeader& header, const uint8_t* payload,
                                                uint64_t length) {
    return SendCommand(header, payload, length);
}

SendResult BaseHalyxDevice::SendRawCommand(const uint8_t* bytes, uint64_t length) {
    if (bytes == nullptr || length == 0) return SendResult::Refused;
    TransmissionPortListener* listener = Listener();
    return listener != nullptr ? listener->SendRawCommand(bytes, length) : SendResult::NotReady;
}

std::optional<Response::Response> BaseHalyxDevice::SendRequest(Request::Request& request, int32_t timeoutMs,
                                                               SendResult* sent) {
    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) {
        if (sent != nullptr) *sent = SendResult::NotReady;
        return std::nullopt;
    }
    return listener->SendRequest(request, timeoutMs, sent);
}

std::optional<Response::Response> BaseHalyxDevice::SendRequestInternal(Request::Request& request,
                                                                       int32_t timeoutMs) {
    return SendRequest(request, timeoutMs);
}

SendResult BaseHalyxDevice::SendConfiguration(const uint8_t* bytes, uint32_t length) {
    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) return SendResult::NotReady;
    return listener->SendFile(static_cast<uint8_t>(File::FileKind::Configuration), bytes, length, nullptr);
}

std::size_t BaseHalyxDevice::FreeBufferCount() const {
    const TransmissionPortListener* listener = Listener();
    return listener != nullptr ? listener->Pool().FreeSlotCount() : TransmissionPool::kSlotCount;
}

LinkStatsSnapshot BaseHalyxDevice::GetLinkStats() const {
    LinkStatsSnapshot snapshot;
    if (const TransmissionPortListener* listener = Listener()) snapshot = listener->Stats().Snapshot();
    snapshot.reconnects = reconnects_.load(std::memory_order_relaxed);
    return snapshot;
}

void BaseHalyxDevice::NoteReconnect() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace halyx::internal
