#pragma once

// The one private entry of the C layer that the C++ layer uses besides the
// public C interface: the C++ module caches drop records at their caps, and
// the drops are counted with the handle's link statistics, which the C layer
// owns (halyx_GetLinkStats, moduleRecordsDropped).

#include <cstdint>

#include "halyx/halyx.h"

namespace halyx::internal {

// Adds `count` dropped module records to the link counters of the session
// behind `handle`; an empty handle, or one without a session, is ignored.
void NoteModuleRecordsDropped(const ts_base_t* handle, uint64_t count);

}  // namespace halyx::internal
