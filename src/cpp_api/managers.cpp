// The event manager (many C++ handlers behind one C callback) and the
// configuration manager.

#include "halyx/managers.hpp"

#include <exception>
#include <string>
#include <utility>

#include "cpp_api/drain_events.h"
#include "support/logger.h"

namespace halyx::managers {

namespace {

constexpr const char* kTag = "EventManager";

}  // namespace

// ---------------------------------------------------------------- events

EventManager::EventManager(ts_base_t* handle) : handle_(handle) {}

EventManager::~EventManager() = default;

halyx_error EventManager::AddEventHandler(Handler handler) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(lock_);
    handlers_.push_back(std::move(handler));
    if (!registered_) {
        // Under the lock so that two first calls register only once; the C
        // call takes only the handle's handler lock, which event delivery
        // releases before it calls c_event_callback.
        const halyx_error code = halyx_AddEventHandler(handle_, &EventManager::c_event_callback, this);
        if (code != HALYX_OK) return code;
        registered_ = true;
    }
    return HALYX_OK;
}

void EventManager::c_event_callback(halyx_event* event, void* user) {
    if (event == nullptr || user == nullptr) return;
    auto* self = static_cast<EventManager*>(user);
    // Runs on the device's receiving thread, inside a C callback: nothing may
    // escape, whatever a handler does.
    try {
        halyx_event copy = *event;
        std::string extra;
        if (event->extra != nullptr) {
            extra = event->extra;
            copy.extra = extra.c_str();
        }
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(self->lock_);
            handlers = self->handlers_;
        }
        for (const Handler& handler : handlers) {
            try {
                handler(copy);
            } catch (const std::exception& e) {
                internal::GetLogger().LogWarning(kTag, "event handler threw: %s", e.what());
            } catch (...) {
                internal::GetLogger().LogWarning(kTag, "event handler threw");
            }
        }
    } catch (...) {
        internal::GetLogger().LogWarning(kTag, "event delivery failed");
    }
}

std::vector<halyx_event> EventManager::GetEvents() {
    return internal::DrainEvents(handle_, kMaxEventsPerCall);
}

std::optional<halyx_event> EventManager::GetLatestEvent() {
    if (handle_ == nullptr) return std::nullopt;
    halyx_event record{};
    if (halyx_GetLatestEvent(handle_, &record) != HALYX_OK) return std::nullopt;
    return record;
}

halyx_error EventManager::GetLatestEvent(halyx_event& out) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    return halyx_GetLatestEvent(handle_, &out);
}

// --------------------------------------------------------- configuration

halyx_error ConfigManager::RequestConfig(std::string& out, uint32_t timeoutMs) {
    if (handle_ == nullptr || handle_->internal == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    char* text = nullptr;
    const halyx_error code = halyx_RequestConfigAlloc(handle_, &text, timeoutMs);
    if (code != HALYX_OK) {
        // A failed download leaves no text behind.
        if (code == HALYX_ERR_TIMEOUT) out.clear();
        halyx_FreeString(text);
        return code;
    }
    try {
        out.assign(text != nullptr ? text : "");
    } catch (...) {
        halyx_FreeString(text);
        throw;
    }
    halyx_FreeString(text);
    return HALYX_OK;
}

halyx_error ConfigManager::RequestConfigAlloc(char** out, uint32_t timeoutMs) {
    if (handle_ == nullptr || out == nullptr || handle_->internal == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    return halyx_RequestConfigAlloc(handle_, out, timeoutMs);
}

halyx_error ConfigManager::SetConfig(const std::string& json) {
    if (handle_ == nullptr || json.empty()) return HALYX_ERR_INVALID_ARGUMENT;
    return halyx_ApplyConfig(handle_, json.data(), json.size());
}

}  // namespace halyx::managers
