// Event handlers, the event queue and the latest event at the C boundary.

#include <algorithm>
#include <string>
#include <vector>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "c_api/event_dispatch.h"

using namespace halyx::internal;

namespace {

// Extra texts handed out by halyx_GetEvents / halyx_GetLatestEvent on this
// thread; reused by the thread's next call of the same function.
thread_local std::vector<std::string> tQueuedEventTexts;
thread_local std::string tLatestEventText;

const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

namespace halyx::internal {

void DeliverToCHandlers(const InternalEvent& event, const std::vector<EventCallbackEntry>& handlers) {
    for (const EventCallbackEntry& handler : handlers) {
        if (handler.callback == nullptr) continue;
        halyx_event record;
        std::string extra;  // lives for this one call
        ConvertEvent(event, record, extra);
        record.extra = TextOrNull(extra);
        handler.callback(&record, handler.user);
    }
}

}  // namespace halyx::internal

extern "C" {

HALYX_API halyx_error halyx_AddEventHandler(ts_base_t* handle, halyx_event_callback callback, void* user) {
    return GuardCode(__func__, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || callback == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        device->AddEventCallback(callback, user);
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_GetEvents(ts_base_t* handle, halyx_event* events, int32_t max_events,
                                      int32_t* count) {
    return GuardCode(__func__, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || events == nullptr || count == nullptr || max_events <= 0) {
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        halyx::internal::BaseHalyxDevice* session = SessionOf(device);
        if (session == nullptr) return HALYX_ERR_INVALID_ARGUMENT;

        // Only what fits is taken out; the rest stays queued.
        const std::vector<InternalEvent> taken = session->DrainEvents(static_cast<std::size_t>(max_events));
        std::vector<std::string>& texts = tQueuedEventTexts;
        texts.resize(taken.size());
        for (std::size_t i = 0; i < taken.size(); ++i) {
            ConvertEvent(taken[i], events[i], texts[i]);
            events[i].extra = TextOrNull(texts[i]);
        }
        *count = static_cast<int32_t>(taken.size());
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_GetLatestEvent(ts_base_t* handle, halyx_event* out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
        std::optional<EventRecord> latest = device->GetLatestEventRecord();
        if (!latest) return HALYX_ERR_TIMEOUT;
        tLatestEventText = std::move(latest->second);
        *out = latest->first;
        out->extra = TextOrNull(tLatestEventText);
        return HALYX_OK;
    });
}

}  // extern "C"
