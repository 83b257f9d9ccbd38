// Device configuration model and its JSON reader.
#ifndef HALYX_CONFIG_HPP
#define HALYX_CONFIG_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "halyx/animation.hpp"
#include "halyx/export.h"

namespace halyx::internal::Configuration {

// Same type as the library's internal colour record (three bytes r, g, b).
using Color = ::halyx::led::Rgb;

enum class NetworkMode : std::int32_t { I2C = 0, Unspecified = 1, CAN = 2 };

struct NetworkConfig {
    NetworkMode mode = NetworkMode::Unspecified;
    std::uint8_t address = 0;
    friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

enum class ZoneType : std::int32_t { Strip = 0, Matrix = 1 };

// Bits of ZoneConfig::orientation (matrix zones only).
inline constexpr std::uint8_t kOrientationBottom = 1U << 0;  // "cornerTopBottom": "bottom"
inline constexpr std::uint8_t kOrientationRight = 1U << 1;   // "cornerLeftRight": "right"
inline constexpr std::uint8_t kOrientationCols = 1U << 2;    // "axisLayout": "cols"
inline constexpr std::uint8_t kOrientationZigzag = 1U << 3;  // "sequenceLayout": "zigzag"

struct ZoneConfig {
    ZoneType type = ZoneType::Strip;
    std::string id;
    std::optional<std::uint8_t> brightness;
    // A strip uses `length` and `reversed` (0 or 1); a matrix uses `rows`,
    // `cols` and `orientation`. The fields of the other kind stay 0.
    std::uint16_t length = 0;
    std::uint16_t rows = 0;
    std::uint16_t reversed = 0;
    std::uint16_t cols = 0;
    std::uint8_t orientation = 0;

    // LEDs in the zone: `length` for a strip, `rows` x `cols` for a matrix.
    std::uint32_t LedCount() const {
        return type == ZoneType::Matrix ? std::uint32_t{rows} * cols : length;
    }

    friend bool operator==(const ZoneConfig&, const ZoneConfig&) = default;
};

struct ChannelConfig {
    std::string key;  // member name under "channels"
    std::string id;   // "id" when it is a string, else `key`
    std::uint16_t length = 0;
    std::optional<std::uint8_t> brightness;
    std::vector<ZoneConfig> zones;
    friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};

struct SequenceStep {
    std::string animationId;  // an animation name, e.g. "Breathe"
    bool reversed = false;
    std::uint16_t delay = 0;  // milliseconds
    std::optional<Color> color;
    std::optional<std::uint8_t> repeat;
    friend bool operator==(const SequenceStep&, const SequenceStep&) = default;
};

struct SequenceConfig {
    std::string id;
    std::vector<SequenceStep> steps;
    friend bool operator==(const SequenceConfig&, const SequenceConfig&) = default;
};

enum class BitmapType : std::int32_t { Static = 0, Animated = 1 };

struct BitmapConfig {
    std::string id;
    BitmapType type = BitmapType::Static;
    std::optional<std::string> path;     // static bitmaps
    std::optional<std::string> folder;   // animated bitmaps
    std::optional<std::uint16_t> delay;  // animated bitmaps, milliseconds
    friend bool operator==(const BitmapConfig&, const BitmapConfig&) = default;
};

struct GroupConfig {
    std::string id;
    std::vector<std::string> zoneIds;
    friend bool operator==(const GroupConfig&, const GroupConfig&) = default;
};

enum class ModuleConnectionType : std::int32_t { I2C = 0, SPI = 1, UART = 2, DIO = 3, AIO = 4 };

using ModuleConfigValue = std::variant<std::string, std::int64_t, double, bool>;

// One entry of "sensors".
struct ModuleConfig {
    std::string id;
    std::string type;
    std::uint16_t pollingRateMs = 0;
    ModuleConnectionType connection = ModuleConnectionType::I2C;
    std::optional<std::unordered_map<std::string, ModuleConfigValue>> config;
    friend bool operator==(const ModuleConfig&, const ModuleConfig&) = default;
};

// Lists keep the order of their JSON arrays; channels come in byte-wise
// ascending order of their keys. A list is engaged only when it holds at
// least one valid entry.
struct HalyxConfiguration {
    std::optional<std::string> team;
    NetworkConfig network;
    std::optional<std::vector<ChannelConfig>> channels;
    std::optional<std::vector<SequenceConfig>> sequences;
    std::optional<std::vector<BitmapConfig>> bitmaps;
    std::optional<std::vector<GroupConfig>> groups;
    std::optional<std::vector<ModuleConfig>> sensors;
    friend bool operator==(const HalyxConfiguration&, const HalyxConfiguration&) = default;
};

}  // namespace halyx::internal::Configuration

namespace halyx::config {

using internal::Configuration::BitmapConfig;
using internal::Configuration::BitmapType;
using internal::Configuration::ChannelConfig;
using internal::Configuration::GroupConfig;
using internal::Configuration::HalyxConfiguration;
using internal::Configuration::ModuleConfig;
using internal::Configuration::ModuleConfigValue;
using internal::Configuration::ModuleConnectionType;
using internal::Configuration::NetworkConfig;
using internal::Configuration::NetworkMode;
using internal::Configuration::SequenceConfig;
using internal::Configuration::SequenceStep;
using internal::Configuration::ZoneConfig;
using internal::Configuration::ZoneType;

// Reads a configuration JSON text. Returns no value (and logs an error) when
// the text is not exactly one JSON value; comments are not accepted.
// Unrecognised content is skipped and entries missing a required key are
// dropped. A recognised key holding a value of an unusable type (e.g.
// "length" as a string) makes it throw nlohmann::json::type_error.
HALYX_API std::optional<HalyxConfiguration> ParseConfig(const std::string& text);

}  // namespace halyx::config

#endif  // HALYX_CONFIG_HPP
