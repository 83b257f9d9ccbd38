// How a sensor module's payload is shown in Home Assistant: as hex, or as a
// number when the module's configuration names the payload's type:
//   {"id": "climate", "type": "temperature", ...,
//    "config": {"dataType": "float32", "unit": "°C"}}
// Types: float32, int8, uint8, int16, uint16, int32, uint32, read
// little-endian from the start of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "halyx/config.hpp"

namespace halyx::bridge::mqtt {

// Home Assistant keeps states of at most 255 characters: hex shows this many
// bytes of a payload, the rest is left off.
inline constexpr std::size_t kMaxHexBytes = 127;

enum class ModuleValueType { Hex, Float32, Int8, UInt8, Int16, UInt16, Int32, UInt32 };

struct ModuleSensorSpec {
    ModuleValueType type = ModuleValueType::Hex;
    std::string unit;           // "unit" of the module's configuration; numbers only
    std::string unknownType;    // a "dataType" that named no type (shown as hex)
};

ModuleSensorSpec ModuleSpec(const config::ModuleConfig& module);

// The sensor's state for one payload; empty when the payload is too short
// for the type or the number is not finite.
std::optional<std::string> FormatModuleValue(ModuleValueType type, std::span<const std::uint8_t> payload);

}  // namespace halyx::bridge::mqtt
