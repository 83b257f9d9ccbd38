// Animation names at the C boundary, read from the library's one name table
// (halyx::led::animationNames).

#include <cstdint>
#include <string_view>

#include "c_api/boundary.h"
#include "halyx/animation.hpp"
#include "halyx/halyx.h"

namespace {

using halyx::led::Animation;

// The C enumerators are the C++ values.
#define HALYX_SAME_ANIMATION(c_name, cpp_name) \
    static_assert((c_name) == static_cast<std::uint16_t>(Animation::cpp_name), #c_name)
HALYX_SAME_ANIMATION(HALYX_ANIMATION_FILL, Fill);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_BLINK, Blink);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_BREATHE, Breathe);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_RAINBOW_ROLL, RainbowRoll);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_SINE_ROLL, SineRoll);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_CHASE, Chase);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_FADE_IN, FadeIn);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_FADE_OUT, FadeOut);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_RAINBOW_CYCLE, RainbowCycle);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_ALTERNATE_BREATHE, AlternateBreathe);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_GROWING_BREATHE, GrowingBreathe);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_COMET, Comet);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_SPARKLE, Sparkle);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_FIRE, Fire);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_SCANNER, Scanner);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_THEATER_CHASE, TheaterChase);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_TWINKLE, Twinkle);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_METEOR, Meteor);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_WAVE, Wave);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_PULSE, Pulse);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_LARSON, Larson);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_RIPPLE, Ripple);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_CONFETTI, Confetti);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_LAVA, Lava);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_PLASMA, Plasma);
HALYX_SAME_ANIMATION(HALYX_ANIMATION_HEARTBEAT, Heartbeat);
#undef HALYX_SAME_ANIMATION

constexpr const char* kUnknown = "Unknown";

// ASCII-only case folding: the names are ASCII, and the C locale must not
// change what matches.
constexpr char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" {

HALYX_API const char* halyx_AnimationToString(uint16_t animation) {
    const auto it = halyx::led::animationNames.find(static_cast<Animation>(animation));
    // The table's views refer to string literals, so data() is terminated.
    return it == halyx::led::animationNames.end() ? kUnknown : it->second.data();
}

HALYX_API halyx_error halyx_AnimationFromString(const char* name, uint16_t* out) {
    return halyx::internal::GuardCode(__func__, [&]() -> halyx_error {
        if (name == nullptr || out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        const std::string_view wanted{name};
        for (const auto& [value, text] : halyx::led::animationNames) {
            if (EqualIgnoringCase(wanted, text)) {
                *out = static_cast<std::uint16_t>(value);
                return HALYX_OK;
            }
        }
        return HALYX_ERR_INVALID_ARGUMENT;
    });
}

}  // extern "C"
