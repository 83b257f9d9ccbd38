// Checks of a configuration text before it goes to a device: the JSON
// reader's own message for a syntax error, and recognised keys whose values
// have a type the device's configuration reader cannot use or a number that
// would not arrive as written.
#ifndef HALYX_CLI_CONFIG_CHECK_H
#define HALYX_CLI_CONFIG_CHECK_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halyx::cli {

// The JSON reader's message for a text that is not exactly one JSON value
// (comments are not accepted), with line and column; nothing for valid JSON.
std::optional<std::string> JsonSyntaxError(const std::string& text);

struct ConfigProblem {
    std::string path;     // e.g. "channels.front.zones[0].length"; "(document)" for the whole text
    std::string message;  // e.g. "is a string; a number is expected"
};

// Every recognised key whose value has a type that the configuration reader
// cannot use: it either fails on it or silently treats the key as absent
// (so that {"channels":5} would define no zones at all); and every number
// outside what its field holds, or fractional, which the reader would wrap,
// clamp or cut (a zone "length" of 70000 arrives as 4464, a channel "length"
// of -5 drops the channel), with the range in the message. Unknown keys are
// not checked. Problems come in the order of the reader's keys.
std::vector<ConfigProblem> CheckConfigValues(const nlohmann::json& document);

}  // namespace halyx::cli

#endif  // HALYX_CLI_CONFIG_CHECK_H
