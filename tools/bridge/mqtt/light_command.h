// A Home Assistant command for one light (MQTT JSON schema), checked before
// anything reaches a device:
//   {"state": "ON", "color": {"r": 255, "g": 0, "b": 0}, "brightness": 128,
//    "effect": "Comet", "transition": 2}
// Every key is optional but one of state, color, brightness or effect must
// be there; "transition" and "flash" are accepted and ignored (the lights do
// not declare them), other keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "effects.h"
#include "halyx/halyx.h"

namespace halyx::bridge::mqtt {

// Longer payloads are refused unread.
inline constexpr std::size_t kMaxCommandBytes = 1024;

struct LightCommand {
    std::optional<bool> on;
    std::optional<halyx_color> color;
    std::optional<std::uint8_t> brightness;
    std::optional<std::string> effect;  // a name FindEffect knows
};

enum class CommandRefusal {
    Malformed,      // not JSON, not an object, a key of the wrong type, nothing to do
    OutOfRange,     // a number or word outside what the key allows
    UnknownEffect,  // an effect the light does not offer (or "Realtime")
};

struct ParsedCommand {
    std::optional<LightCommand> command;  // set when accepted
    CommandRefusal refusal = CommandRefusal::Malformed;
    std::string reason;  // why it was refused, one short phrase
};

ParsedCommand ParseLightCommand(std::string_view payload);

}  // namespace halyx::bridge::mqtt
