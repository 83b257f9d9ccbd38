#include "config_check.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

namespace halyx::cli {
namespace {

using nlohmann::json;
using Problems = std::vector<ConfigProblem>;

enum class Kind { Object, Array, String, Number, Integer, Boolean, Scalar };

bool Matches(const json& value, Kind kind) {
    switch (kind) {
        case Kind::Object: return value.is_object();
        case Kind::Array: return value.is_array();
        case Kind::String: return value.is_string();
        case Kind::Number: return value.is_number();
        case Kind::Integer: return value.is_number_integer();
        case Kind::Boolean: return value.is_boolean();
        case Kind::Scalar: return value.is_string() || value.is_number() || value.is_boolean();
    }
    return false;
}

const char* Expected(Kind kind) {
    switch (kind) {
        case Kind::Object: return "an object";
        case Kind::Array: return "an array";
        case Kind::String: return "a string";
        case Kind::Number: return "a number";
        case Kind::Integer: return "a whole number";
        case Kind::Boolean: return "true or false";
        case Kind::Scalar: return "a string, number or boolean";
    }
    return "";
}

std::string Describe(const json& value) {
    if (value.is_number_float()) return "a fractional number";
    if (value.is_number()) return "a number";
    if (value.is_boolean()) return "a boolean";
    if (value.is_null()) return "null";
    return std::string(value.is_array() || value.is_object() ? "an " : "a ") + value.type_name();
}

// True when `value` has the kind; otherwise records the problem at `path`.
bool Expect(const json& value, Kind kind, const std::string& path, Problems& problems) {
    if (Matches(value, kind)) return true;
    problems.push_back({path, "is " + Describe(value) + "; " + Expected(kind) + " is expected"});
    return false;
}

using Check = void (*)(const json&, const std::string&, Problems&);

// The values a number keeps on its way to the device: the reader stores it
// in 8 or 16 bits, wrapping or clamping what lies outside (70000 becomes
// 4464, -5 becomes 0, 300 becomes 255), cuts off fractions, and drops a
// channel whose length ends up 0.
struct Range {
    std::int64_t min;
    std::int64_t max;
};

constexpr Range kByte{0, 255};
constexpr Range kWord{0, 65535};
constexpr Range kChannelLength{1, 65535};

// One recognised member of an entry: its key, the kind the reader uses, for
// objects and arrays the check of the value or of each element, and for
// numbers the range that survives the trip.
struct Field {
    const char* key;
    Kind kind;
    Check nested = nullptr;
    const Range* range = nullptr;
};

// True when the number `value` is whole and within `range`; otherwise
// records the problem at `path`.
bool ExpectInRange(const json& value, const Range& range, const std::string& path, Problems& problems) {
    bool fits = false;
    if (value.is_number_unsigned()) {
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(range.max) &&
               value.get<std::uint64_t>() >= static_cast<std::uint64_t>(range.min);
    } else if (value.is_number_integer()) {
        fits = value.get<std::int64_t>() >= range.min && value.get<std::int64_t>() <= range.max;
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        fits = std::trunc(number) == number && number >= static_cast<double>(range.min) &&
               number <= static_cast<double>(range.max);
    }
    if (fits) return true;
    problems.push_back({path, "is " + value.dump() + "; a whole number from " + std::to_string(range.min) + " to " +
                                  std::to_string(range.max) + " is expected"});
    return false;
}

void CheckFields(const json& object, const std::string& path, std::span<const Field> fields, Problems& problems) {
    for (const Field& field : fields) {
        const auto it = object.find(field.key);
        if (it == object.end()) continue;
        const std::string at = path.empty() ? std::string(field.key) : path + "." + field.key;
        if (!Expect(*it, field.kind, at, problems)) continue;
        if (field.range != nullptr) ExpectInRange(*it, *field.range, at, problems);
        if (field.nested != nullptr) field.nested(*it, at, problems);
    }
}

// An array whose elements each must be objects checked by `Element`.
template <Check Element>
void EachObject(const json& array, const std::string& path, Problems& problems) {
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string at = path + "[" + std::to_string(i) + "]";
        if (Expect(array[i], Kind::Object, at, problems)) Element(array[i], at, problems);
    }
}

void EachString(const json& array, const std::string& path, Problems& problems) {
    for (std::size_t i = 0; i < array.size(); ++i) {
        Expect(array[i], Kind::String, path + "[" + std::to_string(i) + "]", problems);
    }
}

void CheckOrientation(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"cornerTopBottom", Kind::String},
                                    {"cornerLeftRight", Kind::String},
                                    {"axisLayout", Kind::String},
                                    {"sequenceLayout", Kind::String}};
    CheckFields(v, path, kFields, problems);
}

void CheckZone(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String},
                                    {"type", Kind::String},
                                    {"brightness", Kind::Integer, nullptr, &kByte},
                                    {"length", Kind::Number, nullptr, &kWord},
                                    {"reversed", Kind::Boolean},
                                    {"rows", Kind::Number, nullptr, &kWord},
                                    {"cols", Kind::Number, nullptr, &kWord},
                                    {"orientation", Kind::Object, CheckOrientation}};
    CheckFields(v, path, kFields, problems);
}

void CheckChannel(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String},
                                    {"length", Kind::Number, nullptr, &kChannelLength},
                                    {"brightness", Kind::Integer, nullptr, &kByte},
                                    {"zones", Kind::Array, EachObject<CheckZone>}};
    CheckFields(v, path, kFields, problems);
}

void CheckChannels(const json& v, const std::string& path, Problems& problems) {
    for (const auto& [key, channel] : v.items()) {
        const std::string at = path + "." + key;
        if (Expect(channel, Kind::Object, at, problems)) CheckChannel(channel, at, problems);
    }
}

void CheckColor(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"r", Kind::Number, nullptr, &kByte},
                                    {"g", Kind::Number, nullptr, &kByte},
                                    {"b", Kind::Number, nullptr, &kByte}};
    CheckFields(v, path, kFields, problems);
}

void CheckStep(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"animationId", Kind::String},
                                    {"delay", Kind::Number, nullptr, &kWord},
                                    {"reversed", Kind::Boolean},
                                    {"color", Kind::Object, CheckColor},
                                    {"repeat", Kind::Integer, nullptr, &kByte}};
    CheckFields(v, path, kFields, problems);
}

void CheckSequence(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String}, {"steps", Kind::Array, EachObject<CheckStep>}};
    CheckFields(v, path, kFields, problems);
}

void CheckBitmap(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String},
                                    {"type", Kind::String},
                                    {"path", Kind::String},
                                    {"folder", Kind::String},
                                    {"delay", Kind::Integer, nullptr, &kWord}};
    CheckFields(v, path, kFields, problems);
}

void CheckGroup(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String}, {"zoneIds", Kind::Array, EachString}};
    CheckFields(v, path, kFields, problems);
}

void CheckModuleSettings(const json& v, const std::string& path, Problems& problems) {
    for (const auto& [key, value] : v.items()) Expect(value, Kind::Scalar, path + "." + key, problems);
}

void CheckSensor(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"id", Kind::String},
                                    {"type", Kind::String},
                                    {"pollingRateMs", Kind::Number, nullptr, &kWord},
                                    {"connection", Kind::String},
                                    {"config", Kind::Object, CheckModuleSettings}};
    CheckFields(v, path, kFields, problems);
}

void CheckNetwork(const json& v, const std::string& path, Problems& problems) {
    static const Field kFields[] = {{"mode", Kind::String}, {"address", Kind::Integer, nullptr, &kByte}};
    CheckFields(v, path, kFields, problems);
}

}  // namespace

std::optional<std::string> JsonSyntaxError(const std::string& text) {
    try {
        const json parsed = json::parse(text, nullptr, true, false);
        (void)parsed;
        return std::nullopt;
    } catch (const json::parse_error& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string_view message = e.what();
        if (const auto end = message.find("] "); message.starts_with("[json.exception.") && end != message.npos) {
            message.remove_prefix(end + 2);
        }
        return std::string(message);
    }
}

std::vector<ConfigProblem> CheckConfigValues(const json& document) {
    Problems problems;
    if (!document.is_object()) {
        problems.push_back({"(document)", "is " + Describe(document) + "; the configuration must be an object"});
        return problems;
    }
    static const Field kTop[] = {{"team", Kind::String},
                                 {"network", Kind::Object, CheckNetwork},
                                 {"channels", Kind::Object, CheckChannels},
                                 {"sequences", Kind::Array, EachObject<CheckSequence>},
                                 {"bitmaps", Kind::Array, EachObject<CheckBitmap>},
                                 {"groups", Kind::Array, EachObject<CheckGroup>},
                                 {"sensors", Kind::Array, EachObject<CheckSensor>}};
    CheckFields(document, "", kTop, problems);
    return problems;
}

}  // namespace halyx::cli
