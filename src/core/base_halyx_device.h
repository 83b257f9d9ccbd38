#pragma once

// The connection to one device: owns the byte transport and the transmission
// port listener, performs the versioned handshake, keeps the device's events,
// latest event and status, answers whether the link is alive, and offers the
// sending primitives the command layers build on.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/command_header.h"
#include "transport/messages.h"
#include "transport/transmission_port_listener.h"

namespace halyx::internal {

class ISerialIO;
class BaseLEDDevice;

// Milliseconds of the operating system's monotonic clock.
int64_t SteadyNowMs();

// The latest known device status and when it was recorded.
struct StatusSample {
    Eventing::Status status = Eventing::Status::Unknown;
    int64_t timestampMs = 0;
};

class IHalyxDevice {
public:
    virtual ~IHalyxDevice() = default;

    // Takes ownership of `io` (even on failure) and connects; true when the
    // handshake succeeded.
    virtual bool Connect(ISerialIO* io) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;
    virtual SendResult Restart(uint32_t delayMs) = 0;
    // The device object as a whole.
    virtual const BaseLEDDevice* GetDeviceObject() const = 0;
    virtual BaseLEDDevice* GetDeviceObject() = 0;
    virtual bool RequestConfig(std::string& out, int32_t timeoutMs) = 0;

protected:
    // Shared so that a reader on another thread never sees it released.
    virtual std::shared_ptr<const Response::ResponseHandshakeInfo> GetLatestHandshake() const = 0;
    virtual bool Initialize() = 0;
};

class BaseHalyxDevice;

// Forwards the listener's events to the device.
class BaseHalyxDeviceHandler final : public IHalyxTransmissionHandler {
public:
    explicit BaseHalyxDeviceHandler(BaseHalyxDevice* device) : device_(device) {}
    void OnEvent(const Eventing::Event& event) override;
    void OnTransmission(Transmission::Transmission*) override {}

private:
    BaseHalyxDevice* device_;
};

// Threads: events are recorded on the thread that delivers the link's bytes
// (HandleEvent, then the OnEvent hook); application threads read events,
// status and liveness and send at the same time. The latest event, the
// status sample, the handshake copy and the handshake time are published
// under a lock or atomically, so readers always get a live object.
//
// Requests (Connect's handshake, RequestConfig, SendRequest) block until
// their response arrives on the delivering thread, so they must never be
// made from that thread (for example from OnEvent): such a call can only end
// by its time-out.
//
// Connect and Disconnect must not run concurrently with each other on one
// device; sends, reads and event delivery may run alongside them. Disconnect
// and Connect release the previous transport, which stops its reader, so they
// must not be called from the delivering thread either.
//
// A derived class whose OnEvent uses its own members must call Disconnect()
// in its destructor: the base destructor detaches the transport only after
// the derived parts are gone.
//
// Link watching: when the transport reports a hang-up (device unplugged, a
// read failure), the link counts as down at once, requests in flight on it
// (a handshake included) end at once, and a link thread of this object
// releases the transport (the reader cannot release itself) and forgets the
// handshake and status. With automatic reconnection on and a transport
// factory given to Connect, the same thread then opens the link again with
// back-off (kReconnectFirstDelayMs doubling up to kReconnectMaxDelayMs) and
// handshakes. Listener, queued events and everything derived classes keep
// survive. Connect, Disconnect and the destructor stop the link thread first
// and wait for it: a handshake it has in flight is abandoned at once. The
// thread is started on the first hang-up and lives until then.
//
// While the link thread waits to retry, a port watcher's news of a port
// appearing (port_arrivals.h) starts the next attempt at once. With
// ReconnectPolicy::SameDevice, a reconnected device whose identifier differs
// from the one Connect found is let go at once and the retries go on.
//
// Link state: this object alone decides what the application is told about
// the link (OnLinkStateChanged), so that each change is told once and in
// order, whichever of three sources saw it first:
//   - the device's Connected / Disconnected events (delivering thread),
//     except while the link is lost: a reconnection attempt can be answered
//     and still fail, so only its success counts;
//   - the library's hang-up (false) and automatic reconnection (true), on the
//     link thread;
//   - the application's DisconnectAndReport (false, always).
// A report equal to the last one is dropped (the device's echo of a change
// the library reported, a second Connected event on one attachment). An
// explicit Connect is not reported itself but forgets the last report, so
// that a loss right after it is told even when no Connected event came.
class BaseHalyxDevice : public IHalyxDevice {
public:
    // Which device an automatic reconnection accepts.
    enum class ReconnectPolicy { AnyDevice, SameDevice };

    using Clock = std::function<int64_t()>;
    // Opens the same link again; null when it cannot (yet). May throw.
    using TransportFactory = std::function<ISerialIO*()>;

    static constexpr int kReconnectFirstDelayMs = 100;
    static constexpr int kReconnectMaxDelayMs = 2000;

    static constexpr int32_t kHandshakeTimeoutMs = 5000;
    static constexpr int64_t kLivenessWindowMs = 5000;
    static constexpr uint8_t kDriverVersion = 4;
    static constexpr std::size_t kMaxQueuedEvents = 128;
    static constexpr const char* kTag = "BaseHalyxDevice";

    // `clock` gives the milliseconds used for liveness (default: SteadyNowMs).
    BaseHalyxDevice();
    explicit BaseHalyxDevice(Clock clock);
    ~BaseHalyxDevice() override;

    BaseHalyxDevice(const BaseHalyxDevice&) = delete;
    BaseHalyxDevice& operator=(const BaseHalyxDevice&) = delete;

    // Takes ownership of `io`, wires it to the listener (created on the first
    // call and kept), rebuilds the framer and handshakes. On failure the
    // virtual Disconnect runs. A null `io` fails.
    bool Connect(ISerialIO* io) override;
    // As Connect; `reopen` (may be empty) opens the same link again for
    // automatic reconnection after a hang-up.
    bool Connect(ISerialIO* io, TransportFactory reopen);

    // Automatic reconnection after a hang-up (off by default). Switching it
    // on while the link is down starts reconnecting; switching it off stops
    // after the attempt in progress.
    void SetAutoReconnect(bool enabled);
    bool AutoReconnect() const;
    // AnyDevice by default; read at each reconnection attempt.
    void SetReconnectPolicy(ReconnectPolicy policy) { reconnectPolicy_.store(policy, std::memory_order_release); }
    ReconnectPolicy GetReconnectPolicy() const { return reconnectPolicy_.load(std::memory_order_acquire); }
    // True from a hang-up until the link is restored or a new connect or
    // disconnect: the library, not the device, then tells whether the link
    // is up (a reconnection attempt may be answered and still fail).
    bool LinkLost() const;

    // Changes with every automatic reconnection attempt, before the link can
    // count as up again: a change tells that the device may have lost what
    // it was sent (it was unplugged or restarted). An explicit Connect keeps
    // the epoch, as the application decides what the device still holds.
    uint64_t LinkEpoch() const { return linkEpoch_.load(std::memory_order_acquire); }

    // Detaches and releases the transport; forgets the handshake, its time,
    // the latest event and the status. Queued events and module data stay.
    // Tells the application nothing.
    void Disconnect() override;
    // Disconnect, then OnLinkStateChanged(false) whatever was told before:
    // the application's own disconnect.
    void DisconnectAndReport();

    // True for kLivenessWindowMs after the handshake or the latest status
    // sample (handshake or HeartBeat), both ends inclusive.
    bool IsConnected() const override;

    // Sends the restart command, the delay clamped to 65535 ms.
    SendResult Restart(uint32_t delayMs) override;

    // Fetches the device's configuration text; false (and `out` empty) on
    // time-out, a response of another type or a missing body.
    bool RequestConfig(std::string& out, int32_t timeoutMs) override;
    // Same; `sent` tells whether the request went out whole.
    bool RequestConfig(std::string& out, int32_t timeoutMs, SendResult& sent);

    // Records an incoming event: queue (newest 128 kept), latest event,
    // status on a HeartBeat; for Connected / Disconnected the link-state
    // report; then the OnEvent hook.
    void HandleEvent(const Eventing::Event& event);

    // Moves the whole queue out, oldest first.
    std::vector<Eventing::Event> DrainEvents();
    // Moves at most `maxCount` of the oldest events out, oldest first; the
    // rest stay queued.
    std::vector<Eventing::Event> DrainEvents(std::size_t maxCount);

    // The latest event or null; the copy stays valid as long as it is held.
    std::shared_ptr<const Eventing::Event> GetLatestEvent() const;

    // Status of the latest sample; Unknown when there is none.
    Eventing::Status GetCurrentStatus() const;

    // Moves every payload queued for the module (arrival order) into `out`;
    // false when none is queued or before the first Connect.
    bool GetModuleDataByHash(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out);
    // Same, with the module's name identifier.
    bool GetModuleDataByName(std::string_view name, std::vector<std::vector<uint8_t>>& out);

    // Sending primitives; all do nothing (NotReady, or an empty result)
    // before the first Connect. Each reports how its transmission ended:
    // Sent only when the whole of it reached the line.
    // Header bytes then payload bytes as one Command transmission.
    SendResult SendCommand(const Command::CommandHeader& header, const uint8_t* payload, uint64_t length);
    // The "Internal" forms below behave exactly as their plain names; they
    // are kept as part of the session's fixed interface and unused inside.
    SendResult SendCommandInternal(const Command::CommandHeader& header, const uint8_t* payload, uint64_t length);
    // The bytes unchanged as one Command transmission.
    SendResult SendRawCommand(const uint8_t* bytes, uint64_t length);
    // Sends the request (its requestId is overwritten) and waits for the
    // response up to timeoutMs; `sent`, when given, tells how the send went.
    std::optional<Response::Response> SendRequest(Request::Request& request, int32_t timeoutMs,
                                                  SendResult* sent = nullptr);
    std::optional<Response::Response> SendRequestInternal(Request::Request& request, int32_t timeoutMs);
    // Uploads a configuration text as a Configuration file.
    SendResult SendConfiguration(const uint8_t* bytes, uint32_t length);

    // Message buffers of this session's pool not in use (all of them before
    // the first Connect); once traffic stops, every buffer comes back.
    std::size_t FreeBufferCount() const;
    // Bytes of module data queued and not yet taken (0 before the first
    // Connect), at most TransmissionPortListener::kModuleDataCaps.
    std::size_t QueuedModuleDataBytes() const;

    // The link counters: all zero before the first Connect; they keep
    // counting across reconnections.
    LinkStatsSnapshot GetLinkStats() const;
    // Counts one link re-established after it was lost; the reconnection
    // logic calls it once per successful reconnect.
    void NoteReconnect();
    // Counts module records that a cache above the session dropped at its cap.
    void NoteModuleRecordsDropped(uint64_t count);

protected:
    // Runs the handshake; logs and returns false when it fails.
    bool Initialize() override;
    std::shared_ptr<const Response::ResponseHandshakeInfo> GetLatestHandshake() const override;

    bool TryPopModuleDataRawInternal(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out);

    // Called after each event has been recorded, on the delivering thread.
    virtual void OnEvent(const Eventing::Event& event) = 0;

    // Tells a change of the link (see "Link state" above), on the thread
    // that saw it, one call at a time and in order. Must not call Connect or
    // Disconnect.
    virtual void OnLinkStateChanged(bool up) { (void)up; }

    // Current time of the liveness clock.
    int64_t NowMs() const { return clock_(); }

    // Time-out of the handshake request (kHandshakeTimeoutMs by default);
    // set before Connect.
    void SetHandshakeTimeoutMs(int32_t timeoutMs) { handshakeTimeoutMs_ = timeoutMs; }

    // The listener, or null before the first Connect.
    TransmissionPortListener* Listener() const { return listener_.load(std::memory_order_acquire); }

private:
    bool Handshake();
    // Stops the previous transport, installs `transport`, rebuilds the
    // framer and handshakes. Does not disconnect on failure. With `markUp`
    // false the link still counts as down afterwards (IsConnected), so that
    // a reconnection is up only once its device has been accepted.
    bool AttachAndHandshake(std::shared_ptr<ISerialIO> transport, bool markUp = true);
    // Detaches and releases the transport and forgets the handshake, the
    // latest event and the status.
    void DropLink();
    // Hang-up of the transport installed as `generation` (reader thread).
    void OnHangup(uint64_t generation);
    void LinkLoop();
    // Where a link-state report comes from.
    enum class LinkReport { DeviceEvent, Library, Application };
    // Calls OnLinkStateChanged(up) unless the policy above drops it.
    void ReportLinkState(bool up, LinkReport source);
    // False (after one warning per device) when the policy refuses the
    // device a reconnection handshake found; link thread only.
    bool AcceptReconnectedDevice();
    // Stops and joins the link thread; stale hang-ups are ignored afterwards
    // until the next Connect.
    void StopLinkThread();
    // Writer installed on the listener: sends through the current transport;
    // false when there is none or it did not take every byte.
    bool WriteToTransport(const uint8_t* bytes, uint64_t count);
    // Removes the transport (if any), waits for writes still using it and
    // releases it.
    void ReleaseTransport();
    // Stops the transport's deliveries (bytes and hang-up), then releases it.
    void DetachAndReleaseTransport();

    Clock clock_;
    int32_t handshakeTimeoutMs_ = kHandshakeTimeoutMs;

    std::unique_ptr<BaseHalyxDeviceHandler> handler_;
    std::unique_ptr<TransmissionPortListener> listenerOwner_;
    std::atomic<TransmissionPortListener*> listener_{nullptr};
    // Counted here, not in the listener, so that a reconnect before the
    // listener exists is not lost.
    std::atomic<uint64_t> reconnects_{0};
    std::atomic<uint64_t> moduleRecordsDroppedAbove_{0};

    // The transport; writers use a reference-counted snapshot, and releasing
    // it waits (on serialReleased_) until no writer holds one.
    mutable std::mutex serialMutex_;
    std::condition_variable serialReleased_;
    std::shared_ptr<ISerialIO> serial_;

    mutable std::mutex stateMutex_;  // guards the three published objects
    std::shared_ptr<const Response::ResponseHandshakeInfo> handshake_;
    std::shared_ptr<const Eventing::Event> latestEvent_;
    std::optional<StatusSample> status_;
    std::atomic<int64_t> lastHandshakeMs_{0};

    std::mutex eventsMutex_;
    std::deque<Eventing::Event> events_;

    // Link watching; everything here is guarded by linkMutex_ except the
    // atomics.
    mutable std::mutex linkMutex_;
    std::condition_variable linkWake_;
    std::thread linkThread_;
    bool linkStopRequested_ = true;  // until the first Connect
    bool hangupPending_ = false;
    bool linkLost_ = false;  // a hang-up was reported and no link is up since
    bool autoReconnect_ = false;
    uint64_t transportGeneration_ = 0;
    TransportFactory reopen_;
    std::atomic<bool> linkThreadDone_{false};
    std::atomic<bool> linkDown_{false};  // hang-up seen: not connected
    std::atomic<uint64_t> linkEpoch_{0};

    // What OnLinkStateChanged last told; empty after an explicit Connect.
    // Held while OnLinkStateChanged runs, so reports never overtake each
    // other. Taken before linkMutex_ when both are needed.
    std::mutex reportMutex_;
    std::optional<bool> reported_;
    bool portAppeared_ = false;  // guarded by linkMutex_
    std::atomic<ReconnectPolicy> reconnectPolicy_{ReconnectPolicy::AnyDevice};
    // Guarded by linkMutex_: the identifier Connect's handshake gave, and
    // the last device refused in this outage.
    std::string connectedDeviceId_;
    std::string refusedDeviceId_;
};

}  // namespace halyx::internal
