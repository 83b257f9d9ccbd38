#include "light_state.h"

#include <nlohmann/json.hpp>

namespace halyx::bridge::mqtt {
namespace {

std::uint8_t Scale(std::uint8_t channel, std::uint8_t brightness) {
    return static_cast<std::uint8_t>((unsigned{channel} * brightness + 127) / 255);
}

}  // namespace

LightState ApplyCommand(const LightState& state, const LightCommand& command) {
    LightState next = state;
    next.on = command.on.value_or(true);
    if (command.color) next.color = *command.color;
    if (command.brightness) next.brightness = *command.brightness;
    if (command.effect) next.effect = *command.effect;
    return next;
}

halyx_color ZoneColor(const LightState& state) {
    if (!state.on) return halyx_color{0, 0, 0};
    return halyx_color{Scale(state.color.r, state.brightness), Scale(state.color.g, state.brightness),
                       Scale(state.color.b, state.brightness)};
}

std::string StatePayload(const LightState& state, bool realtime) {
    nlohmann::json doc = {
        {"state", state.on || realtime ? "ON" : "OFF"},
        {"color_mode", "rgb"},
        {"brightness", state.brightness},
        {"color", {{"r", state.color.r}, {"g", state.color.g}, {"b", state.color.b}}},
        {"effect", realtime ? std::string(kEffectRealtime) : state.effect},
    };
    return doc.dump();
}

}  // namespace halyx::bridge::mqtt
