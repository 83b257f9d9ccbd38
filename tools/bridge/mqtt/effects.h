// The effects a light offers: "None" (a solid colour), every named animation
// of the catalogue, and "Realtime", which the state shows while a network
// stream feeds the zone and which cannot be chosen.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyx/animation.hpp"

namespace halyx::bridge::mqtt {

inline constexpr std::string_view kEffectNone = "None";
inline constexpr std::string_view kEffectRealtime = "Realtime";

// The effect list of every light, in this order: "None", the animations in
// catalogue order, "Realtime".
const std::vector<std::string>& EffectList();

// What choosing an effect does.
struct EffectChoice {
    std::optional<led::Animation> animation;  // empty: "None", a solid colour
};

// The effect of that exact (case-sensitive) name that a command may choose;
// empty for unknown names and for "Realtime".
std::optional<EffectChoice> FindEffect(std::string_view name);

// Frame delay an effect runs with: the animation's catalogue default.
std::chrono::milliseconds EffectDelay(led::Animation animation);

}  // namespace halyx::bridge::mqtt
