// The C++ device facade: one object per device, forwarding every operation
// to the C interface through the device's handle.
//
//     halyx::device::Tessaron device;
//     if (device.Connect("/dev/ttyACM0") == HALYX_OK) {
//         device.SetColor("desk", {255, 128, 0});
//         for (const halyx::Event& event : device.GetEvents()) { ... }
//     }
#ifndef HALYX_DEVICE_HPP
#define HALYX_DEVICE_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "halyx/animation.hpp"
#include "halyx/builders.hpp"
#include "halyx/direct_led.hpp"
#include "halyx/discovery.hpp"
#include "halyx/event.hpp"
#include "halyx/export.h"
#include "halyx/halyx.h"
#include "halyx/modules.hpp"

namespace halyx::device {

// Common facade of both device kinds. Failures come back as the C
// interface's codes (HALYX_ERR_INVALID_HANDLE when the facade has no
// handle), false, or empty results; nothing here throws except on
// allocation failure, thread creation failure and from user callbacks.
// A facade built directly has no handle until a derived kind sets one.
class HALYX_API BaseTessaronVariant {
public:
    // Events asked for per GetEvents call; more stay queued for the next call.
    static constexpr int32_t kMaxEventsPerCall = 32;

    BaseTessaronVariant();
    virtual ~BaseTessaronVariant();

    BaseTessaronVariant(const BaseTessaronVariant&) = delete;
    BaseTessaronVariant& operator=(const BaseTessaronVariant&) = delete;

    // Opens the serial port and handshakes; with a baud rate it is used,
    // otherwise the C default (115200).
    halyx_error Connect(const std::string& port, std::optional<int> baud = std::nullopt);
    // Connects over a caller-made byte transport (see halyx_ConnectIO_internal
    // for who owns it afterwards).
    halyx_error Connect(const halyx_serial_io& io);
    // Closes the link, then stops module dispatching and empties the module
    // cache (OnDisconnect).
    void Disconnect();

    bool IsConnected() const;
    ConnectionStatus GetCurrentStatus();
    halyx_status GetDeviceHealth();
    // Who the connected device is (halyx_GetDeviceInfo); empty when not
    // connected or without a handle.
    std::optional<DeviceInfo> GetDeviceInfo() const;

    // Event callbacks are offered by halyx::managers::EventManager: this
    // returns HALYX_ERR_INVALID_ARGUMENT for an empty function, else
    // HALYX_ERR_NOT_SUPPORTED (HALYX_ERR_INVALID_HANDLE without a handle);
    // the handler is never called.
    halyx_error AddEventHandler(std::function<void(const Event&)> handler);
    // Takes up to kMaxEventsPerCall queued events, oldest first; the rest
    // stay queued. Empty without a handle or on failure.
    std::vector<Event> GetEvents();
    // The latest event (not consumed); empty without a handle or when the C
    // call fails (no live link, nothing received yet).
    std::optional<Event> GetLatestEvent();
    // As above into a C record; its `extra` points into the C interface's
    // per-thread storage.
    halyx_error GetLatestEvent(halyx_event& out);
    // GetEvents with the events discarded.
    void PollEvents();
    void SetAutoPollEvents(bool enabled);
    // Automatic reconnection after the port hangs up (see
    // halyx_SetAutoReconnect); off by default. The facade's module cache,
    // dispatcher and callbacks stay through a reconnection.
    // HALYX_ERR_INVALID_HANDLE without a handle.
    halyx_error SetAutoReconnect(bool enabled);
    // Which device a reconnection accepts (see halyx_SetReconnectPolicy):
    // HALYX_RECONNECT_ANY_DEVICE by default. HALYX_ERR_INVALID_HANDLE
    // without a handle.
    halyx_error SetReconnectPolicy(halyx_reconnect_policy policy);

    // Called with true on a Connected event and false on a Disconnected event
    // or Disconnect(), on whichever thread the C interface reports it from and
    // with its connection-state lock held: the callback must not call
    // SetConnectionStateCallback or Disconnect. Exceptions it throws are
    // dropped; an empty function does nothing. Without a handle the function
    // is kept but not registered.
    void SetConnectionStateCallback(std::function<void(bool)> callback);

    // LED commands: the C result (0 only when the command reached the line
    // whole; see halyx.h section 5), HALYX_ERR_INVALID_HANDLE without a handle.
    halyx_error SetColor(std::string_view zone, halyx_color color) const;
    halyx_error SetGroupColor(std::string_view group, halyx_color color) const;
    halyx_error SetAnimationSequence(std::string_view zone, std::string_view sequence);
    halyx_error SetGroupAnimationSequence(std::string_view group, std::string_view sequence);

    // Builders bound to this facade (see builders.hpp); not yet executed.
    AnimationBuilder SetAnimation(led::Animation animation);
    ImageSequenceBuilder SetImageSequence(std::string_view sequence);
    MatrixTextBuilder SetText(std::string_view text);

    // Sends command bytes unchanged: the C result, HALYX_ERR_INVALID_HANDLE
    // without a handle.
    halyx_error SendRawCommand(const uint8_t* data, size_t length);
    // Has no effect at all.
    void SendLEDCommand(const void* data, uint32_t length);
    // Sends caller-made pixel bytes to a zone (by name identifier or by name).
    halyx_error SendDirectBuffer(uint16_t zoneId, const uint8_t* data, size_t length, bool delta);
    halyx_error SendDirectBuffer(std::string_view zone, const uint8_t* data, size_t length, bool delta);
    // A DirectLED in device mode on this facade's handle; not initialized
    // without a handle. The facade must outlive it.
    DirectLED CreateDirectLED(std::string_view zone, size_t ledCount, int fullRefreshInterval);

    // Downloads the configuration text into `out` (untouched unless 0 is
    // returned), waiting up to `timeoutMs`.
    halyx_error RequestConfig(std::string& out, uint32_t timeoutMs);
    // Uploads a configuration text; true when it was handed to the link.
    bool ApplyConfigurationJson(const std::string& json);
    // Reads a file as bytes and uploads it; false when it cannot be read, is
    // empty, there is no handle or the upload is refused.
    bool LoadConfigurationFromFile(const std::string& path);

    // The link counters (halyx_GetLinkStats); `out.size` is set here.
    // HALYX_ERR_INVALID_HANDLE without a handle.
    halyx_error GetLinkStats(halyx_link_stats& out) const;

    ts_base_t* GetCBasePtr() { return handle_; }
    ts_base_t* GetCBasePtr() const { return handle_; }

    // Module data, first way: the dispatcher (created on first use with the
    // current handle).
    modules::ModuleDataDispatcher& GetModuleDispatcher();

    // Module data, second way: a first-in first-out queue per module filled
    // whenever the modules are polled (PollModules, or the dispatcher's
    // thread), plus an optional callback per module. An empty callback keeps
    // an earlier one. The queues hold at most kModuleCacheRecordsPerModule
    // payloads per module and kModuleCacheBytes in all (data plus 64 bytes
    // of bookkeeping each); beyond that the oldest are dropped, with one
    // WARNING per burst, and counted in the link statistics.
    static constexpr std::size_t kModuleCacheRecordsPerModule = 256;
    static constexpr std::size_t kModuleCacheBytes = 256 * 1024;
    void RegisterModule(std::string_view module, std::function<void(const std::vector<uint8_t>&)> callback);
    // The oldest queued payload of the module: 0, or HALYX_ERR_TIMEOUT when
    // none is queued (`out` untouched); HALYX_ERR_INVALID_ARGUMENT for an
    // empty name, HALYX_ERR_INVALID_HANDLE without a handle.
    halyx_error GetLatestModuleData(std::string_view module, std::vector<uint8_t>& out);
    // One polling pass on the calling thread.
    void PollModules();
    void SetModulePollingEnabled(bool enabled);

protected:
    void SetCBasePtr(ts_base_t* handle) { handle_ = handle; }
    // Stops module dispatching and empties the module cache.
    virtual void OnDisconnect();
    // Stops the dispatcher's thread if there is one; the concrete kinds call
    // it before destroying the handle.
    void StopModuleDispatcher();

private:
    using ModuleCallback = std::function<void(const std::vector<uint8_t>&)>;

    void EnsureModuleRegistered(std::string_view module);
    bool PopModuleData(std::string_view module, std::vector<uint8_t>& out);
    void ClearModuleCache();
    modules::ModuleDataDispatcher* ExistingDispatcher();
    static void HandleModuleData(const char* module, const uint8_t* data, size_t length, void* user);
    static void ConnectionStateTrampoline(bool connected, void* user);

    ts_base_t* handle_ = nullptr;
    std::unique_ptr<std::function<void(bool)>> connectionStateCallback_;

    std::mutex dispatcherLock_;  // creation of dispatcher_ only
    std::unique_ptr<modules::ModuleDataDispatcher> dispatcher_;

    std::mutex moduleCacheLock_;
    std::unique_ptr<internal::CappedQueues<std::string, std::vector<uint8_t>>> moduleQueues_;
    std::unordered_set<std::string> registeredModules_;
    std::unordered_map<std::string, ModuleCallback> moduleCallbacks_;
};

// Device of the first kind. Creates its handle on construction (throws
// std::runtime_error with the C error text if that fails) and destroys it on
// destruction.
class HALYX_API Tessaron : public BaseTessaronVariant {
public:
    Tessaron();
    ~Tessaron() override;

    // Asks the device to restart after `delayMs` (capped at 65535 by the
    // device core): the C result, HALYX_ERR_INVALID_HANDLE without a handle.
    halyx_error RestartDevice(uint32_t delayMs);
    Tessaron& SetAutoPollEvents(bool enabled);

private:
    std::optional<ts_base_t*> ownedHandle_;
};

// Device of the second kind; as Tessaron without RestartDevice.
class HALYX_API TessaronAnimate : public BaseTessaronVariant {
public:
    TessaronAnimate();
    ~TessaronAnimate() override;

    TessaronAnimate& SetAutoPollEvents(bool enabled);

private:
    std::optional<ts_base_t*> ownedHandle_;
};

}  // namespace halyx::device

#endif  // HALYX_DEVICE_HPP
