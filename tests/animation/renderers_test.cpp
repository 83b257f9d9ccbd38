// Frame formulas of the stateless renderers, pinned at hand-computed points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "animation/animation_descriptor.h"
#include "animation/renderers.h"
#include "scripted_random.h"

namespace {

using halyx::internal::domain::Color;
using namespace halyx::internal::Animation;
using halyx::internal::Animation::testing::ConstantRandom;
using halyx::internal::Animation::testing::ScriptedRandom;

using Frame = std::vector<Color>;
constexpr Color kBlack{0, 0, 0};
constexpr Color kSentinel{7, 77, 177};

// Renders one frame of `count` LEDs, starting from a buffer of `initial`.
template <typename Render>
Frame frame(Render render, Color c, std::uint16_t step, std::uint16_t count,
            Color initial = kSentinel) {
    Frame leds(count, initial);
    EXPECT_TRUE(render(leds.data(), c, step, count));
    return leds;
}

// scale(c, level) for each level in turn.
Frame scaled(Color c, const std::vector<unsigned>& levels) {
    Frame out;
    for (unsigned level : levels) {
        out.push_back(scale(c, level));
    }
    return out;
}

Frame lit(Color c, const std::string& pattern) {
    Frame out;
    for (char ch : pattern) {
        out.push_back(ch == '#' ? c : kBlack);
    }
    return out;
}

TEST(RendererHelpers, ScaleMultipliesAndShifts) {
    EXPECT_EQ(scale({200, 100, 1}, 0), (Color{0, 0, 0}));
    EXPECT_EQ(scale({200, 100, 1}, 179), (Color{139, 69, 0}));
    EXPECT_EQ(scale({255, 255, 255}, 255), (Color{254, 254, 254}));
    EXPECT_EQ(scale({255, 128, 3}, 256), (Color{255, 128, 3}));
}

TEST(RendererHelpers, ToByteTruncatesThenKeepsLowBits) {
    EXPECT_EQ(toByte(204.9999), 204);
    EXPECT_EQ(toByte(255.99f), 255);
    EXPECT_EQ(toByte(256.5), 0);
    EXPECT_EQ(toByte(-0.7), 0);
    EXPECT_EQ(toByte(-3.7), 253);
    EXPECT_EQ(toByte(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(toByte(std::numeric_limits<float>::infinity()), 0);
}

TEST(RendererHelpers, HueWheelSectors) {
    struct Case {
        std::uint8_t h, s, v;
        Color want;
    };
    const Case cases[] = {
        {0, 255, 255, {255, 1, 1}},      // sector 0, chroma 254, m 1
        {50, 255, 255, {214, 255, 1}},   // sector 1, x = (6*7*254)>>8 = 41
        {100, 128, 200, {100, 200, 132}},  // sector 2, chroma 100, x 32
        {129, 255, 255, {1, 255, 255}},  // sector 3 start
        {172, 255, 255, {1, 1, 255}},    // sector 4 start
        {255, 255, 255, {255, 1, 17}},   // sector 5, x = (6*40*254)>>8 = 238
        {77, 0, 90, {90, 90, 90}},       // no saturation: grey
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hueWheel(c.h, c.s, c.v), c.want) << int(c.h) << "," << int(c.s) << "," << int(c.v);
    }
}

// With no LEDs nothing is written and only NONE and Blink (off steps 0 and 1)
// report false. The buffer is larger than the count to catch stray writes.
TEST(AllRenderers, EmptyStripWritesNothing) {
    for (const AnimationDescriptor& row : animationDescriptors) {
        for (std::uint16_t step : {0, 1, 2, 300, 65535}) {
            SCOPED_TRACE(std::string(row.name) + " step " + std::to_string(step));
            Frame leds(4, kSentinel);
            const bool expected =
                row.name != "NONE" && !(row.name == "Blink" && step > 1);
            EXPECT_EQ(row.render(leds.data(), {10, 20, 30}, step, 0), expected);
            EXPECT_EQ(leds, Frame(4, kSentinel));
        }
    }
}

// Every renderer stays inside the strip for any step, including the largest.
TEST(AllRenderers, WriteOnlyInsideTheStrip) {
    for (const AnimationDescriptor& row : animationDescriptors) {
        for (std::uint16_t count : {1, 2, 3, 37}) {
            for (std::uint16_t step : {0, 1, 511, 32767, 32768, 65535}) {
                SCOPED_TRACE(std::string(row.name) + " n " + std::to_string(count) + " step " +
                             std::to_string(step));
                Frame leds(count + 8U, kSentinel);
                row.render(leds.data(), {10, 20, 30}, step, count);
                for (std::size_t i = count; i < leds.size(); ++i) {
                    ASSERT_EQ(leds[i], kSentinel) << "wrote past the end at " << i;
                }
            }
        }
    }
}

TEST(NoneRenderer, ReturnsFalseAndWritesNothing) {
    Frame leds(3, kSentinel);
    EXPECT_FALSE(renderNone(leds.data(), {1, 2, 3}, 0, 3));
    EXPECT_EQ(leds, Frame(3, kSentinel));
}

TEST(FillRenderer, SetsEveryLedWhateverTheStep) {
    EXPECT_EQ(frame(renderFill, {1, 2, 3}, 999, 5), Frame(5, Color{1, 2, 3}));
}

TEST(BlinkRenderer, OnOffAndNothingElse) {
    const Color c{40, 50, 60};
    EXPECT_EQ(frame(renderBlink, c, 0, 3), Frame(3, c));
    EXPECT_EQ(frame(renderBlink, c, 1, 3), Frame(3, kBlack));
    for (std::uint16_t step : {2, 3, 1000}) {
        Frame leds(3, kSentinel);
        EXPECT_FALSE(renderBlink(leds.data(), c, step, 3));
        EXPECT_EQ(leds, Frame(3, kSentinel)) << step;
    }
}

TEST(FadeRenderers, LevelsFollowTheStep) {
    const Color c{200, 100, 50};
    struct Case {
        bool (*render)(Color*, Color, std::uint16_t, std::uint16_t);
        Color colour;
        std::uint16_t step;
        unsigned level;
    };
    const Case cases[] = {
        // Breathe: up to 255 and back down, low 8 bits past 511.
        {renderBreathe, c, 0, 0},
        {renderBreathe, c, 100, 100},
        {renderBreathe, c, 255, 255},
        {renderBreathe, c, 256, 255},
        {renderBreathe, c, 400, 111},
        {renderBreathe, c, 511, 0},
        {renderBreathe, c, 512, 255},
        // FadeIn 1..256, FadeOut 256..1, both repeating every 256 steps.
        {renderFadeIn, c, 0, 1},
        {renderFadeIn, c, 255, 256},
        {renderFadeIn, c, 256 + 9, 10},
        {renderFadeIn, {255, 255, 255}, 0, 1},
        {renderFadeOut, c, 0, 256},
        {renderFadeOut, c, 255, 1},
        {renderFadeOut, c, 512 + 6, 250},
        // Heartbeat: two beats, the second at 0.8, then a pause.
        {renderHeartbeat, c, 4, 255},
        {renderHeartbeat, c, 2, 180},   // sin(pi/4) * 255 = 180.3
        {renderHeartbeat, c, 10, 0},
        {renderHeartbeat, c, 15, 204},
        {renderHeartbeat, c, 14, 176},  // 0.8 * sin(pi / 3) * 255 = 176.7
        {renderHeartbeat, c, 64, 255},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE("step " + std::to_string(tc.step));
        EXPECT_EQ(frame(tc.render, tc.colour, tc.step, 4), Frame(4, scale(tc.colour, tc.level)));
    }
    EXPECT_EQ(frame(renderFadeIn, c, 255, 2), Frame(2, c));
    EXPECT_EQ(frame(renderFadeOut, c, 0, 2), Frame(2, c));
    EXPECT_EQ(frame(renderFadeIn, {255, 255, 255}, 0, 2), Frame(2, kBlack));
}

TEST(RainbowCycleRenderer, UsesTheHueWheelAtFullSaturation) {
    EXPECT_EQ(frame(renderRainbowCycle, {9, 9, 9}, 0, 3), Frame(3, Color{255, 1, 1}));
    EXPECT_EQ(frame(renderRainbowCycle, {9, 9, 9}, 256 + 50, 2), Frame(2, Color{214, 255, 1}));
}

TEST(RainbowRollRenderer, SpreadsTheWheelAlongTheStrip) {
    // n = 4: delta = 16383, hue offsets 0, 63, 127, 191.
    // h 0 -> (255,16,16); h 63: sector 1, f = (20*1434)>>8 = 112 -> (143,255,16);
    // h 127: sector 2, f = (41*1434)>>8 = 229 -> (16,255,245);
    // h 191: sector 4, f = (19*1434)>>8 = 106 -> (122,16,255).
    EXPECT_EQ(frame(renderRainbowRoll, {}, 0, 4),
              (Frame{{255, 16, 16}, {143, 255, 16}, {16, 255, 245}, {122, 16, 255}}));
    // Step 300 adds 44 to every hue: 44 -> sector 1, f 5; 107 -> sector 2, f 117;
    // 171 -> sector 3, f 235; 235 -> sector 5, f 112.
    EXPECT_EQ(frame(renderRainbowRoll, {}, 300, 4),
              (Frame{{250, 255, 16}, {16, 255, 133}, {16, 20, 255}, {255, 16, 143}}));
}

TEST(SineRollRenderer, OnePeriodOverSixtyLeds) {
    const Color c{200, 100, 50};
    const Frame at0 = frame(renderSineRoll, c, 0, 60);
    EXPECT_EQ(at0[7], scale(c, 212));   // (sin(67k)+1)*127.5 = 212.8
    EXPECT_EQ(at0[45], scale(c, 0));
    const Frame at15 = frame(renderSineRoll, c, 15, 60);
    EXPECT_EQ(at15[7], scale(c, 32));   // 32.7
    EXPECT_EQ(at15[0], scale(c, 0));
}

TEST(PositionRenderers, LitPatterns) {
    const Color c{9, 99, 199};
    struct Case {
        const char* what;
        bool (*render)(Color*, Color, std::uint16_t, std::uint16_t);
        std::uint16_t step;
        const char* pattern;
    };
    const Case cases[] = {
        {"chase 0", renderChase, 0, ".........."},
        {"chase 1", renderChase, 1, "#........."},
        {"chase 7", renderChase, 7, "..#####..."},
        {"chase 14", renderChase, 14, ".........#"},
        {"chase 15", renderChase, 15, ".........."},
        {"theater 0", renderTheaterChase, 0, "#..#..#..#"},
        {"theater 1", renderTheaterChase, 1, "..#..#..#."},
        {"theater 65535", renderTheaterChase, 65535, "#..#..#..#"},
        {"stripes even", renderStripes, 0, "###...###."},
        {"stripes odd", renderStripes, 1, "...###...#"},
        {"stripes 40001", renderStripes, 40001, "...###...#"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(frame(tc.render, c, tc.step, 10), lit(c, tc.pattern)) << tc.what;
    }
    EXPECT_EQ(frame(renderStripes, c, 2, 6), lit(c, "###..."));
    EXPECT_EQ(frame(renderStripes, c, 3, 6), lit(c, "...###"));
}

TEST(BreathePatterns, AlternateAndGrowing) {
    const Color c{200, 100, 50};
    const Color half = scale(c, 128);
    // AlternateBreathe: even LEDs for steps up to 511, odd ones after; 0 mod 256 is full.
    EXPECT_EQ(frame(renderAlternateBreathe, c, 0, 4), (Frame{c, kBlack, c, kBlack}));
    EXPECT_EQ(frame(renderAlternateBreathe, c, 128, 4), (Frame{half, kBlack, half, kBlack}));
    EXPECT_EQ(frame(renderAlternateBreathe, c, 511, 3),
              (Frame{scale(c, 255), kBlack, scale(c, 255)}));
    EXPECT_EQ(frame(renderAlternateBreathe, c, 512, 4), (Frame{kBlack, c, kBlack, c}));
    EXPECT_EQ(frame(renderAlternateBreathe, c, 640, 4), (Frame{kBlack, half, kBlack, half}));

    // GrowingBreathe lights roundf(step / 256 * n) LEDs.
    EXPECT_EQ(frame(renderGrowingBreathe, c, 0, 3), Frame(3, kBlack));
    EXPECT_EQ(frame(renderGrowingBreathe, c, 128, 4), (Frame{half, half, kBlack, kBlack}));
    EXPECT_EQ(frame(renderGrowingBreathe, c, 64, 2), (Frame{scale(c, 64), kBlack}));  // 0.5 rounds up
    EXPECT_EQ(frame(renderGrowingBreathe, c, 13, 10)[0], scale(c, 13));
    EXPECT_EQ(frame(renderGrowingBreathe, c, 13, 10)[1], kBlack);
    EXPECT_EQ(frame(renderGrowingBreathe, c, 384, 3), Frame(3, half));  // capped at n
}

TEST(CometRenderer, HeadAndFadingTail) {
    const Color c{200, 100, 0};
    Frame expected(10, kBlack);
    expected[3] = c;
    const unsigned tail[] = {179, 125, 87, 61, 43, 30, 21, 15};
    const int positions[] = {2, 1, 0, 9, 8, 7, 6, 5};
    for (int k = 0; k < 8; ++k) {
        expected[positions[k]] = scale(c, tail[k]);
    }
    const Frame got = frame(renderComet, c, 3, 10);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got[2], (Color{139, 69, 0}));
}

TEST(CometRenderer, ShortStripsAndLargeSteps) {
    const Color c{200, 100, 40};
    // One LED: the single tail LED overwrites the head.
    EXPECT_EQ(frame(renderComet, c, 5, 1), Frame{scale(c, 179)});
    // Two LEDs: tail of one.
    EXPECT_EQ(frame(renderComet, c, 4, 2), (Frame{c, scale(c, 179)}));
    // Steps of 32768 and above keep counting up: head at 32768 mod 10 = 8.
    Frame expected(10, kBlack);
    expected[8] = c;
    const unsigned tail[] = {179, 125, 87, 61, 43, 30, 21, 15};
    for (int k = 1; k <= 8; ++k) {
        expected[(8 - k + 10) % 10] = scale(c, tail[k - 1]);
    }
    EXPECT_EQ(frame(renderComet, c, 32768, 10), expected);
    // 65535 mod 7 = 1, tail of six behind it.
    const Frame seven = frame(renderComet, c, 65535, 7);
    EXPECT_EQ(seven[1], c);
    EXPECT_EQ(seven[0], scale(c, 179));
    EXPECT_EQ(seven[6], scale(c, 125));
    EXPECT_EQ(seven[2], scale(c, 30));  // tail of six ends at 1 - 6 mod 7 = 2
}

// Brightness by distance from the bright spot.
TEST(SpotRenderers, ScannerAndLarsonBrightnessTables) {
    const Color c{255, 200, 100};
    const Frame scanner = frame(
        [](Color* l, Color col, std::uint16_t s, std::uint16_t n) {
            return renderScanner(l, col, s, n, 2);
        },
        c, 0, 12);
    EXPECT_EQ(scanner, scaled(c, {255, 225, 155, 83, 35, 11, 3, 1, 0, 0, 0, 0}));

    const Frame larson = frame(renderLarson, c, 0, 12);
    EXPECT_EQ(larson, scaled(c, {255, 225, 154, 82, 34, 11, 2, 0, 0, 0, 0, 0}));

    EXPECT_EQ(frame(renderLarson, c, 0, 1), Frame{scale(c, 255)});
    EXPECT_EQ(frame(renderLarson, c, 777, 1), Frame{scale(c, 255)});
}

// Index of the brightest LED (first one on ties).
std::size_t peak(const Frame& leds) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < leds.size(); ++i) {
        if (leds[i].r > leds[best].r) {
            best = i;
        }
    }
    return best;
}

TEST(SpotRenderers, SpotSweepsThereAndBack) {
    const Color c{255, 0, 0};
    auto scanner = [](Color* l, Color col, std::uint16_t s, std::uint16_t n) {
        return renderScanner(l, col, s, n, 2);
    };
    // n = 20: cycle e = 22, travel d = 38; pos = (s mod 22) * 38 / 22.
    struct Case {
        std::uint16_t step;
        std::size_t scannerPeak;
        std::size_t larsonPeak;
    };
    const Case cases[] = {
        {0, 0, 0},
        {11, 19, 11},   // scanner pos 19; larson pos 11
        {12, 18, 12},   // scanner pos 20 -> 38 - 20
        {21, 2, 17},    // scanner pos 36 -> 2; larson pos 21 -> 38 - 21
        {22, 0, 16},    // scanner wraps; larson pos 22 -> 16
        {38, 11, 0},    // scanner 38 mod 22 = 16 -> pos 27 -> 11; larson wraps
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.step);
        EXPECT_EQ(peak(frame(scanner, c, tc.step, 20)), tc.scannerPeak);
        EXPECT_EQ(peak(frame(renderLarson, c, tc.step, 20)), tc.larsonPeak);
    }
}

TEST(SpotRenderers, ScannerRowReadsItsStateCount) {
    const AnimationDescriptor* row = findAnimationDescriptorByName("Scanner");
    ASSERT_NE(row, nullptr);
    const Color c{255, 0, 0};
    Frame leds(20, kSentinel);
    ASSERT_TRUE(row->render(leds.data(), c, 11, 20));
    EXPECT_EQ(peak(leds), 19U);
}

// n + stateCount above 65535 must not wrap to a tiny cycle.
TEST(SpotRenderers, ScannerOnTheLongestStrip) {
    const Color c{255, 0, 0};
    constexpr std::uint16_t n = 65535;
    // e = 65537, d = 131068: step 65535 -> pos = 65535 * 131068 / 65537 = 131064
    // -> spot at 131068 - 131064 = 4.
    Frame leds(n, kSentinel);
    ASSERT_TRUE(renderScanner(leds.data(), c, 65535, n, 2));
    EXPECT_EQ(peak(leds), 4U);
    EXPECT_EQ(leds[4], scale(c, 255));
    // step 32768 -> pos = 32768 * 131068 / 65537 = 65533 -> spot at 65533.
    ASSERT_TRUE(renderScanner(leds.data(), c, 32768, n, 2));
    EXPECT_EQ(peak(leds), 65533U);
}

TEST(WaveRenderer, TwoPeriodsAlongTheStrip) {
    const Color c{0, 100, 255};
    const Frame at0 = frame(renderWave, c, 0, 16);
    EXPECT_EQ(at0[1], scale(c, 217));   // 217.66
    EXPECT_EQ(at0[5], scale(c, 37));    // 37.34
    EXPECT_EQ(at0[2], scale(c, 255));
    const Frame at90 = frame(renderWave, c, 90, 16);
    EXPECT_EQ(at90[1], scale(c, 217));
    EXPECT_EQ(at90[5], scale(c, 37));
    EXPECT_EQ(at90[0], scale(c, 255));
}

TEST(PulseRenderer, SpreadsFromTheCentre) {
    const Color c{255, 20, 147};
    // n = 10: centre 5, d = dist * 256 / 5.
    // Step 0 at the centre: (sin(0) + 1) * 127.5 = 127.5, rounded half away to 128.
    EXPECT_EQ(frame(renderPulse, c, 0, 10),
              scaled(c, {128, 250, 201, 52, 6, 128, 6, 52, 201, 250}));
    EXPECT_EQ(frame(renderPulse, c, 64, 10),
              scaled(c, {255, 165, 23, 25, 167, 255, 167, 25, 23, 165}));
    EXPECT_EQ(frame(renderPulse, c, 100, 10),
              scaled(c, {208, 57, 5, 121, 246, 208, 246, 121, 5, 57}));
    // A step past 32767 reads as negative 16-bit and keeps the 256-step period.
    EXPECT_EQ(frame(renderPulse, c, 40000, 10), frame(renderPulse, c, 64, 10));
    // One LED: centre 0, divisor 1.
    EXPECT_EQ(frame(renderPulse, c, 0, 1), scaled(c, {128}));
}

TEST(RippleRenderer, RingsOverADimBase) {
    const Color c{200, 100, 50};
    // n = 7, centre 3, step 2: first ring radius 2, second (182 mod 7) 0.
    // LEDs 1 and 5 are hit by both: 255 first, then max(1/3, 199/200) = 254.
    EXPECT_EQ(frame(renderRipple, c, 2, 7), scaled(c, {170, 254, 170, 255, 170, 254, 170}));
    // A colour without red cannot carry the earlier level: the second ring wins.
    const Color teal{0, 206, 209};
    EXPECT_EQ(frame(renderRipple, teal, 2, 7), scaled(teal, {170, 85, 170, 255, 170, 85, 170}));
    // Away from both rings the base level 25 remains (n = 12, step 0: radii 0 and 0).
    EXPECT_EQ(frame(renderRipple, c, 0, 12)[0], scale(c, 25));
}

TEST(LavaRenderer, HandComputedPoints) {
    const Color c{200, 150, 100};
    const Frame leds = frame(renderLava, c, 0, 1);
    EXPECT_EQ(leds[0], (Color{108, 55, 18}));
    EXPECT_EQ(frame(renderLava, c, 10, 4)[3], (Color{191, 87, 29}));
    EXPECT_EQ(frame(renderLava, c, 100, 8)[7], (Color{57, 31, 10}));
    EXPECT_EQ(frame(renderLava, c, 250, 21)[20], (Color{147, 71, 23}));
    EXPECT_EQ(frame(renderLava, {255, 80, 0}, 0, 1)[0], (Color{138, 29, 0}));
}

TEST(PlasmaRenderer, HandComputedPoints) {
    struct Case {
        Color c;
        std::uint16_t step;
        std::size_t index;
        Color want;
    };
    const Case cases[] = {
        {{75, 0, 130}, 0, 0, {107, 1, 198}},
        {{75, 0, 130}, 0, 3, {234, 1, 158}},
        {{75, 0, 130}, 100, 3, {14, 16, 140}},
        {{255, 0, 0}, 0, 7, {226, 37, 1}},
        {{255, 0, 0}, 100, 7, {149, 9, 64}},
        {{0, 200, 100}, 0, 3, {1, 169, 234}},
        {{0, 200, 100}, 100, 0, {1, 234, 164}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE("step " + std::to_string(tc.step) + " led " + std::to_string(tc.index));
        EXPECT_EQ(frame(renderPlasma, tc.c, tc.step, 10)[tc.index], tc.want);
    }
}

TEST(SparkleRenderer, DimBaseWithRandomSparks) {
    const Color c{200, 100, 50};
    // LED 0: no spark (8); LED 1: spark, r = 0 -> 153; LED 2: spark, r = 255 -> 255;
    // LED 3: spark, r = 128 -> roundf(0.80078 * 255) = 204.
    ScriptedRandom random{8, 7, 0, 3, 255, 0 + 256 * 5, 128};
    ScopedRandomSource scope(random);
    EXPECT_EQ(frame(renderSparkle, c, 0, 4), scaled(c, {51, 153, 255, 204}));
    EXPECT_TRUE(random.exhausted());
}

TEST(MeteorRenderer, FadesTheTrailAndDrawsTheBlock) {
    const Color c{0, 0, 240};
    const Color old{200, 100, 40};
    const Color faded{150, 75, 30};
    {
        ConstantRandom fade(129);
        ScopedRandomSource scope(fade);
        EXPECT_EQ(frame(renderMeteor, c, 2, 8, old),
                  (Frame{c, c, c, faded, faded, faded, faded, faded}));
    }
    {
        ConstantRandom keep(128);
        ScopedRandomSource scope(keep);
        EXPECT_EQ(frame(renderMeteor, c, 6, 8, old), (Frame{old, old, c, c, c, c, c, old}));
        // The block may hang off the end of the strip.
        EXPECT_EQ(frame(renderMeteor, c, 9, 8, old),
                  (Frame{old, old, old, old, old, c, c, c}));
        EXPECT_EQ(frame(renderMeteor, c, 13, 8, old), Frame(8, old));
    }
}

}  // namespace
