// Fire, Twinkle and Confetti: renderers that continue from the previous frame.
// Their state is process-wide; each test first renders a different length so
// the state it checks starts empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "animation/random_source.h"
#include "animation/renderers.h"
#include "scripted_random.h"

namespace {

using halyx::internal::domain::Color;
using namespace halyx::internal::Animation;
using halyx::internal::Animation::testing::ConstantRandom;
using halyx::internal::Animation::testing::ScriptedRandom;

using Frame = std::vector<Color>;
using Script = std::vector<std::uint32_t>;
using Renderer = bool (*)(Color*, Color, std::uint16_t, std::uint16_t);

constexpr Color kBlack{0, 0, 0};

// Forces a reset of the renderer's state by rendering another length.
void resetBy(Renderer render, std::uint16_t otherLength) {
    Frame scratch(otherLength);
    render(scratch.data(), kBlack, 0, otherLength);
}

// One frame drawing exactly the scripted random values.
void renderScripted(Renderer render, Frame& leds, Color c, const Script& script) {
    ScriptedRandom random(script);
    ScopedRandomSource scope(random);
    ASSERT_TRUE(render(leds.data(), c, 0, static_cast<std::uint16_t>(leds.size())));
    EXPECT_TRUE(random.exhausted()) << "drew " << random.used() << " values plus "
                                    << random.overruns() << " past the script";
}

TEST(FireRenderer, SparkRisesUpTheStripAndRestartsColdOnLengthChange) {
    const Color c{100, 50, 0};
    const Color ember{50, 25, 0};  // heat 0 averaged with c
    resetBy(renderFire, 4);
    Frame leds(5);

    // Cold strip: nothing to cool; spark (draw 0 < 120) at LED 2 with 160 + 94.
    renderScripted(renderFire, leds, c, {0, 0, 0, 0, 0, 0, 2, 94});
    // Heat 254: t2 = 190, ramp 248 -> (255, 255, 248), averaged with c.
    EXPECT_EQ(leds, (Frame{ember, ember, {177, 152, 124}, ember, ember}));

    // No cooling, no spark: heat moves up, [0, 0, 254, 0, 0] -> [0, 0, 0, 84, 169].
    renderScripted(renderFire, leds, c, {0, 0, 0, 0, 0, 200});
    // 84: t2 62 -> (248, 0, 0); 169: t2 126 -> (255, 248, 0).
    EXPECT_EQ(leds, (Frame{ember, ember, ember, {174, 25, 0}, {177, 149, 0}}));

    // A different length starts from an all-zero heat array.
    Frame longer(6, Color{1, 2, 3});
    renderScripted(renderFire, longer, c, {0, 0, 0, 0, 0, 0, 200});
    EXPECT_EQ(longer, Frame(6, ember));
    renderScripted(renderFire, leds, c, {0, 0, 0, 0, 0, 200});
    EXPECT_EQ(leds, Frame(5, ember));
}

// The cooling bound is (550 / n + 2) modulo 256: 40 for one LED, 21 for two.
TEST(FireRenderer, CoolingBoundWrapsToEightBits) {
    struct Case {
        std::uint16_t n;
        std::uint32_t coolingDraw;
        Color led0;
    };
    const Case cases[] = {
        {1, 40, {127, 110, 0}},  // 40 mod 40 = 0: heat stays 160
        {1, 39, {127, 52, 0}},   // heat 121: t2 90 -> (255, 104, 0)
        {2, 21, {127, 110, 0}},  // 21 mod 21 = 0
        {2, 20, {127, 80, 0}},   // heat 140: t2 104 -> (255, 160, 0)
        {3, 185, {127, 110, 0}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE("n " + std::to_string(tc.n) + " draw " + std::to_string(tc.coolingDraw));
        resetBy(renderFire, tc.n + 1);
        Frame leds(tc.n);
        // Frame 1: spark of exactly 160 at LED 0.
        Script first(tc.n, 0);
        first.insert(first.end(), {0, 0, 0});
        renderScripted(renderFire, leds, kBlack, first);
        // Frame 2: cool LED 0 by the draw modulo the bound; no spark.
        Script second(tc.n, 0);
        second[0] = tc.coolingDraw;
        second.push_back(255);
        renderScripted(renderFire, leds, kBlack, second);
        EXPECT_EQ(leds[0], tc.led0);
    }
}

TEST(TwinkleRenderer, LightsDecayAndGoOut) {
    const Color c{255, 255, 0};
    resetBy(renderTwinkle, 4);
    Frame leds(3);
    // Draws below 5 light an LED; it shows 247 on its first frame.
    renderScripted(renderTwinkle, leds, c, {4, 5, 0});
    EXPECT_EQ(leds, (Frame{scale(c, 247), kBlack, scale(c, 247)}));

    ConstantRandom quiet(255);
    {
        ScopedRandomSource scope(quiet);
        for (int frameNo = 2; frameNo <= 29; ++frameNo) {
            ASSERT_TRUE(renderTwinkle(leds.data(), c, 0, 3));
        }
    }
    // 255 - 8 * 29 = 23 is still lit.
    EXPECT_EQ(leds, (Frame{scale(c, 23), kBlack, scale(c, 23)}));
    {
        ScopedRandomSource scope(quiet);
        ASSERT_TRUE(renderTwinkle(leds.data(), c, 0, 3));
    }
    // 15 is below 20: out.
    EXPECT_EQ(leds, Frame(3, kBlack));

    // Relit LEDs start again at 247; a lit LED drawn again restarts at 255.
    renderScripted(renderTwinkle, leds, c, {0, 255, 255});
    renderScripted(renderTwinkle, leds, c, {1, 255, 255});
    EXPECT_EQ(leds, (Frame{scale(c, 247), kBlack, kBlack}));

    // A length change clears brightness and flags.
    Frame longer(4);
    renderScripted(renderTwinkle, longer, c, {255, 255, 255, 255});
    EXPECT_EQ(longer, Frame(4, kBlack));
}

TEST(ConfettiRenderer, ParticlesMoveRecolourAndDimTheRest) {
    resetBy(renderConfetti, 10);
    const Color old{100, 200, 40};
    const Color dimmed{92, 184, 36};  // each channel * 236 >> 8
    Frame leds(9, old);
    renderScripted(renderConfetti, leds, {1, 2, 3},
                   {
                       // Three particles (9 / 3): position, hue draw.
                       2, 0, 5, 85, 8, 170,
                       // Particle at 2: moves (76) left (127), keeps hue 0 (13), value 255.
                       76, 127, 13, 255,
                       // Particle at 5: stays (77), new hue 51 -> 72 degrees (12, 51), value 0.
                       77, 12, 51, 0,
                       // Particle at 8: moves (0) right (200) to 0, keeps 240 degrees, value 128.
                       0, 200, 200, 128,
                   });
    Frame expected(9, dimmed);
    expected[1] = {255, 1, 1};    // hue byte 0, value 255
    expected[5] = {146, 179, 1};  // hue byte 51, value 179
    expected[0] = {1, 10, 217};   // hue byte 170, value 217
    EXPECT_EQ(leds, expected);

    // Same length: the particles carry over (no refill draws).
    ConstantRandom still(255);
    ScopedRandomSource scope(still);
    ASSERT_TRUE(renderConfetti(leds.data(), {}, 0, 9));
    Frame next(9, Color{84, 169, 33});
    next[1] = {255, 1, 1};
    next[5] = {208, 255, 1};
    next[0] = {1, 11, 255};
    EXPECT_EQ(leds, next);
}

// Particles placed on a long strip must not be drawn past the end of a
// shorter one that happens to want the same number of particles.
TEST(ConfettiRenderer, ShorterStripWithSameParticleCountStaysInBounds) {
    ConstantRandom random(299);
    ScopedRandomSource scope(random);
    Frame leds(300, kBlack);
    // 20 particles placed at 299, each then moving left (43 < 77, 43 < 128).
    ASSERT_TRUE(renderConfetti(leds.data(), {}, 0, 300));
    ASSERT_NE(leds[298], kBlack);

    const Color sentinel{7, 77, 177};
    std::fill(leds.begin(), leds.end(), sentinel);
    ASSERT_TRUE(renderConfetti(leds.data(), {}, 0, 60));  // still 20 particles
    for (std::size_t i = 60; i < leds.size(); ++i) {
        ASSERT_EQ(leds[i], sentinel) << "wrote past the strip at " << i;
    }
    // Refilled on the new length: placed at 299 mod 60, then moved left.
    EXPECT_NE(leds[58], scale(sentinel, 236));
}

TEST(RandomSource, SeedingMakesFramesRepeatable) {
    const Color c{200, 100, 50};
    auto sparkle = [&](std::uint64_t seed) {
        seedRandom(seed);
        Frame leds(300);
        renderSparkle(leds.data(), c, 0, 300);
        return leds;
    };
    const Frame first = sparkle(42);
    EXPECT_EQ(sparkle(42), first);
    EXPECT_NE(sparkle(43), first);
    EXPECT_NE(first, Frame(300, scale(c, 51)));  // some LEDs sparkled
}

TEST(RandomSource, ValuesAreNonNegativeAndScopesNest) {
    ConstantRandom outer(0xFFFFFFFFU);
    ScopedRandomSource outerScope(outer);
    EXPECT_EQ(randomValue(), 0x7FFFFFFFU);
    {
        ConstantRandom inner(300);
        ScopedRandomSource innerScope(inner);
        EXPECT_EQ(random8(), 44);
    }
    EXPECT_EQ(random8(), 255);
}

}  // namespace
