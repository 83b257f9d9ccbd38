// Draining a handle's event queue for the C++ classes.
#pragma once

#include <cstdint>
#include <vector>

#include "halyx/halyx.h"

namespace halyx::internal {

// Takes up to `max` queued events from `handle`, oldest first; none when the
// handle is null or the call fails. The rest stay queued.
inline std::vector<halyx_event> DrainEvents(ts_base_t* handle, int32_t max) {
    std::vector<halyx_event> events;
    if (handle == nullptr || max <= 0) return events;
    events.resize(static_cast<std::size_t>(max));
    int32_t count = 0;
    if (halyx_GetEvents(handle, events.data(), max, &count) != HALYX_OK) count = 0;
    events.resize(static_cast<std::size_t>(count < 0 ? 0 : count > max ? max : count));
    return events;
}

}  // namespace halyx::internal
