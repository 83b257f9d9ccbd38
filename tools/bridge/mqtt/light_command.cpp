#include "light_command.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace halyx::bridge::mqtt {
namespace {

using nlohmann::json;

ParsedCommand Refuse(CommandRefusal refusal, std::string reason) {
    ParsedCommand parsed;
    parsed.refusal = refusal;
    parsed.reason = std::move(reason);
    return parsed;
}

// A colour channel or brightness: a whole number from 0 to 255. Written as
// an integer or as a number without a fraction (128.0).
struct ByteCheck {
    std::optional<std::uint8_t> value;
    bool wrongType = false;
};

ByteCheck CheckByte(const json& v) {
    ByteCheck check;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= 255) check.value = static_cast<std::uint8_t>(n);
    } else if (v.is_number_integer()) {
        // Signed: negative, since non-negative integers parse as unsigned.
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d >= 0 && d <= 255 && std::floor(d) == d) check.value = static_cast<std::uint8_t>(d);
    } else {
        check.wrongType = true;
    }
    return check;
}

}  // namespace

ParsedCommand ParseLightCommand(std::string_view payload) {
    if (payload.size() > kMaxCommandBytes) {
        return Refuse(CommandRefusal::Malformed, "longer than " + std::to_string(kMaxCommandBytes) + " bytes");
    }
    const json doc = json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Refuse(CommandRefusal::Malformed, "not JSON");
    if (!doc.is_object()) return Refuse(CommandRefusal::Malformed, "not a JSON object");

    LightCommand command;
    if (const auto it = doc.find("state"); it != doc.end()) {
        if (!it->is_string()) return Refuse(CommandRefusal::Malformed, "state is not a text");
        const auto& state = it->get_ref<const std::string&>();
        if (state == "ON") {
            command.on = true;
        } else if (state == "OFF") {
            command.on = false;
        } else {
            return Refuse(CommandRefusal::OutOfRange, "state is neither ON nor OFF");
        }
    }
    if (const auto it = doc.find("color"); it != doc.end()) {
        if (!it->is_object()) return Refuse(CommandRefusal::Malformed, "color is not an object");
        std::uint8_t channels[3] = {};
        const char* names[3] = {"r", "g", "b"};
        for (int i = 0; i < 3; ++i) {
            const auto c = it->find(names[i]);
            if (c == it->end()) return Refuse(CommandRefusal::Malformed, "color without r, g and b");
            const ByteCheck check = CheckByte(*c);
            if (check.wrongType) return Refuse(CommandRefusal::Malformed, std::string("color.") + names[i] + " is not a number");
            if (!check.value) {
                return Refuse(CommandRefusal::OutOfRange, std::string("color.") + names[i] + " is not a whole number from 0 to 255");
            }
            channels[i] = *check.value;
        }
        command.color = halyx_color{channels[0], channels[1], channels[2]};
    }
    if (const auto it = doc.find("brightness"); it != doc.end()) {
        const ByteCheck check = CheckByte(*it);
        if (check.wrongType) return Refuse(CommandRefusal::Malformed, "brightness is not a number");
        if (!check.value) return Refuse(CommandRefusal::OutOfRange, "brightness is not a whole number from 0 to 255");
        command.brightness = check.value;
    }
    if (const auto it = doc.find("effect"); it != doc.end()) {
        if (!it->is_string()) return Refuse(CommandRefusal::Malformed, "effect is not a text");
        const auto& effect = it->get_ref<const std::string&>();
        if (effect == kEffectRealtime) {
            return Refuse(CommandRefusal::UnknownEffect, "effect Realtime is shown, not chosen");
        }
        if (!FindEffect(effect)) return Refuse(CommandRefusal::UnknownEffect, "unknown effect");
        command.effect = effect;
    }
    if (const auto it = doc.find("transition"); it != doc.end()) {
        if (!it->is_number()) return Refuse(CommandRefusal::Malformed, "transition is not a number");
        if (it->get<double>() < 0) return Refuse(CommandRefusal::OutOfRange, "transition is negative");
    }
    if (!command.on && !command.color && !command.brightness && !command.effect) {
        return Refuse(CommandRefusal::Malformed, "no state, color, brightness or effect");
    }
    ParsedCommand parsed;
    parsed.command = std::move(command);
    return parsed;
}

}  // namespace halyx::bridge::mqtt
