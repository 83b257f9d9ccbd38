#include "config/config_parser.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "support/logger.h"

namespace halyx::config {
namespace {

using internal::GetLogger;
using nlohmann::json;
namespace model = internal::Configuration;

constexpr const char* kTag = "HalyxConfigurationParser";

// Member `key` of `object`, or null when the member is missing.
const json* Find(const json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* FindString(const json& object, std::string_view key) {
    const json* value = Find(object, key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const json* FindInteger(const json& object, std::string_view key) {
    const json* value = Find(object, key);
    return value != nullptr && value->is_number_integer() ? value : nullptr;
}

const json* FindArray(const json& object, std::string_view key) {
    const json* value = Find(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

const json* FindObject(const json& object, std::string_view key) {
    const json* value = Find(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// Signed 32-bit read: integers keep their low 32 bits, booleans are 0 or 1,
// floating-point values are truncated toward zero. Floating-point values
// outside the 32-bit range saturate (NaN gives 0) instead of taking the
// undefined float-to-int conversion. Anything else raises the JSON library's
// type error.
int32_t IntRead(const json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            return 0;
        }
        if (d <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
            return std::numeric_limits<int32_t>::min();
        }
        if (d >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
            return std::numeric_limits<int32_t>::max();
        }
        return static_cast<int32_t>(d);
    }
    return value.get<int32_t>();
}

// value(key, default) for integers: the default when the key is missing.
int32_t IntValue(const json& object, std::string_view key, int32_t fallback) {
    const json* value = Find(object, key);
    return value == nullptr ? fallback : IntRead(*value);
}

uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Negative values become 0, then only the low 16 bits remain.
uint16_t Store16(int32_t v) {
    return static_cast<uint16_t>(v < 0 ? 0 : v);
}

std::optional<model::ZoneConfig> ReadZone(const json& element) {
    const std::string* id = FindString(element, "id");
    if (id == nullptr) {
        return std::nullopt;
    }
    model::ZoneConfig zone;
    zone.id = *id;
    if (const json* brightness = FindInteger(element, "brightness")) {
        zone.brightness = Clamp255(IntRead(*brightness));
    }
    const std::string* type = FindString(element, "type");
    if (type == nullptr) {
        return std::nullopt;
    }
    if (*type == "strip" || *type == "Strip") {
        zone.type = model::ZoneType::Strip;
        zone.length = Store16(IntValue(element, "length", 0));
        zone.reversed = element.value("reversed", false) ? 1 : 0;
        zone.orientation = 0;
    } else if (*type == "matrix" || *type == "Matrix") {
        zone.type = model::ZoneType::Matrix;
        zone.rows = Store16(IntValue(element, "rows", 0));
        zone.cols = Store16(IntValue(element, "cols", 0));
        if (const json* orientation = FindObject(element, "orientation")) {
            const struct {
                const char* key;
                const char* text;
                uint8_t bit;
            } bits[] = {
                {"cornerTopBottom", "bottom", model::kOrientationBottom},
                {"cornerLeftRight", "right", model::kOrientationRight},
                {"axisLayout", "cols", model::kOrientationCols},
                {"sequenceLayout", "zigzag", model::kOrientationZigzag},
            };
            for (const auto& b : bits) {
                const std::string* text = FindString(*orientation, b.key);
                if (text != nullptr && *text == b.text) {
                    zone.orientation |= b.bit;
                }
            }
        }
    } else {
        return std::nullopt;
    }
    return zone;
}

std::optional<model::SequenceStep> ReadStep(const json& element) {
    const std::string* animationId = FindString(element, "animationId");
    if (animationId == nullptr) {
        return std::nullopt;
    }
    model::SequenceStep step;
    step.animationId = *animationId;
    step.delay = Store16(IntValue(element, "delay", 0));
    step.reversed = element.value("reversed", false);
    if (const json* color = FindObject(element, "color")) {
        const json* r = Find(*color, "r");
        const json* g = Find(*color, "g");
        const json* b = Find(*color, "b");
        if (r != nullptr && g != nullptr && b != nullptr) {
            step.color = model::Color{Clamp255(IntRead(*r)), Clamp255(IntRead(*g)),
                                      Clamp255(IntRead(*b))};
        }
    }
    if (const json* repeat = FindInteger(element, "repeat")) {
        step.repeat = Clamp255(IntRead(*repeat));
    }
    return step;
}

std::optional<model::SequenceConfig> ReadSequence(const json& element) {
    const std::string* id = FindString(element, "id");
    if (id == nullptr) {
        return std::nullopt;
    }
    model::SequenceConfig sequence;
    sequence.id = *id;
    if (const json* steps = FindArray(element, "steps")) {
        for (const json& s : *steps) {
            if (auto step = ReadStep(s)) {
                sequence.steps.push_back(std::move(*step));
            }
        }
    }
    return sequence;
}

std::optional<model::BitmapConfig> ReadBitmap(const json& element) {
    const std::string* id = FindString(element, "id");
    if (id == nullptr) {
        return std::nullopt;
    }
    model::BitmapConfig bitmap;
    bitmap.id = *id;
    const std::string kind = element.value("type", std::string("static"));
    if (kind == "animated" || kind == "Animated") {
        bitmap.type = model::BitmapType::Animated;
        if (const std::string* folder = FindString(element, "folder")) {
            bitmap.folder = *folder;
        }
        if (const json* delay = FindInteger(element, "delay")) {
            bitmap.delay = Store16(IntRead(*delay));
        }
    } else {
        bitmap.type = model::BitmapType::Static;
        if (const std::string* path = FindString(element, "path")) {
            bitmap.path = *path;
        }
    }
    return bitmap;
}

model::ModuleConnectionType ConnectionFromText(const std::string& text) {
    using model::ModuleConnectionType;
    if (text == "SPI") {
        return ModuleConnectionType::SPI;
    }
    if (text == "UART") {
        return ModuleConnectionType::UART;
    }
    if (text == "DIO") {
        return ModuleConnectionType::DIO;
    }
    if (text == "AIO") {
        return ModuleConnectionType::AIO;
    }
    return ModuleConnectionType::I2C;
}

std::optional<model::ModuleConfig> ReadModule(const json& element) {
    const std::string* id = FindString(element, "id");
    const std::string* type = FindString(element, "type");
    if (id == nullptr || type == nullptr) {
        return std::nullopt;
    }
    model::ModuleConfig module;
    module.id = *id;
    module.type = *type;
    module.pollingRateMs = Store16(IntValue(element, "pollingRateMs", 0));
    if (const std::string* connection = FindString(element, "connection")) {
        module.connection = ConnectionFromText(*connection);
    }
    if (const json* config = FindObject(element, "config")) {
        std::unordered_map<std::string, model::ModuleConfigValue> entries;
        for (const auto& [name, value] : config->items()) {
            if (value.is_string()) {
                entries.emplace(name, value.get<std::string>());
            } else if (value.is_boolean()) {
                entries.emplace(name, value.get<bool>());
            } else if (value.is_number_unsigned()) {
                entries.emplace(name, static_cast<int64_t>(value.get<uint64_t>()));
            } else if (value.is_number_integer()) {
                entries.emplace(name, value.get<int64_t>());
            } else if (value.is_number_float()) {
                entries.emplace(name, value.get<double>());
            }
        }
        if (!entries.empty()) {
            module.config = std::move(entries);
        }
    }
    return module;
}

std::optional<model::GroupConfig> ReadGroup(const json& element) {
    const std::string* id = FindString(element, "id");
    if (id == nullptr) {
        return std::nullopt;
    }
    model::GroupConfig group;
    group.id = *id;
    if (const json* zoneIds = FindArray(element, "zoneIds")) {
        for (const json& zoneId : *zoneIds) {
            if (zoneId.is_string()) {
                group.zoneIds.push_back(zoneId.get<std::string>());
            }
        }
    }
    return group;
}

std::optional<model::ChannelConfig> ReadChannel(const std::string& key, const json& value) {
    model::ChannelConfig channel;
    channel.key = key;
    const std::string* id = FindString(value, "id");
    channel.id = id != nullptr ? *id : key;
    const int32_t length = IntValue(value, "length", 0);
    channel.length = length < 1 ? 0 : static_cast<uint16_t>(length);
    if (channel.id.empty() || channel.length == 0) {
        return std::nullopt;
    }
    if (const json* brightness = FindInteger(value, "brightness")) {
        channel.brightness = Clamp255(IntRead(*brightness));
    }
    if (const json* zones = FindArray(value, "zones")) {
        for (const json& z : *zones) {
            if (auto zone = ReadZone(z)) {
                channel.zones.push_back(std::move(*zone));
            }
        }
    }
    return channel;
}

// Reads every element of the array under `key` with `read` and engages
// `out` when at least one element was valid.
template <typename T, typename Reader>
void ReadList(const json& document, std::string_view key, Reader read,
              std::optional<std::vector<T>>& out) {
    const json* array = FindArray(document, key);
    if (array == nullptr) {
        return;
    }
    std::vector<T> entries;
    for (const json& element : *array) {
        if (auto entry = read(element)) {
            entries.push_back(std::move(*entry));
        }
    }
    if (!entries.empty()) {
        out = std::move(entries);
    }
}

}  // namespace

std::optional<HalyxConfiguration> ParseConfig(const nlohmann::json& document) {
    HalyxConfiguration result;

    if (const std::string* team = FindString(document, "team")) {
        result.team = *team;
    }

    if (const json* network = FindObject(document, "network")) {
        const std::string* mode = FindString(*network, "mode");
        if (mode != nullptr && mode->size() == 3) {
            if (*mode == "I2C" || *mode == "i2c") {
                result.network.mode = NetworkMode::I2C;
            } else if (*mode == "CAN" || *mode == "can") {
                result.network.mode = NetworkMode::CAN;
            } else {
                result.network.mode = NetworkMode::Unspecified;
            }
        }
        if (result.network.mode == NetworkMode::I2C) {
            if (const json* address = FindInteger(*network, "address")) {
                result.network.address = static_cast<uint8_t>(IntRead(*address));
            }
        }
    }

    // Object members iterate in byte-wise ascending key order.
    if (const json* channels = FindObject(document, "channels")) {
        std::vector<ChannelConfig> entries;
        for (const auto& [key, value] : channels->items()) {
            if (!value.is_object()) {
                continue;
            }
            if (auto channel = ReadChannel(key, value)) {
                entries.push_back(std::move(*channel));
            }
        }
        if (!entries.empty()) {
            result.channels = std::move(entries);
        }
    }

    ReadList(document, "sequences", ReadSequence, result.sequences);
    ReadList(document, "bitmaps", ReadBitmap, result.bitmaps);
    ReadList(document, "sensors", ReadModule, result.sensors);
    ReadList(document, "groups", ReadGroup, result.groups);

    return result;
}

std::optional<HalyxConfiguration> ParseConfig(const std::string& text) {
    // Strict: one value, only white space after it, no comments, no
    // exceptions for invalid text.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false,
                                      /*ignore_comments=*/false);
    if (document.is_discarded()) {
        GetLogger().LogError(kTag, "Invalid JSON text provided");
        return std::nullopt;
    }
    return ParseConfig(document);
}

}  // namespace halyx::config
