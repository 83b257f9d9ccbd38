#include "module_value.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

namespace halyx::bridge::mqtt {
namespace {

struct TypeName {
    std::string_view name;
    ModuleValueType type;
    std::size_t bytes;
};

constexpr std::array<TypeName, 7> kTypes = {{
    {"float32", ModuleValueType::Float32, 4},
    {"int8", ModuleValueType::Int8, 1},
    {"uint8", ModuleValueType::UInt8, 1},
    {"int16", ModuleValueType::Int16, 2},
    {"uint16", ModuleValueType::UInt16, 2},
    {"int32", ModuleValueType::Int32, 4},
    {"uint32", ModuleValueType::UInt32, 4},
}};

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

template <class T>
std::string Number(T value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

ModuleSensorSpec ModuleSpec(const config::ModuleConfig& module) {
    ModuleSensorSpec spec;
    if (!module.config) return spec;
    const auto type = module.config->find("dataType");
    if (type == module.config->end()) return spec;
    const auto* name = std::get_if<std::string>(&type->second);
    if (name == nullptr) {
        spec.unknownType = "(not a text)";
        return spec;
    }
    for (const TypeName& t : kTypes) {
        if (t.name == *name) spec.type = t.type;
    }
    if (spec.type == ModuleValueType::Hex) {
        spec.unknownType = *name;
        return spec;
    }
    if (const auto unit = module.config->find("unit"); unit != module.config->end()) {
        if (const auto* text = std::get_if<std::string>(&unit->second)) spec.unit = *text;
    }
    return spec;
}

std::optional<std::string> FormatModuleValue(ModuleValueType type, std::span<const std::uint8_t> payload) {
    if (type == ModuleValueType::Hex) {
        static constexpr char kDigits[] = "0123456789abcdef";
        const std::size_t shown = std::min(payload.size(), kMaxHexBytes);
        std::string hex;
        hex.reserve(2 * shown);
        for (std::size_t i = 0; i < shown; ++i) {
            hex += kDigits[payload[i] >> 4];
            hex += kDigits[payload[i] & 0x0F];
        }
        return hex;
    }
    std::size_t bytes = 0;
    for (const TypeName& t : kTypes) {
        if (t.type == type) bytes = t.bytes;
    }
    if (payload.size() < bytes) return std::nullopt;
    const std::uint32_t raw = LittleEndian(payload, bytes);
    switch (type) {
        case ModuleValueType::Float32: {
            const float value = std::bit_cast<float>(raw);
            if (!std::isfinite(value)) return std::nullopt;
            return Number(value);
        }
        case ModuleValueType::Int8: return Number(static_cast<std::int8_t>(raw));
        case ModuleValueType::UInt8: return Number(static_cast<std::uint8_t>(raw));
        case ModuleValueType::Int16: return Number(static_cast<std::int16_t>(raw));
        case ModuleValueType::UInt16: return Number(static_cast<std::uint16_t>(raw));
        case ModuleValueType::Int32: return Number(static_cast<std::int32_t>(raw));
        case ModuleValueType::UInt32: return Number(raw);
        case ModuleValueType::Hex: break;
    }
    return std::nullopt;
}

}  // namespace halyx::bridge::mqtt
