// The animation catalogue: one descriptor per animation with its defaults
// and its renderer, and the lookups that find them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/color.h"
#include "halyx/animation.hpp"

namespace halyx::internal::Animation {

// Computes one frame in place: (first of `count` colours, colour, step, count).
using AnimationRenderer =
    std::function<bool(domain::Color*, domain::Color, std::uint16_t, std::uint16_t)>;

struct AnimationDescriptor {
    std::string_view name;
    std::int32_t stateMode;    // 1: the step is a position along the strip; 0: a phase
    std::uint16_t stateCount;  // steps in one cycle
    std::uint16_t delayMs;     // default time between frames
    domain::Color color;       // default colour
    AnimationRenderer render;
};

// The 28 catalogue rows: "NONE", the 26 named animations in enumeration
// order, and "Stripes". Immutable after static initialisation.
extern const std::vector<AnimationDescriptor> animationDescriptors;

// Row whose name is the name text of `animation`; nullptr when the value has
// no name or no row carries it. Never indexes the table by the value.
const AnimationDescriptor* findAnimationDescriptor(led::Animation animation) noexcept;

// Row with exactly this name (case-sensitive); nullptr when none.
const AnimationDescriptor* findAnimationDescriptorByName(std::string_view name) noexcept;

// Defaults an animation builder starts with: the row's delay and colour, or
// 250 ms and (0, 0, 240) when the animation has no row.
std::chrono::milliseconds defaultAnimationDelay(led::Animation animation) noexcept;
domain::Color defaultAnimationColor(led::Animation animation) noexcept;

}  // namespace halyx::internal::Animation
