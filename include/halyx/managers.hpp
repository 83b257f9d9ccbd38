// Typed views of a device handle's events and configuration.
#ifndef HALYX_MANAGERS_HPP
#define HALYX_MANAGERS_HPP

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx::managers {

// Any number of event handlers behind one C event callback, plus event
// draining and the latest event. The manager does not own the handle.
//
// Once a handler has been added, the handle keeps calling this manager for
// every event for the rest of the device's life (the C interface has no
// removal): destroy the device handle, or at least disconnect it, before the
// manager.
class HALYX_API EventManager {
public:
    using Handler = std::function<void(const halyx_event&)>;

    // Events asked for per GetEvents call; more stay queued for the next call.
    static constexpr int32_t kMaxEventsPerCall = 64;

    explicit EventManager(ts_base_t* handle);
    ~EventManager();

    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    // Appends a handler (called for every event, in registration order, on
    // the thread that receives the device's bytes) and, the first time,
    // registers the manager's C callback. HALYX_ERR_INVALID_ARGUMENT without
    // a handle; a failed registration's code is returned (the handler stays
    // and the next call tries again). A handler that throws, or an empty one,
    // is skipped. Handlers may add handlers; those take effect from the next
    // event.
    halyx_error AddEventHandler(Handler handler);

    // Takes up to kMaxEventsPerCall queued events, oldest first. Their `extra`
    // texts point into this thread's C storage, valid until its next
    // GetEvents call.
    std::vector<halyx_event> GetEvents();
    // The latest event (not consumed), or empty.
    std::optional<halyx_event> GetLatestEvent();
    halyx_error GetLatestEvent(halyx_event& out);

private:
    static void c_event_callback(halyx_event* event, void* user);

    ts_base_t* handle_;
    std::mutex lock_;
    std::vector<Handler> handlers_;
    bool registered_ = false;
};

// Downloads and uploads a device's configuration text. Does not own the handle.
class HALYX_API ConfigManager {
public:
    explicit ConfigManager(ts_base_t* handle) : handle_(handle) {}

    // Downloads the text into `out`, blocking up to `timeoutMs`: 0, or
    // HALYX_ERR_TIMEOUT (and `out` emptied) when the download fails;
    // HALYX_ERR_INVALID_ARGUMENT for an empty handle.
    halyx_error RequestConfig(std::string& out, uint32_t timeoutMs);
    // As RequestConfig into a new zero-terminated text, released with
    // halyx_FreeString; see halyx_RequestConfigAlloc.
    halyx_error RequestConfigAlloc(char** out, uint32_t timeoutMs);
    // Uploads a text: HALYX_ERR_INVALID_ARGUMENT without a handle or for an
    // empty text, else the result of halyx_ApplyConfig.
    halyx_error SetConfig(const std::string& json);

private:
    ts_base_t* handle_;
};

}  // namespace halyx::managers

#endif  // HALYX_MANAGERS_HPP
