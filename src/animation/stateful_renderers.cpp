// Renderers that keep state between frames: Fire (heat per LED), Twinkle
// (brightness and active flag per LED) and Confetti (moving particles).
//
// Each state is process-wide and shared by every call of its renderer, as the
// animations expect to continue from the previous frame. A mutex per renderer
// makes concurrent calls safe; the state is reallocated only when the strip
// length changes.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "animation/random_source.h"
#include "animation/renderers.h"

namespace halyx::internal::Animation {

namespace {

struct FireState {
    std::mutex mutex;
    std::vector<std::uint8_t> heat;
};

struct TwinkleState {
    std::mutex mutex;
    std::vector<std::uint8_t> brightness;
    std::vector<std::uint8_t> active;
};

struct Particle {
    std::uint16_t position;
    float hue;  // degrees
};

struct ConfettiState {
    std::mutex mutex;
    std::vector<Particle> particles;
    std::uint16_t length = 0;  // strip length the particles were placed on
};

FireState& fireState() {
    static FireState state;
    return state;
}

TwinkleState& twinkleState() {
    static TwinkleState state;
    return state;
}

ConfettiState& confettiState() {
    static ConfettiState state;
    return state;
}

float randomHue() noexcept { return static_cast<float>(random8()) / 255.0f * 360.0f; }

}  // namespace

bool renderFire(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    FireState& state = fireState();
    const std::lock_guard lock(state.mutex);
    std::vector<std::uint8_t>& heat = state.heat;
    if (heat.size() != n) {
        heat.assign(n, 0);
    }

    // Cooling; the bound wraps to 8 bits (40 for one LED, 21 for two).
    const unsigned bound = (550U / n + 2U) % 256U;
    for (unsigned i = 0; i < n; ++i) {
        const int cooled = static_cast<int>(heat[i]) -
                           static_cast<int>(bound == 0 ? 0U : randomValue() % bound);
        heat[i] = static_cast<std::uint8_t>(std::max(cooled, 0));
    }

    // Heat drifts up the strip.
    for (int k = static_cast<int>(n) - 1; k >= 2; --k) {
        heat[k] = static_cast<std::uint8_t>((heat[k - 1] + 2 * heat[k - 2]) / 3);
    }

    // Occasional spark near the base.
    if (random8() < 120) {
        const unsigned y = randomValue() % std::min<unsigned>(n, 7U);
        const unsigned add = 160U + randomValue() % 95U;
        heat[y] = static_cast<std::uint8_t>(std::min(heat[y] + add, 255U));
    }

    for (unsigned i = 0; i < n; ++i) {
        const unsigned t2 = (heat[i] * 191U) / 255U;
        const auto ramp = static_cast<std::uint8_t>((t2 % 64U) * 4U);
        Color hot;
        if (t2 >= 128) {
            hot = Color{255, 255, ramp};
        } else if (t2 >= 64) {
            hot = Color{255, ramp, 0};
        } else {
            hot = Color{ramp, 0, 0};
        }
        leds[i] = Color{static_cast<std::uint8_t>((hot.r + c.r) >> 1),
                        static_cast<std::uint8_t>((hot.g + c.g) >> 1),
                        static_cast<std::uint8_t>((hot.b + c.b) >> 1)};
    }
    return true;
}

bool renderTwinkle(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    TwinkleState& state = twinkleState();
    const std::lock_guard lock(state.mutex);
    if (state.brightness.size() != n) {
        state.brightness.assign(n, 0);
        state.active.assign(n, 0);
    }
    for (unsigned i = 0; i < n; ++i) {
        std::uint8_t& brightness = state.brightness[i];
        std::uint8_t& active = state.active[i];
        if (random8() < 5) {
            brightness = 255;
            active = 1;
        }
        if (active == 1) {
            brightness = static_cast<std::uint8_t>(std::max(brightness - 8, 0));
            if (brightness < 20) {
                brightness = 0;
                active = 0;
            }
        }
        leds[i] = scale(c, brightness);
    }
    return true;
}

bool renderConfetti(Color* leds, Color, std::uint16_t, std::uint16_t n) {
    ConfettiState& state = confettiState();
    const std::lock_guard lock(state.mutex);
    const std::size_t target = std::min<std::size_t>(n / 3U, 20U);
    // Also refill when the strip length changed: particles placed on a longer
    // strip would otherwise sit past the end of this one.
    if (state.particles.size() != target || state.length != n) {
        state.particles.clear();
        state.particles.reserve(20);
        for (std::size_t p = 0; p < target; ++p) {
            const auto position = static_cast<std::uint16_t>(randomValue() % n);
            state.particles.push_back(Particle{position, randomHue()});
        }
        state.length = n;
    }

    for (unsigned i = 0; i < n; ++i) {
        leds[i] = scale(leds[i], 236);
    }

    const int length = n;
    for (Particle& particle : state.particles) {
        if (random8() < 77) {
            const int move = random8() < 128 ? -1 : 1;
            particle.position =
                static_cast<std::uint16_t>((particle.position + move + length) % length);
        }
        if (random8() < 13) {
            particle.hue = randomHue();
        }
        const float level = static_cast<float>(random8()) / 255.0f * 0.3f + 0.7f;
        const std::uint8_t v = toByte(std::roundf(level * 255.0f));
        const std::uint8_t hb =
            toByte(std::roundf(std::fmod(particle.hue, 360.0f) / 360.0f * 255.0f));
        leds[particle.position] = hueWheel(hb, 255, v);
    }
    return true;
}

}  // namespace halyx::internal::Animation
