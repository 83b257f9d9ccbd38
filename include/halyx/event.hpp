// C++ value forms of the device's events and link state.
#ifndef HALYX_EVENT_HPP
#define HALYX_EVENT_HPP

#include <string>

#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx {

// One device event as an owning value. It has every field of the C record
// halyx_event, in the same order and widths, so `type` and the detail
// members (`heartBeat`, `error`, `custom`, ...) read as they do in C. The
// inherited `extra` pointer is always null; the extra text, if any, is held
// in `extraText` instead, so an Event stays valid after later C calls reuse
// the library's text storage.
struct HALYX_API Event : halyx_event {
    std::string extraText;  // empty when the event carries no extra text

    Event();
    // Copies the record and its extra text (none when `record.extra` is null).
    explicit Event(const halyx_event& record);

    // True when the event carried an extra text of at least one character.
    bool HasExtraText() const { return !extraText.empty(); }
};

// Link state: the same two one-byte fields as halyx_connection_status.
struct ConnectionStatus {
    bool connected = false;  // the liveness test of halyx_IsConnected
    bool enabled = false;    // the latest event is a HeartBeat with its enabled byte set
};

static_assert(sizeof(ConnectionStatus) == sizeof(halyx_connection_status));

}  // namespace halyx

#endif  // HALYX_EVENT_HPP
