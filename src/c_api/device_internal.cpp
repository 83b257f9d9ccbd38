#include "c_api/device_internal.h"

#include <exception>
#include <utility>

#include "support/logger.h"

namespace halyx::internal {

namespace {
constexpr const char* kTag = "CApi";

// The object whose callback runs on this thread, if any.
thread_local const DeviceInternalBase* tCallbackOf = nullptr;

// Marks this thread as running a callback of `device` for its lifetime.
class CallbackScope {
public:
    explicit CallbackScope(const DeviceInternalBase* device) : outer_(std::exchange(tCallbackOf, device)) {}
    ~CallbackScope() { tCallbackOf = outer_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    const DeviceInternalBase* outer_;
};
}  // namespace

bool DeviceInternalBase::InCallbackOnThisThread() const { return tCallbackOf == this; }

void DeviceInternalBase::SetEventDispatcher(EventDispatcher dispatcher) {
    std::lock_guard lock(handlerLock_);
    dispatcher_ = std::move(dispatcher);
}

void DeviceInternalBase::AddEventCallback(halyx_event_callback callback, void* user) {
    std::lock_guard lock(handlerLock_);
    handlers_.push_back(EventCallbackEntry{callback, user});
}

void DeviceInternalBase::AddEventListener(std::shared_ptr<EventListener> listener) {
    if (!listener) return;
    std::lock_guard lock(handlerLock_);
    listeners_.push_back(std::move(listener));
}

void DeviceInternalBase::NotifyConnectionState(bool connected) {
    // The callback runs under the lock, so once SetConnectionStateCallback
    // has returned the previous callback is no longer running.
    std::lock_guard lock(connectionStateLock_);
    if (connectionStateCallback_ != nullptr) {
        const CallbackScope scope(this);
        connectionStateCallback_(connected, connectionStateUser_);
    }
}

void DeviceInternalBase::SetConnectionStateCallback(halyx_connection_state_callback callback, void* user) {
    std::lock_guard lock(connectionStateLock_);
    connectionStateCallback_ = callback;
    connectionStateUser_ = user;
}

void DeviceInternalBase::DispatchEvent(const InternalEvent& event) {
    // Runs on the receiving thread: nothing may escape into the session.
    try {
        std::vector<std::shared_ptr<EventListener>> listeners;
        std::vector<EventCallbackEntry> handlers;
        EventDispatcher dispatcher;
        {
            std::lock_guard lock(handlerLock_);
            listeners = listeners_;
            handlers = handlers_;
            dispatcher = dispatcher_;
        }
        const CallbackScope scope(this);
        for (const auto& listener : listeners) {
            if (listener && *listener) (*listener)(event);
        }
        if (dispatcher) dispatcher(event, handlers);
    } catch (const std::exception& e) {
        halyx::internal::GetLogger().LogError(kTag, "Event delivery failed: %s", e.what());
    } catch (...) {
        halyx::internal::GetLogger().LogError(kTag, "Event delivery failed");
    }
}

}  // namespace halyx::internal
