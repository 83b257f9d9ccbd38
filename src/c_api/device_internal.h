#pragma once

// The device objects behind a C handle (ts_base_t) and the pieces the C
// functions share: the module operation table, the per-kind classes and the
// helpers that resolve a handle to its object, its session or its kind.
//
// A handle's `internal` field points at the DeviceInternalBase part of a
// TessaronInternal or a TessaronAnimateInternal. The C functions find the
// kind with dynamic_cast, first to TessaronInternal, then to
// TessaronAnimateInternal.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base_halyx_device.h"
#include "core/tessaron_core.h"
#include "halyx/halyx.h"
#include "transport/messages.h"
#include "transport/send_result.h"

// Module operation table of a device kind: each entry takes the handle
// first; each table answers HALYX_ERR_NOT_SUPPORTED for an object of the
// other kind.
struct ts_module_ops_t {
    halyx_error (*register_module)(ts_base_t* handle, const char* module_id, halyx_module_data_callback callback,
                                   void* user);
    halyx_error (*unregister_module)(ts_base_t* handle, const char* module_id);
    halyx_error (*get_latest_data)(ts_base_t* handle, const char* module_id, uint8_t* buffer, uint64_t buffer_size);
    halyx_error (*set_module_polling_enabled)(ts_base_t* handle, bool enabled);
    halyx_error (*poll_modules)(ts_base_t* handle);
};

namespace halyx::internal {

using InternalEvent = halyx::internal::Eventing::Event;

// A registered C event handler.
struct EventCallbackEntry {
    halyx_event_callback callback = nullptr;
    void* user = nullptr;
};

using EventListener = std::function<void(const InternalEvent&)>;
// Delivers one event to a snapshot of the C handler list.
using EventDispatcher = std::function<void(const InternalEvent&, const std::vector<EventCallbackEntry>&)>;

// The latest event as a C record (its `extra` null) and its extra text.
using EventRecord = std::pair<halyx_event, std::string>;

// The C-facing side of a device object: event handler lists, the
// connection-state callback, and the session operations the C functions use.
class DeviceInternalBase {
public:
    DeviceInternalBase() = default;
    DeviceInternalBase(const DeviceInternalBase&) = delete;
    DeviceInternalBase& operator=(const DeviceInternalBase&) = delete;
    virtual ~DeviceInternalBase() = default;

    // Replaces the dispatcher under the handler lock.
    virtual void SetEventDispatcher(EventDispatcher dispatcher);
    // Appends (callback, user) to the C handler list; duplicates allowed.
    virtual void AddEventCallback(halyx_event_callback callback, void* user);
    // Appends a listener; a null pointer is ignored. Kept for the object's
    // fixed operation order: nothing in the library adds listeners.
    virtual void AddEventListener(std::shared_ptr<EventListener> listener);
    // The session's liveness test.
    virtual bool IsConnected() const = 0;
    // The core's disconnect (session disconnect and stop of the drain thread).
    virtual void Disconnect() = 0;
    // The same, told to the connection-state callback (halyx_Disconnect).
    virtual void DisconnectAndReport() = 0;
    // Calls the connection-state callback, if set, under the connection-state
    // lock. The session decides when (each link change once, in order).
    virtual void NotifyConnectionState(bool connected);
    // The session's latest event, converted; empty when there is none.
    virtual std::optional<EventRecord> GetLatestEventRecord() const = 0;
    // Stores the session's status (-1 when unknown) if `out` is not null.
    virtual void GetDeviceHealth(int32_t* out) const = 0;
    // Liveness and the enabled flag of a HeartBeat latest event; writes only
    // when both pointers are set.
    virtual void GetConnectionStatus(bool* connected, bool* enabled) const = 0;
    // Uploads a configuration text; reports how the send ended.
    virtual halyx::internal::SendResult SendConfiguration(const uint8_t* bytes, uint32_t length) = 0;
    // Stores the callback and its user pointer under the connection-state
    // lock; a null callback switches the notification off.
    virtual void SetConnectionStateCallback(halyx_connection_state_callback callback, void* user);
    // The handshake answer of the current link, or null.
    virtual std::shared_ptr<const halyx::internal::Response::ResponseHandshakeInfo> GetHandshake() const = 0;

    // True on a thread that is running one of this object's event or
    // connection-state callbacks: connecting or disconnecting from there
    // would wait for that very thread.
    bool InCallbackOnThisThread() const;

    // Name of the port the current link was opened by ("" for a transport
    // the application supplied).
    void SetPortName(std::string name);
    std::string PortName() const;

protected:
    // Delivers an event recorded by the session to the listeners and the
    // dispatcher, each with a snapshot taken under the handler lock.
    void DispatchEvent(const InternalEvent& event);

private:
    std::mutex handlerLock_;
    std::vector<EventCallbackEntry> handlers_;
    std::vector<std::shared_ptr<EventListener>> listeners_;
    EventDispatcher dispatcher_;

    std::mutex connectionStateLock_;
    halyx_connection_state_callback connectionStateCallback_ = nullptr;
    void* connectionStateUser_ = nullptr;

    mutable std::mutex portNameLock_;
    std::string portName_;
};

// Converts a session event into a C record. The extra text (payload bytes,
// exactly its stored length) goes to `extraText`; `out.extra` is left null
// for the caller to point at wherever it keeps the text.
void ConvertEvent(const InternalEvent& event, halyx_event& out, std::string& extraText);

// Sensor-module registrations of a device object (one entry per module
// identifier text), guarded by `lock`.
struct ModuleRegistration {
    std::string moduleId;
    halyx_module_data_callback callback = nullptr;
    void* user = nullptr;
};

struct ModuleRegistry {
    std::mutex lock;
    std::vector<ModuleRegistration> entries;
    std::atomic<bool> pollingEnabled{true};
};

// One polling pass over a registry (defined with the module functions).
void PollRegistry(halyx::internal::BaseHalyxDevice& session, ModuleRegistry& registry);

// Joins a device core with the C-facing side.
template <class Core>
class TessaronInternalBase : public Core, public DeviceInternalBase {
public:
    TessaronInternalBase() = default;

    // Always detaches the transport first: the reader thread must not call
    // OnEvent while the handler lists are being destroyed, and a link whose
    // liveness has lapsed may still be delivering bytes.
    ~TessaronInternalBase() override { Core::Disconnect(); }

    bool IsConnected() const override { return Core::IsConnected(); }
    void Disconnect() override { Core::Disconnect(); }
    void DisconnectAndReport() override { Core::DisconnectAndReport(); }

    std::optional<EventRecord> GetLatestEventRecord() const override {
        const std::shared_ptr<const InternalEvent> latest = this->GetLatestEvent();
        if (!latest) return std::nullopt;
        EventRecord record;
        ConvertEvent(*latest, record.first, record.second);
        return record;
    }

    void GetDeviceHealth(int32_t* out) const override {
        if (out != nullptr) *out = static_cast<int32_t>(this->GetCurrentStatus());
    }

    void GetConnectionStatus(bool* connected, bool* enabled) const override {
        if (connected == nullptr || enabled == nullptr) return;
        *connected = IsConnected();
        *enabled = false;
        const std::shared_ptr<const InternalEvent> latest = this->GetLatestEvent();
        if (latest && latest->Is(halyx::internal::Eventing::EventType::HeartBeat)) {
            *enabled = latest->data[1] != 0;
        }
    }

    halyx::internal::SendResult SendConfiguration(const uint8_t* bytes, uint32_t length) override {
        return halyx::internal::BaseHalyxDevice::SendConfiguration(bytes, length);
    }

    std::shared_ptr<const halyx::internal::Response::ResponseHandshakeInfo> GetHandshake() const override {
        return this->GetLatestHandshake();
    }

    void SetModulePollingEnabled(bool enabled) override {
        modules_.pollingEnabled.store(enabled, std::memory_order_relaxed);
    }
    void PollModules() override { PollRegistry(*this, modules_); }

    ModuleRegistry& Modules() { return modules_; }

protected:
    void OnEvent(const InternalEvent& event) override {
        Core::OnEvent(event);
        DispatchEvent(event);
    }

    // The session tells each change of the link once.
    void OnLinkStateChanged(bool up) override { NotifyConnectionState(up); }

private:
    // Destroyed after the destructor above has stopped the link's reader.
    ModuleRegistry modules_;
};

// The two kinds: distinct types, so that the C functions can tell them
// apart (dynamic_cast); everything else is the shared template.
class TessaronInternal final : public TessaronInternalBase<halyx::internal::TessaronCore> {};
class TessaronAnimateInternal final : public TessaronInternalBase<halyx::internal::TessaronAnimateCore> {};

// Module operation tables of the two kinds (defined with the module
// functions).
extern const ts_module_ops_t kTessaronModuleOps;
extern const ts_module_ops_t kTessaronAnimateModuleOps;

// The device object of a handle, or null when the handle is empty.
inline DeviceInternalBase* DeviceOf(const ts_base_t* handle) {
    return handle != nullptr ? static_cast<DeviceInternalBase*>(handle->internal) : nullptr;
}

// The object as one of the two kinds, or null.
inline TessaronInternal* AsTessaron(DeviceInternalBase* device) {
    return dynamic_cast<TessaronInternal*>(device);
}
inline TessaronAnimateInternal* AsTessaronAnimate(DeviceInternalBase* device) {
    return dynamic_cast<TessaronAnimateInternal*>(device);
}

// The core of either kind (first kind tried first), or null for neither.
inline halyx::internal::BaseTessaronCore* CoreOf(DeviceInternalBase* device) {
    if (TessaronInternal* t = AsTessaron(device)) return t;
    if (TessaronAnimateInternal* a = AsTessaronAnimate(device)) return a;
    return nullptr;
}

// The C result of a send: a link that is not attached answers
// HALYX_ERR_NOT_CONNECTED, a message that cannot travel
// HALYX_ERR_INVALID_ARGUMENT, a pool buffer that never came free
// HALYX_ERR_TIMEOUT, and a line that refused or stalled HALYX_ERR_IO.
inline halyx_error SendError(halyx::internal::SendResult result) {
    using halyx::internal::SendResult;
    switch (result) {
        case SendResult::Sent: return HALYX_OK;
        case SendResult::NotReady: return HALYX_ERR_NOT_CONNECTED;
        case SendResult::Refused: return HALYX_ERR_INVALID_ARGUMENT;
        case SendResult::NoBuffer: return HALYX_ERR_TIMEOUT;
        case SendResult::LineFailed: return HALYX_ERR_IO;
    }
    return HALYX_ERR_INTERNAL;
}

// The session part of the object, or null.
inline halyx::internal::BaseHalyxDevice* SessionOf(DeviceInternalBase* device) {
    return dynamic_cast<halyx::internal::BaseHalyxDevice*>(device);
}

}  // namespace halyx::internal
