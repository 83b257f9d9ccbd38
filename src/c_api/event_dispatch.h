#pragma once

// Delivery of session events to registered C handlers.

#include <vector>

#include "c_api/device_internal.h"

namespace halyx::internal {

// The dispatcher the create functions install: for each handler, in order,
// skipping null callbacks, a fresh converted record whose extra text lives
// only for that call.
void DeliverToCHandlers(const InternalEvent& event, const std::vector<EventCallbackEntry>& handlers);

}  // namespace halyx::internal
