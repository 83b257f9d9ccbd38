// Device events as Home Assistant sees them: the kinds offered (every kind
// but HeartBeat, which only keeps the link alive) and one JSON object per
// event, e.g. {"event_type": "Error", "error_type": "QueueFull", "message": "..."}.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halyx/event.hpp"

namespace halyx::bridge::mqtt {

// Names of the event kinds offered, in the order of their values.
const std::vector<std::string>& OfferedEventTypes();

// The event's kind name when it is offered; empty for heartbeats and kinds
// without a name.
std::optional<std::string> OfferedEventType(const halyx::Event& event);

// The event as a JSON object: "event_type" and the details of its kind.
// Texts from the device that are not valid UTF-8 are repaired, not refused.
std::string EventPayload(const halyx::Event& event);

}  // namespace halyx::bridge::mqtt
