#include "core/base_halyx_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "halyx/name_id.hpp"
#include "support/error_text.h"
#include "support/logger.h"
#include "serial/port_arrivals.h"
#include "serial/serial_io.h"

namespace halyx::internal {

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// The handshake's identifier text, which the device need not terminate.
std::string DeviceIdText(const std::shared_ptr<const Response::ResponseHandshakeInfo>& info) {
    if (!info) return {};
    return std::string(info->deviceId, strnlen(info->deviceId, sizeof(info->deviceId)));
}

}  // namespace

void BaseHalyxDeviceHandler::OnEvent(const Eventing::Event& event) { device_->HandleEvent(event); }

BaseHalyxDevice::BaseHalyxDevice() : BaseHalyxDevice(Clock(&SteadyNowMs)) {}

BaseHalyxDevice::BaseHalyxDevice(Clock clock) : clock_(clock ? std::move(clock) : Clock(&SteadyNowMs)) {}

BaseHalyxDevice::~BaseHalyxDevice() {
    StopLinkThread();
    // Stop deliveries before the listener and handler go away.
    DetachAndReleaseTransport();
}

bool BaseHalyxDevice::Connect(ISerialIO* io) { return Connect(io, TransportFactory()); }

bool BaseHalyxDevice::Connect(ISerialIO* io, TransportFactory reopen) {
    if (io == nullptr) {
        GetLogger().LogError(kTag, "Connect: no transport given");
        return false;
    }
    std::shared_ptr<ISerialIO> transport(io);

    StopLinkThread();
    // The previous link goes first, so that none of its events is taken for
    // one of the new link.
    DetachAndReleaseTransport();
    {
        std::lock_guard report(reportMutex_);
        reported_.reset();
        std::lock_guard lock(linkMutex_);
        reopen_ = std::move(reopen);
        linkStopRequested_ = false;
        hangupPending_ = false;
        linkLost_ = false;
    }

    if (Listener() == nullptr) {
        handler_ = std::make_unique<BaseHalyxDeviceHandler>(this);
        listenerOwner_ = std::make_unique<TransmissionPortListener>(handler_.get());
        listener_.store(listenerOwner_.get(), std::memory_order_release);
    }

    const bool ok = AttachAndHandshake(std::move(transport));
    if (!ok) Disconnect();
    const std::string deviceId = ok ? DeviceIdText(GetLatestHandshake()) : std::string();
    {
        std::lock_guard lock(linkMutex_);
        connectedDeviceId_ = deviceId;
        refusedDeviceId_.clear();
    }
    return ok;
}

bool BaseHalyxDevice::AttachAndHandshake(std::shared_ptr<ISerialIO> transport, bool markUp) {
    TransmissionPortListener* listener = Listener();

    // An earlier transport is stopped and released first.
    DetachAndReleaseTransport();
    {
        std::lock_guard lock(serialMutex_);
        serial_ = transport;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(linkMutex_);
        generation = ++transportGeneration_;
    }

    // The listener keeps the framer and transport it feeds alive while they
    // are in use, so the reader may deliver while Init replaces them.
    transport->SetHangupHandler([this, generation] { OnHangup(generation); });
    transport->SetReadCallback(
        [listener](const uint8_t* bytes, std::size_t count) { listener->FeedBytes(bytes, count); });
    transport.reset();
    listener->SetWriteCallback(
        [this](const uint8_t* bytes, uint64_t count) { return WriteToTransport(bytes, count); });
    listener->Init();

    if (markUp) linkDown_.store(false, std::memory_order_release);
    return Initialize();
}

void BaseHalyxDevice::OnHangup(uint64_t generation) {
    {
        std::lock_guard lock(linkMutex_);
        if (generation != transportGeneration_ || linkStopRequested_) return;
        linkDown_.store(true, std::memory_order_release);
        hangupPending_ = true;
        if (!linkThread_.joinable()) {
            try {
                linkThreadDone_.store(false, std::memory_order_release);
                linkThread_ = std::thread(&BaseHalyxDevice::LinkLoop, this);
            } catch (const std::exception& e) {
                // The port stays held; liveness still lapses as without watching.
                GetLogger().LogError(kTag, "Cannot start the link thread: %s", e.what());
            }
        }
    }
    linkWake_.notify_all();
    // No answer can come over a link that hung up: a request waiting for one
    // (a reconnection handshake too) ends now instead of at its time-out.
    // Releasing this transport joins this thread, so no request of a later
    // link can be registered yet.
    if (TransmissionPortListener* listener = Listener()) listener->AbandonPendingRequests();
}

void BaseHalyxDevice::LinkLoop() {
    const PortArrivalSubscription arrivals([this] {
        {
            std::lock_guard lock(linkMutex_);
            portAppeared_ = true;
        }
        linkWake_.notify_all();
    });
    std::unique_lock lock(linkMutex_);
    int delayMs = kReconnectFirstDelayMs;
    const auto wantReconnect = [&] { return linkLost_ && autoReconnect_ && static_cast<bool>(reopen_); };
    for (;;) {
        linkWake_.wait(lock, [&] { return linkStopRequested_ || hangupPending_ || wantReconnect(); });
        if (linkStopRequested_) break;

        if (hangupPending_) {
            hangupPending_ = false;
            const bool wasUp = !linkLost_;
            linkLost_ = true;
            delayMs = kReconnectFirstDelayMs;
            lock.unlock();
            DropLink();
            if (wasUp) {
                if (AutoReconnect()) {
                    GetLogger().LogWarning(kTag, "Link lost; reconnecting");
                } else {
                    GetLogger().LogInfo(kTag, "Link lost");
                }
            }
            ReportLinkState(false, LinkReport::Library);
            lock.lock();
            continue;
        }

        // Down, and reconnection wanted: one attempt.
        TransportFactory reopen = reopen_;
        portAppeared_ = false;
        lock.unlock();
        bool up = false;
        try {
            if (ISerialIO* io = reopen()) {
                // A new epoch before the link can count as up, so that no
                // sender sees the new link under the old epoch.
                linkEpoch_.fetch_add(1, std::memory_order_acq_rel);
                // Senders see the link as down until the device found there
                // is accepted: no command reaches a device the policy refuses.
                up = AttachAndHandshake(std::shared_ptr<ISerialIO>(io), false) && AcceptReconnectedDevice();
                if (!up) DropLink();
            }
        } catch (const std::exception& e) {
            GetLogger().LogError(kTag, "Reconnection attempt failed: %s", e.what());
        }
        lock.lock();
        if (up) {
            // Under linkMutex_, as OnHangup: a hang-up of this transport
            // since the handshake keeps the link down.
            if (!hangupPending_) linkDown_.store(false, std::memory_order_release);
            linkLost_ = false;
            delayMs = kReconnectFirstDelayMs;
            refusedDeviceId_.clear();
            NoteReconnect();
            lock.unlock();
            GetLogger().LogInfo(kTag, "Link restored");
            ReportLinkState(true, LinkReport::Library);
            lock.lock();
            continue;
        }
        linkWake_.wait_for(lock, std::chrono::milliseconds(delayMs),
                           [&] { return linkStopRequested_ || !wantReconnect() || portAppeared_; });
        delayMs = std::min(delayMs * 2, kReconnectMaxDelayMs);
    }
    linkThreadDone_.store(true, std::memory_order_release);
}

void BaseHalyxDevice::ReportLinkState(bool up, LinkReport source) {
    std::lock_guard report(reportMutex_);
    if (source == LinkReport::DeviceEvent) {
        std::lock_guard lock(linkMutex_);
        if (linkLost_) return;  // the library reports when the link is back
    }
    if (source != LinkReport::Application && reported_ == up) return;
    reported_ = up;
    OnLinkStateChanged(up);
}

bool BaseHalyxDevice::AcceptReconnectedDevice() {
    if (GetReconnectPolicy() != ReconnectPolicy::SameDevice) return true;
    const std::string found = DeviceIdText(GetLatestHandshake());
    std::string expected;
    bool warn = false;
    {
        std::lock_guard lock(linkMutex_);
        if (found == connectedDeviceId_) return true;
        expected = connectedDeviceId_;
        warn = found != refusedDeviceId_;
        refusedDeviceId_ = found;
    }
    if (warn) {
        GetLogger().LogWarning(kTag,
                               "Reconnection refused: device ID=%s is not the device connected first (ID=%s); "
                               "still looking",
                               found.c_str(), expected.c_str());
    }
    return false;
}

void BaseHalyxDevice::StopLinkThread() {
    std::thread thread;
    {
        std::lock_guard lock(linkMutex_);
        linkStopRequested_ = true;
        ++transportGeneration_;  // hang-ups of the current transport are stale now
        thread = std::move(linkThread_);
    }
    linkWake_.notify_all();
    if (!thread.joinable()) return;
    // A reconnection handshake in flight waits for its response; abandoning
    // the pending requests ends that wait at once.
    while (!linkThreadDone_.load(std::memory_order_acquire)) {
        if (TransmissionPortListener* listener = Listener()) listener->AbandonPendingRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
}

void BaseHalyxDevice::SetAutoReconnect(bool enabled) {
    {
        std::lock_guard lock(linkMutex_);
        autoReconnect_ = enabled;
    }
    linkWake_.notify_all();
}

bool BaseHalyxDevice::AutoReconnect() const {
    std::lock_guard lock(linkMutex_);
    return autoReconnect_;
}

bool BaseHalyxDevice::LinkLost() const {
    std::lock_guard lock(linkMutex_);
    return linkLost_;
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

void BaseHalyxDevice::DetachAndReleaseTransport() {
    std::shared_ptr<ISerialIO> io;
    {
        std::lock_guard lock(serialMutex_);
        io = serial_;
    }
    if (io) {
        io->SetReadCallback({});
        io->SetHangupHandler({});
    }
    io.reset();
    ReleaseTransport();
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
    StopLinkThread();
    {
        std::lock_guard lock(linkMutex_);
        reopen_ = {};
        hangupPending_ = false;
        linkLost_ = false;
    }
    if (TransmissionPortListener* listener = Listener()) listener->SetWriteCallback({});
    DropLink();
}

void BaseHalyxDevice::DisconnectAndReport() {
    Disconnect();
    ReportLinkState(false, LinkReport::Application);
}

void BaseHalyxDevice::DropLink() {
    DetachAndReleaseTransport();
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
    if (linkDown_.load(std::memory_order_acquire)) return false;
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
        SetErrorText("no answer to the handshake within " + std::to_string(handshakeTimeoutMs_) + " ms");
        return false;
    }

    auto info = std::make_shared<Response::ResponseHandshakeInfo>();
    static_assert(sizeof(Response::ResponseHandshakeInfo) == sizeof(response->data));
    std::memcpy(static_cast<void*>(info.get()), response->data, sizeof(*info));
    if (info->versionMajor != kDriverVersion) {
        GetLogger().LogError(kTag, "Device version mismatch! Device version: %d, Driver version: %d",
                             static_cast<int>(info->versionMajor), static_cast<int>(kDriverVersion));
        SetErrorText("device firmware " + std::to_string(info->versionMajor) + "." +
                     std::to_string(info->versionMinor) + "." + std::to_string(info->versionPatch) +
                     ", this library speaks " + std::to_string(kDriverVersion));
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

    if (event.Is(Eventing::EventType::Connected)) {
        ReportLinkState(true, LinkReport::DeviceEvent);
    } else if (event.Is(Eventing::EventType::Disconnected)) {
        ReportLinkState(false, LinkReport::DeviceEvent);
    }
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

std::size_t BaseHalyxDevice::QueuedModuleDataBytes() const {
    TransmissionPortListener* listener = Listener();
    return listener != nullptr ? listener->QueuedModuleDataBytes() : 0;
}

LinkStatsSnapshot BaseHalyxDevice::GetLinkStats() const {
    LinkStatsSnapshot snapshot;
    if (const TransmissionPortListener* listener = Listener()) snapshot = listener->Stats().Snapshot();
    snapshot.reconnects = reconnects_.load(std::memory_order_relaxed);
    snapshot.moduleRecordsDropped += moduleRecordsDroppedAbove_.load(std::memory_order_relaxed);
    return snapshot;
}

void BaseHalyxDevice::NoteReconnect() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

void BaseHalyxDevice::NoteModuleRecordsDropped(uint64_t count) {
    moduleRecordsDroppedAbove_.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace halyx::internal
