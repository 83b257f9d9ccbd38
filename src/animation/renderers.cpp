// Stateless renderers: the frame depends only on the arguments, the random
// source and (Meteor) what the buffer already holds.
#include "animation/renderers.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "animation/random_source.h"

namespace halyx::internal::Animation {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Color kBlack{0, 0, 0};

void fillAll(Color* leds, std::uint16_t count, Color c) noexcept {
    for (unsigned i = 0; i < count; ++i) {
        leds[i] = c;
    }
}

// Factor 1..256 used by the breathing patterns: s mod 256, 0 meaning 256.
constexpr unsigned breathFactor(std::uint16_t s) noexcept {
    const unsigned f = s % 256U;
    return f == 0 ? 256U : f;
}

}  // namespace

bool renderNone(Color*, Color, std::uint16_t, std::uint16_t) { return false; }

bool renderFill(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    fillAll(leds, n, c);
    return true;
}

bool renderBlink(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (s == 0) {
        fillAll(leds, n, c);
        return true;
    }
    if (s == 1) {
        fillAll(leds, n, kBlack);
        return true;
    }
    return false;
}

bool renderBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const unsigned k = s <= 255 ? s : static_cast<std::uint8_t>(511 - static_cast<int>(s));
    fillAll(leds, n, scale(c, k));
    return true;
}

bool renderFadeIn(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, n, scale(c, (s % 256U) + 1U));
    return true;
}

bool renderFadeOut(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, n, scale(c, 256U - (s % 256U)));
    return true;
}

bool renderRainbowRoll(Color* leds, Color, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const std::uint32_t delta = 65535U / n;
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned h = ((s % 256U) + (((i * delta) % 65536U) >> 8)) % 256U;
        const unsigned sector = h / 43;
        const auto f = static_cast<std::uint8_t>(((h % 43) * 1434U) >> 8);
        const auto up = static_cast<std::uint8_t>(f + 16);
        const auto down = static_cast<std::uint8_t>(255 - f);
        switch (sector) {
        case 0: leds[i] = Color{255, up, 16}; break;
        case 1: leds[i] = Color{down, 255, 16}; break;
        case 2: leds[i] = Color{16, 255, up}; break;
        case 3: leds[i] = Color{16, down, 255}; break;
        case 4: leds[i] = Color{up, 16, 255}; break;
        default: leds[i] = Color{255, 16, down}; break;
        }
    }
    return true;
}

bool renderSineRoll(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    constexpr double k = 0.10471975511965977;  // 2 pi / 60
    const double p = static_cast<double>(60 - static_cast<int>(s)) * k;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint8_t b = toByte((std::sin(i * k + p) + 1.0) * 0.5 * 255.0);
        leds[i] = scale(c, b);
    }
    return true;
}

bool renderChase(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const int last = static_cast<int>(s) - 1;
    const int first = static_cast<int>(s) - 5;
    for (int j = 0; j < n; ++j) {
        leds[j] = (j >= first && j <= last) ? c : kBlack;
    }
    return true;
}

bool renderRainbowCycle(Color* leds, Color, std::uint16_t s, std::uint16_t n) {
    fillAll(leds, n, hueWheel(static_cast<std::uint8_t>(s % 256U), 255, 255));
    return true;
}

bool renderAlternateBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const Color lit = scale(c, breathFactor(s));
    const bool evenLit = s <= 511;
    for (unsigned i = 0; i < n; ++i) {
        const bool even = (i % 2U) == 0;
        leds[i] = (even == evenLit) ? lit : kBlack;
    }
    return true;
}

bool renderGrowingBreathe(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const auto fraction = static_cast<float>(static_cast<double>(s) / 256.0);
    const auto rounded = static_cast<std::int64_t>(std::roundf(fraction * static_cast<float>(n)));
    const std::int64_t lit = std::min<std::int64_t>(rounded, n);
    const Color on = scale(c, breathFactor(s));
    for (std::int64_t i = 0; i < n; ++i) {
        leds[i] = i < lit ? on : kBlack;
    }
    return true;
}

bool renderComet(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const int length = n;
    const int tail = std::min(std::max(1, length - 1), 8);
    fillAll(leds, n, kBlack);
    leds[s % length] = c;
    for (int k = 1; k <= tail; ++k) {
        const std::uint8_t b = toByte(std::round(std::pow(0.7, k) * 255.0));
        // Signed 32-bit arithmetic: s - k never wraps, so the index stays in range.
        const int pos = ((static_cast<int>(s) - k) % length + length) % length;
        leds[pos] = scale(c, b);
    }
    return true;
}

bool renderSparkle(Color* leds, Color c, std::uint16_t, std::uint16_t n) {
    const Color dim = scale(c, 51);
    for (unsigned i = 0; i < n; ++i) {
        leds[i] = dim;
        if (random8() < 8) {
            const float r = random8();
            const std::uint8_t v = toByte(std::roundf((r / 255.0f * 0.4f + 0.6f) * 255.0f));
            leds[i] = scale(c, v);
        }
    }
    return true;
}

bool renderScanner(Color* leds, Color c, std::uint16_t s, std::uint16_t n,
                   std::uint16_t stateCount) {
    if (n == 0) {
        return true;
    }
    // 64-bit: n + stateCount may exceed 16 bits and (s mod e) * d 32 bits.
    const std::uint64_t e = std::uint64_t{n} + stateCount;
    const std::uint64_t d = n > 1 ? 2ULL * n - 2 : 1;
    const std::uint64_t pos = ((s % e) * d) / e;
    const auto f = static_cast<std::int64_t>(pos < n ? pos : d - pos);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t dist = i > f ? i - f : f - i;
        const float d2 = static_cast<float>(dist * dist);
        const std::uint8_t b = toByte(std::roundf(std::exp(-d2 * 0.125f) * 255.0f));
        leds[i] = scale(c, b);
    }
    return true;
}

bool renderTheaterChase(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        leds[i] = ((s + i) % 3U == 0) ? c : kBlack;
    }
    return true;
}

bool renderMeteor(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    for (unsigned i = 0; i < n; ++i) {
        if (random8() > 128) {
            leds[i] = scale(leds[i], 192);
        }
    }
    for (int k = 0; k <= 4; ++k) {
        const int pos = static_cast<int>(s) - k;
        if (pos >= 0 && pos < n) {
            leds[pos] = c;
        }
    }
    return true;
}

// Phase in double, rounded to single; the level is computed in single precision.
bool renderWave(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const double phase = s * kPi / 180.0;
    for (unsigned i = 0; i < n; ++i) {
        const auto i4 = static_cast<float>(i * 4U);
        const auto x = static_cast<float>(static_cast<double>(i4) * kPi / n + phase);
        const std::uint8_t b = toByte(((std::sin(x) + 1.0f) * 0.5f) * 255.0f);
        leds[i] = scale(c, b);
    }
    return true;
}

bool renderPulse(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const int half = n >> 1;
    const int h = std::max(1, half);
    for (int i = 0; i < n; ++i) {
        const int dist = std::abs(i - half);
        const int d = (dist * 256) / h;
        int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(s - d));
        if (v < 0) {
            v += 256;
        }
        const double level = (std::sin(v * kPi / 128.0) + 1.0) * 0.5 * 255.0;
        const std::uint8_t b = toByte(std::roundf(static_cast<float>(level)));
        leds[i] = scale(c, b);
    }
    return true;
}

bool renderLarson(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const std::int64_t p = n == 1 ? 1 : 2 * std::int64_t{n} - 2;
    const std::int64_t pos = s % p;
    const std::int64_t f = pos < n ? pos : p - pos;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t dist = i > f ? i - f : f - i;
        const auto level = static_cast<float>(std::exp(-static_cast<double>(dist * dist) * 0.125));
        leds[i] = scale(c, toByte(level * 255.0f));
    }
    return true;
}

bool renderRipple(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    if (n == 0) {
        return true;
    }
    const int half = n >> 1;
    fillAll(leds, n, scale(c, 25));
    for (int j = 0; j < 2; ++j) {
        const int r = (static_cast<int>(s) + 180 * j) % n;
        for (int i = 0; i < n; ++i) {
            const auto e = static_cast<float>(std::abs(std::abs(i - half) - r));
            if (!(e < 3.0f)) {
                continue;
            }
            const float w = 1.0f - e / 3.0f;
            const float cur = c.r == 0 ? 0.0f
                                       : static_cast<float>(leds[i].r) / static_cast<float>(c.r);
            const float v = std::min(std::max(w, cur), 1.0f);
            leds[i] = scale(c, toByte(std::roundf(v * 255.0f)));
        }
    }
    return true;
}

// Sines in double, each kept in single precision, as are the sum and the
// power; the channel products are taken in double.
bool renderLava(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const double t = s;
    for (unsigned i = 0; i < n; ++i) {
        const double di = i;
        const auto a1 = static_cast<float>(std::sin((3.0 * t + 10.0 * di) * kPi / 180.0));
        const auto a2 = static_cast<float>(std::sin((2.0 * t + 15.0 * di) * kPi / 180.0));
        const auto a3 = static_cast<float>(std::sin((20.0 * di + 1.5 * t) * kPi / 180.0));
        const auto sum = static_cast<float>(0.3 * a1 + 0.5 * a2 + 0.2 * a3);
        const auto f = static_cast<float>(std::pow((sum + 1.0) * 0.5, 0.7));
        leds[i] = Color{toByte((0.3 * f + 0.7) * c.r * f), toByte(f * c.g * 0.6),
                        toByte(f * c.b * 0.3)};
    }
    return true;
}

// Everything in single precision, colours staying within 90 degrees of c's hue.
bool renderPlasma(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const float r = c.r / 255.0f;
    const float g = c.g / 255.0f;
    const float b = c.b / 255.0f;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float delta = mx - mn;
    float hue = 0.0f;
    if (delta != 0.0f) {
        if (mx == r) {
            hue = 60.0f * std::fmod((g - b) / delta, 6.0f);
        } else if (mx == g) {
            hue = 60.0f * ((b - r) / delta + 2.0f);
        } else {
            hue = 60.0f * ((r - g) / delta + 4.0f);
        }
        if (hue < 0.0f) {
            hue += 360.0f;
        }
    }
    const float sat = mx == 0.0f ? 0.0f : 100.0f * delta / mx;
    const float tt = static_cast<float>(s) * 0.04f;
    for (unsigned i = 0; i < n; ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(n);
        const float v = std::sin(4.0f * x + tt) + std::sin(7.0f * x - 1.3f * tt) +
                        std::sin(11.0f * x + 0.7f * tt);
        const float s2 = std::clamp(8.0f * v + sat, 50.0f, 100.0f);
        const float value =
            std::clamp(((std::sin(1.5f * v) + 1.0f) * 22.5f + 55.0f) / 100.0f, 0.0f, 1.0f);
        const float h2 = std::fmod((v + 3.0f) / 6.0f * 180.0f - 90.0f + hue + 360.0f, 360.0f);
        leds[i] = hueWheel(toByte(std::roundf(h2 / 360.0f * 255.0f)),
                           toByte(std::roundf(s2 / 100.0f * 255.0f)),
                           toByte(std::roundf(value * 255.0f)));
    }
    return true;
}

bool renderHeartbeat(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const int t = s % 60;
    double e = 0.0;
    if (t < 8) {
        e = std::sin(t * kPi / 8.0);
    } else if (t >= 12 && t <= 17) {
        e = 0.8 * std::sin((t - 12) * kPi / 6.0);
    }
    fillAll(leds, n, scale(c, toByte(e * 255.0)));
    return true;
}

bool renderStripes(Color* leds, Color c, std::uint16_t s, std::uint16_t n) {
    const unsigned o = (3U * s) % 6U;
    for (unsigned i = 0; i < n; ++i) {
        leds[i] = ((i + o) % 6U < 3U) ? c : kBlack;
    }
    return true;
}

}  // namespace halyx::internal::Animation
