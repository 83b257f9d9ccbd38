// How the tool prints device events: one line of text, or one JSON object.
#ifndef HALYX_CLI_EVENT_FORMAT_H
#define HALYX_CLI_EVENT_FORMAT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "halyx/halyx.h"

namespace halyx::cli {

// `text` between double quotes; quotes, backslashes and bytes outside
// printable ASCII are escaped (\" \\ \xNN), so device text cannot break the
// line or reach the terminal as control codes.
std::string Quoted(std::string_view text);

// Bytes as lower-case hex digits, two per byte, no separators.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// One line: "Event: Error errorType=EntityNotFound msg="zone 0x1a2b""; custom
// events with their data bytes; the extra text quoted at the end.
std::string EventText(const halyx_event& event);

// The same as an object: {"event":"Error","errorType":...,"msg":...}.
nlohmann::ordered_json EventJson(const halyx_event& event);

// A JSON value as one line; text that is not UTF-8 is replaced, not refused.
std::string JsonLine(const nlohmann::ordered_json& value);

// Names this command sent, so that the 16-bit identifiers in the device's
// error texts can be told back to the user as the names they typed.
class SentNames {
public:
    // `kind` is what the name stands for: "zone", "group", "animation", ...
    void Add(std::string kind, std::string name);

    // For each "0x" followed by four hex digits in `text` that is the
    // identifier of a sent name: "0x1a2b is zone "attic"", joined by "; ".
    // Empty when none matches.
    std::string Explain(std::string_view text) const;

private:
    struct Entry {
        std::uint16_t id;
        std::string kind;
        std::string name;
    };
    std::vector<Entry> entries_;
};

}  // namespace halyx::cli

#endif  // HALYX_CLI_EVENT_FORMAT_H
