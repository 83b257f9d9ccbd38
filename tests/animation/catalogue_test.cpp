// Animation names, the descriptor table and the lookups built on them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "animation/animation_descriptor.h"
#include "halyx/animation.hpp"

namespace {

using halyx::internal::domain::Color;
using halyx::led::Animation;
namespace anim = halyx::internal::Animation;

// One catalogue row as the tests expect it. Each field is compared with the AnimationDescriptor
// field of the same name, row by row, in kExpectedRows order.
struct ExpectedRow {
    const char* name;
    std::int32_t stateMode;
    std::uint16_t stateCount;
    std::uint16_t delayMs;
    Color color;
};

// Default colour shared by many rows. The same value {0, 0, 240} is what defaultAnimationColor
// returns for values that have no descriptor.
constexpr Color kBlue{0, 0, 240};

// The catalogue in row order.
const std::array<ExpectedRow, 28> kExpectedRows = {{
    {"NONE", 0, 1, 65535, {0, 0, 0}},
    {"Fill", 0, 1, 20000, kBlue},
    {"Blink", 0, 2, 1000, kBlue},
    {"Breathe", 0, 512, 5, kBlue},
    {"RainbowRoll", 0, 256, 10, kBlue},
    {"SineRoll", 0, 60, 5, kBlue},
    {"Chase", 1, 5, 25, kBlue},
    {"FadeIn", 0, 256, 5, kBlue},
    {"FadeOut", 0, 256, 5, kBlue},
    {"RainbowCycle", 0, 256, 10, kBlue},
    {"AlternateBreathe", 0, 1024, 10, kBlue},
    {"GrowingBreathe", 0, 256, 10, kBlue},
    {"Comet", 1, 1, 75, {138, 43, 226}},
    {"Sparkle", 0, 100, 150, {255, 255, 255}},
    {"Fire", 0, 256, 40, {255, 35, 0}},
    {"Scanner", 1, 2, 60, {255, 0, 0}},
    {"TheaterChase", 0, 3, 150, {255, 0, 255}},
    {"Twinkle", 0, 256, 20, {255, 255, 0}},
    {"Meteor", 1, 1, 30, kBlue},
    {"Wave", 0, 360, 10, {0, 100, 255}},
    {"Pulse", 0, 256, 8, {255, 20, 147}},
    {"Larson", 1, 2, 20, kBlue},
    {"Ripple", 0, 360, 75, {0, 206, 209}},
    {"Confetti", 0, 200, 30, {255, 215, 0}},
    {"Lava", 0, 360, 50, {255, 80, 0}},
    {"Plasma", 0, 360, 20, {75, 0, 130}},
    {"Heartbeat", 0, 60, 30, {255, 0, 0}},
    {"Stripes", 0, 200, 30, kBlue},
}};

TEST(AnimationCatalogue, EveryRowHoldsItsNameDefaultsAndStepParameters) {
    // Asserting the size first stops the loop from indexing past the descriptor table if the two
    // tables ever differ in length.
    ASSERT_EQ(anim::animationDescriptors.size(), kExpectedRows.size());
    for (std::size_t row = 0; row < kExpectedRows.size(); ++row) {
        const ExpectedRow& want = kExpectedRows[row];
        const anim::AnimationDescriptor& got = anim::animationDescriptors[row];
        // Tags every failure inside this iteration with the row index and expected name, so a
        // mismatch points at its row.
        SCOPED_TRACE("row " + std::to_string(row) + " " + want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.stateMode, want.stateMode);
        EXPECT_EQ(got.stateCount, want.stateCount);
        EXPECT_EQ(got.delayMs, want.delayMs);
        EXPECT_EQ(got.color, want.color);
        // The renderer itself is only checked for being present here; the frames it draws are
        // pinned in the renderer tests.
        EXPECT_TRUE(static_cast<bool>(got.render));
    }
}

TEST(AnimationNames, HoldExactlyTheTwentySixNamedValuesInOrder) {
    // There are 28 rows but only 26 names: row 0 ("NONE") and row 27 ("Stripes") have no named
    // value. The loop expects the entries in ascending value order, from 1 with no gaps.
    ASSERT_EQ(halyx::led::animationNames.size(), 26U);
    std::uint16_t expectedValue = 1;
    for (const auto& [value, name] : halyx::led::animationNames) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(static_cast<std::uint16_t>(value), expectedValue);
        // Rows 1 to 26 carry the names of values 1 to 26.
        EXPECT_EQ(name, kExpectedRows[expectedValue].name);
        ++expectedValue;
    }
    // Looking up by key checks the mapping itself, not just the order in which entries are
    // iterated.
    EXPECT_EQ(halyx::led::animationNames.at(Animation::Fill), "Fill");
    EXPECT_EQ(halyx::led::animationNames.at(Animation::Heartbeat), "Heartbeat");
}

TEST(AnimationNames, NameOfAValueFallsBackToNone) {
    EXPECT_EQ(halyx::led::AnimationName(Animation::Fill), "Fill");
    EXPECT_EQ(halyx::led::AnimationName(Animation::Heartbeat), "Heartbeat");
    // Value 0 and any value from 27 upward, up to 65535, fall back to "None". That spelling
    // differs in case from row 0's "NONE".
    for (std::uint16_t value : {0, 27, 1000, 65535}) {
        EXPECT_EQ(halyx::led::AnimationName(static_cast<Animation>(value)), "None") << value;
    }
}

TEST(AnimationLookups, FindEveryNamedAnimationByItsName) {
    for (std::uint16_t value = 1; value <= 26; ++value) {
        // For each named value v, the lookup must return the address of table row v, so values 1
        // to 26 double as row indices.
        const auto* row = anim::findAnimationDescriptor(static_cast<Animation>(value));
        ASSERT_NE(row, nullptr) << value;
        EXPECT_EQ(row, &anim::animationDescriptors[value]) << value;
        EXPECT_EQ(anim::defaultAnimationDelay(static_cast<Animation>(value)).count(),
                  kExpectedRows[value].delayMs);
        EXPECT_EQ(anim::defaultAnimationColor(static_cast<Animation>(value)),
                  kExpectedRows[value].color);
    }
}

// These literals repeat a few entries of kExpectedRows independently, so an error copied into both
// tables would still show here.
TEST(AnimationLookups, KnownDefaults) {
    EXPECT_EQ(anim::defaultAnimationDelay(Animation::Fill).count(), 20000);
    EXPECT_EQ(anim::defaultAnimationDelay(Animation::Breathe).count(), 5);
    EXPECT_EQ(anim::defaultAnimationDelay(Animation::Heartbeat).count(), 30);
    EXPECT_EQ(anim::defaultAnimationColor(Animation::Comet), (Color{138, 43, 226}));
    EXPECT_EQ(anim::defaultAnimationColor(Animation::Fill), (Color{0, 0, 240}));
}

// Values without a name get the fallbacks, not the "NONE" or "Stripes" rows
// that sit at table positions 0 and 27.
TEST(AnimationLookups, UnnamedValuesGetFallbacks) {
    // Values 0 and 27 are real table positions, yet lookup by value still yields nullptr. The
    // delay falls back to 250 ms and the colour to {0, 0, 240}.
    for (std::uint16_t value : {0, 27, 1000}) {
        SCOPED_TRACE(value);
        const auto animation = static_cast<Animation>(value);
        EXPECT_EQ(anim::findAnimationDescriptor(animation), nullptr);
        EXPECT_EQ(anim::defaultAnimationDelay(animation).count(), 250);
        EXPECT_EQ(anim::defaultAnimationColor(animation), (Color{0, 0, 240}));
    }
}

TEST(AnimationLookups, FillRowFillsTheStrip) {
    const auto* row = anim::findAnimationDescriptor(Animation::Fill);
    ASSERT_NE(row, nullptr);
    // Starting every LED at {1, 2, 3} makes any LED the renderer skipped visible after the call.
    std::vector<Color> leds(4, Color{1, 2, 3});
    EXPECT_TRUE(row->render(leds.data(), Color{9, 8, 7}, 0, 4));
    EXPECT_EQ(leds, std::vector<Color>(4, Color{9, 8, 7}));
}

TEST(AnimationLookups, ByNameIsExactAndCaseSensitive) {
    // Unlike lookup by value, lookup by name does reach rows 0 and 27. Matching is exact: a case
    // difference, a prefix or an empty name gives nullptr.
    EXPECT_EQ(anim::findAnimationDescriptorByName("NONE"), &anim::animationDescriptors[0]);
    EXPECT_EQ(anim::findAnimationDescriptorByName("Stripes"), &anim::animationDescriptors[27]);
    EXPECT_EQ(anim::findAnimationDescriptorByName("None"), nullptr);
    EXPECT_EQ(anim::findAnimationDescriptorByName("fill"), nullptr);
    EXPECT_EQ(anim::findAnimationDescriptorByName("Fil"), nullptr);
    EXPECT_EQ(anim::findAnimationDescriptorByName(""), nullptr);
}

TEST(AnimationPublicEntry, ListsAndFindsTheCatalogue) {
    // ListAnimations yields all 28 rows, NONE and Stripes included, in table order.
    const auto all = halyx::led::ListAnimations();
    ASSERT_EQ(all.size(), kExpectedRows.size());
    for (std::size_t row = 0; row < all.size(); ++row) {
        EXPECT_EQ(all[row].name, kExpectedRows[row].name);
        EXPECT_EQ(all[row].delayMs, kExpectedRows[row].delayMs);
        EXPECT_EQ(all[row].color, kExpectedRows[row].color);
        EXPECT_EQ(all[row].stateCount, kExpectedRows[row].stateCount);
    }
    // FindAnimation reports a miss as an empty optional. Like the internal lookup by name, it is
    // case-sensitive.
    const auto comet = halyx::led::FindAnimation("Comet");
    ASSERT_TRUE(comet.has_value());
    EXPECT_EQ(comet->delayMs, 75);
    EXPECT_FALSE(halyx::led::FindAnimation("comet").has_value());
}

TEST(AnimationPublicEntry, RendersByNameAndRejectsWhatItCannotRender) {
    std::vector<halyx::led::Rgb> leds(6, {1, 1, 1});
    // Stripes at an odd step on 6 LEDs leaves the first three black and lights the last three with
    // the given colour.
    EXPECT_TRUE(halyx::led::RenderAnimation("Stripes", 1, leds, {10, 20, 30}));
    const std::vector<halyx::led::Rgb> stripes = {{0, 0, 0},    {0, 0, 0},    {0, 0, 0},
                                                  {10, 20, 30}, {10, 20, 30}, {10, 20, 30}};
    EXPECT_EQ(leds, stripes);

    // Both failing calls must leave the strip as it was: an unknown name, and Blink at step 2,
    // where Blink returns false because only steps 0 and 1 are on and off frames.
    EXPECT_FALSE(halyx::led::RenderAnimation("NoSuchAnimation", 0, leds, {10, 20, 30}));
    EXPECT_FALSE(halyx::led::RenderAnimation("Blink", 2, leds, {10, 20, 30}));
    EXPECT_EQ(leds, stripes);

    // The renderers count LEDs in 16 bits: a longer strip is refused, not cut.
    std::vector<halyx::led::Rgb> tooLong(65536, {1, 1, 1});
    // 65536 LEDs is one more than a 16-bit count can hold. The call must report false and leave
    // the buffer untouched.
    EXPECT_FALSE(halyx::led::RenderAnimation("Fill", 0, tooLong, {10, 20, 30}));
    EXPECT_EQ(tooLong.back(), (halyx::led::Rgb{1, 1, 1}));
}

}  // namespace
