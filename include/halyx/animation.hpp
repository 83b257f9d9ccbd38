// Named animations of the LED controller and the animation catalogue.
#ifndef HALYX_ANIMATION_HPP
#define HALYX_ANIMATION_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "halyx/export.h"

namespace halyx::led {

// Animations the device can play. On the wire an animation travels as the
// name identifier of its name text, never as this numeric value.
enum class Animation : std::uint16_t {
    Fill = 1,
    Blink = 2,
    Breathe = 3,
    RainbowRoll = 4,
    SineRoll = 5,
    Chase = 6,
    FadeIn = 7,
    FadeOut = 8,
    RainbowCycle = 9,
    AlternateBreathe = 10,
    GrowingBreathe = 11,
    Comet = 12,
    Sparkle = 13,
    Fire = 14,
    Scanner = 15,
    TheaterChase = 16,
    Twinkle = 17,
    Meteor = 18,
    Wave = 19,
    Pulse = 20,
    Larson = 21,
    Ripple = 22,
    Confetti = 23,
    Lava = 24,
    Plasma = 25,
    Heartbeat = 26,
};

// Name text of every named animation, keyed by value (26 entries). Values
// without an entry (0, 27 and above) have no name. Immutable after static
// initialisation; safe to read from any thread.
HALYX_API extern const std::map<Animation, std::string_view> animationNames;

// Name text of an animation, or "None" when the value has no entry.
HALYX_API std::string_view AnimationName(Animation animation) noexcept;

// One LED colour, red, green, blue.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// Catalogue entry of an animation, for tools that preview animations.
struct AnimationInfo {
    std::string_view name;      // catalogue name text, e.g. "Fire"
    std::uint16_t delayMs = 0;  // default time between frames
    Rgb color;                  // default colour
    std::uint16_t stateCount = 0;  // steps in one cycle (see the catalogue)
};

// Every catalogue entry, in catalogue order (includes "NONE" and "Stripes").
HALYX_API std::vector<AnimationInfo> ListAnimations();

// Catalogue entry with this exact (case-sensitive) name, if any.
HALYX_API std::optional<AnimationInfo> FindAnimation(std::string_view name) noexcept;

// Computes frame `step` of the named animation into `leds`, in place.
// Returns false when the name is unknown, when the strip has more than
// 65535 LEDs, or when the animation itself reports no frame for the step
// ("NONE" always, "Blink" for steps other than 0 and 1).
// Renders of "Fire", "Twinkle" and "Confetti" keep process-wide state and are
// serialised internally; all others may run concurrently on distinct buffers.
HALYX_API bool RenderAnimation(std::string_view name, std::uint16_t step,
                               std::span<Rgb> leds, Rgb color);

}  // namespace halyx::led

#endif  // HALYX_ANIMATION_HPP
