// Frame renderers of the animation catalogue.
//
// Every renderer computes one frame into `leds` (count colours) from the step
// number and returns true, except where noted. None allocates per frame;
// Fire, Twinkle and Confetti keep process-wide state that they reallocate
// only when the strip length changes, and guard it with a mutex of their own
// so concurrent calls are safe (but interleave on the shared state).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/color.h"

namespace halyx::internal::Animation {

using domain::Color;

// Each channel times k (0 to 256), shifted right by 8.
constexpr Color scale(Color c, unsigned k) noexcept {
    return Color{static_cast<std::uint8_t>((c.r * k) >> 8),
                 static_cast<std::uint8_t>((c.g * k) >> 8),
                 static_cast<std::uint8_t>((c.b * k) >> 8)};
}

// Truncates toward zero and keeps the low 8 bits. Non-finite or absurdly
// large inputs give 0 instead of undefined behaviour.
template <typename F>
inline std::uint8_t toByte(F x) noexcept {
    if (!(std::fabs(x) < F(9.0e15))) {
        return 0;
    }
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(x) & 0xFF);
}

// Hue wheel (sector method); all inputs 0 to 255, sums taken modulo 256.
constexpr Color hueWheel(std::uint8_t h, std::uint8_t sat, std::uint8_t v) noexcept {
    const int chroma = (sat * v) >> 8;
    const int m = v - chroma;
    const int sector = h / 43;
    const int rem = h - 43 * sector;
    const int x = (6 * rem * chroma) >> 8;
    auto b = [](int value) { return static_cast<std::uint8_t>(value & 0xFF); };
    switch (sector) {
    case 0: return Color{b(v), b(m + x), b(m)};
    case 1: return Color{b(v - x), b(v), b(m)};
    case 2: return Color{b(m), b(v), b(m + x)};
    case 3: return Color{b(m), b(v - x), b(v)};
    case 4: return Color{b(m + x), b(m), b(v)};
    default: return Color{b(v), b(m), b(v - x)};
    }
}

bool renderNone(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderFill(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderBlink(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderBreathe(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderRainbowRoll(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderSineRoll(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderChase(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderFadeIn(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderFadeOut(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderRainbowCycle(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderAlternateBreathe(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderGrowingBreathe(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderComet(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderSparkle(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderFire(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
// Scanner's cycle is count + stateCount steps; the table passes its row's value.
bool renderScanner(Color* leds, Color color, std::uint16_t step, std::uint16_t count,
                   std::uint16_t stateCount);
bool renderTheaterChase(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderTwinkle(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderMeteor(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderWave(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderPulse(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderLarson(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderRipple(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderConfetti(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderLava(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderPlasma(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderHeartbeat(Color* leds, Color color, std::uint16_t step, std::uint16_t count);
bool renderStripes(Color* leds, Color color, std::uint16_t step, std::uint16_t count);

}  // namespace halyx::internal::Animation
