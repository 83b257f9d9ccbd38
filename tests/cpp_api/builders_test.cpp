// Animation, image sequence and matrix text builders: catalogue defaults,
// target choice, the executed state and its exception texts, value
// conversions, and the exact command each one sends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cpp_api/cpp_api_test_util.h"

namespace halyx::test {
namespace {

using device::AnimationBuilder;
using device::BaseTessaronVariant;
using device::ImageSequenceBuilder;
using device::MatrixTextBuilder;
using led::Animation;

constexpr const char* kExecuted = "Builder has already been executed";
constexpr const char* kNoTarget = "Must call ForZone() or ForGroup() before executing";

// Runs `f` and returns the runtime_error text it throws ("" if none).
std::string ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

bool SameColor(halyx_color a, halyx_color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A facade that never had a handle.
class Unbound : public ::testing::Test {
protected:
    BaseTessaronVariant facade_;
};

TEST_F(Unbound, AnimationDefaultsComeFromTheCatalogue) {
    // Every named animation starts with its catalogue row's delay and colour.
    for (const auto& [animation, name] : led::animationNames) {
        const auto info = led::FindAnimation(name);
        ASSERT_TRUE(info.has_value()) << name;
        const AnimationBuilder builder = facade_.SetAnimation(animation);
        EXPECT_EQ(builder.GetAnimation(), animation);
        EXPECT_EQ(builder.GetDelayMs(), info->delayMs) << name;
        EXPECT_TRUE(SameColor(builder.GetColor(), {info->color.r, info->color.g, info->color.b})) << name;
        EXPECT_FALSE(builder.IsReversed());
        EXPECT_FALSE(builder.IsOneShot());
    }

    struct Case {
        uint16_t value;
        std::chrono::milliseconds delay;
        halyx_color color;
    };
    const std::vector<Case> cases = {
        {1, std::chrono::milliseconds(20000), {0, 0, 240}},   // Fill
        {12, std::chrono::milliseconds(75), {138, 43, 226}},  // Comet
        {3, std::chrono::milliseconds(5), {0, 0, 240}},       // Breathe
        {26, std::chrono::milliseconds(30), {255, 0, 0}},     // Heartbeat
        // Values without a name: not the "NONE" or "Stripes" rows.
        {0, std::chrono::milliseconds(250), {0, 0, 240}},
        {27, std::chrono::milliseconds(250), {0, 0, 240}},
        {1000, std::chrono::milliseconds(250), {0, 0, 240}},
    };
    for (const Case& c : cases) {
        const auto animation = static_cast<Animation>(c.value);
        EXPECT_EQ(AnimationBuilder::defaultDelay(animation), c.delay) << c.value;
        const AnimationBuilder builder(facade_, animation);
        EXPECT_EQ(builder.GetDelayMs(), static_cast<uint32_t>(c.delay.count())) << c.value;
        EXPECT_TRUE(SameColor(AnimationBuilder::defaultColor(animation), c.color)) << c.value;
        EXPECT_TRUE(SameColor(builder.GetColor(), c.color)) << c.value;
    }
}

TEST_F(Unbound, OtherBuildersStartWithTheirFixedDefaults) {
    const ImageSequenceBuilder image = facade_.SetImageSequence("logo");
    EXPECT_EQ(image.GetSequenceId(), "logo");
    EXPECT_TRUE(SameColor(image.GetColor(), {255, 255, 255}));
    EXPECT_TRUE(image.GetSetColor());
    EXPECT_FALSE(image.IsOneShot());

    const MatrixTextBuilder text = facade_.SetText("Hello");
    EXPECT_EQ(text.GetText(), "Hello");
    EXPECT_TRUE(SameColor(text.GetColor(), {255, 255, 255}));
    EXPECT_TRUE(SameColor(text.GetBgColor(), {0, 0, 0}));
    EXPECT_EQ(text.GetDelayMs(), 50u);
    EXPECT_EQ(text.GetDirection(), 0);
    EXPECT_EQ(text.GetFont(), 0);
    EXPECT_EQ(text.GetAlign(), 0);
    EXPECT_EQ(text.GetFlagBits(), 0x01);
    EXPECT_EQ(text.GetYOffset(), 0);
    EXPECT_FALSE(text.GetZoneId().has_value());
    EXPECT_FALSE(text.GetGroupId().has_value());
}

TEST_F(Unbound, ZoneAndGroupExcludeEachOther) {
    AnimationBuilder builder = facade_.SetAnimation(Animation::Fill);
    builder.ForZone("desk").ForGroup("all");
    EXPECT_FALSE(builder.GetZoneId().has_value());
    EXPECT_EQ(builder.GetGroupId(), "all");
    builder.ForGroup("all").ForZone("desk");
    EXPECT_EQ(builder.GetZoneId(), "desk");
    EXPECT_FALSE(builder.GetGroupId().has_value());

    // Views without a terminating zero are copied as they are.
    const std::string text = "deskXYZ";
    builder.ForZone(std::string_view(text).substr(0, 4));
    EXPECT_EQ(builder.GetZoneId(), "desk");
}

TEST_F(Unbound, ExecutingWithoutATargetThrowsAndLeavesTheBuilderOpen) {
    AnimationBuilder animation = facade_.SetAnimation(Animation::Comet);
    EXPECT_EQ(ThrownText([&] { animation.execute(); }), kNoTarget);
    EXPECT_FALSE(animation.isExecuted());
    // Through RunOnce the flag is stored before the throw.
    EXPECT_EQ(ThrownText([&] { animation.RunOnce(true); }), kNoTarget);
    EXPECT_TRUE(animation.IsOneShot());
    EXPECT_FALSE(animation.isExecuted());

    ImageSequenceBuilder image = facade_.SetImageSequence("s");
    EXPECT_EQ(ThrownText([&] { image.execute(); }), kNoTarget);
    MatrixTextBuilder text = facade_.SetText("t");
    EXPECT_EQ(ThrownText([&] { text.RunOnce(false); }), kNoTarget);
    EXPECT_FALSE(text.isExecuted());

    // Still open: a target can be chosen and it runs (silently, no handle).
    animation.ForZone("z").execute();
    EXPECT_TRUE(animation.isExecuted());
}

TEST_F(Unbound, AnExecutedBuilderRefusesEveryChangeAndStaysUnchanged) {
    AnimationBuilder animation = facade_.SetAnimation(Animation::Fire);
    animation.ForZone("z").WithColor({1, 2, 3}).WithDelay(7u).execute();
    ASSERT_TRUE(animation.isExecuted());
    const std::vector<std::pair<const char*, std::function<void()>>> animationCalls = {
        {"ForZone", [&] { animation.ForZone("other"); }},
        {"ForGroup", [&] { animation.ForGroup("g"); }},
        {"RunOnce", [&] { animation.RunOnce(true); }},
        {"WithColor", [&] { animation.WithColor({9, 9, 9}); }},
        {"WithDelay(ms)", [&] { animation.WithDelay(9u); }},
        {"WithDelay(duration)", [&] { animation.WithDelay(std::chrono::milliseconds(9)); }},
        {"Reverse", [&] { animation.Reverse(true); }},
    };
    for (const auto& [name, call] : animationCalls) EXPECT_EQ(ThrownText(call), kExecuted) << name;
    EXPECT_EQ(animation.GetZoneId(), "z");
    EXPECT_FALSE(animation.GetGroupId().has_value());
    EXPECT_TRUE(SameColor(animation.GetColor(), {1, 2, 3}));
    EXPECT_EQ(animation.GetDelayMs(), 7u);
    EXPECT_FALSE(animation.IsReversed());
    EXPECT_FALSE(animation.IsOneShot());
    EXPECT_NO_THROW(animation.execute());  // a second run is quiet

    ImageSequenceBuilder image = facade_.SetImageSequence("s");
    image.ForGroup("g").RunOnce(true);
    ASSERT_TRUE(image.isExecuted());
    const std::vector<std::pair<const char*, std::function<void()>>> imageCalls = {
        {"ForZone", [&] { image.ForZone("z"); }},
        {"RunOnce", [&] { image.RunOnce(false); }},
        {"WithColor", [&] { image.WithColor({0, 0, 0}); }},
        {"SetColor", [&] { image.SetColor(false); }},
    };
    for (const auto& [name, call] : imageCalls) EXPECT_EQ(ThrownText(call), kExecuted) << name;
    EXPECT_TRUE(image.IsOneShot());
    EXPECT_TRUE(image.GetSetColor());

    MatrixTextBuilder text = facade_.SetText("t");
    text.ForZone("m").execute();
    const std::vector<std::pair<const char*, std::function<void()>>> textCalls = {
        {"ForGroup", [&] { text.ForGroup("g"); }},
        {"WithColor", [&] { text.WithColor({0, 0, 0}); }},
        {"WithBackgroundColor", [&] { text.WithBackgroundColor({1, 1, 1}); }},
        {"WithDelay", [&] { text.WithDelay(1u); }},
        {"WithDirection", [&] { text.WithDirection(1); }},
        {"WithFont", [&] { text.WithFont(1); }},
        {"WithAlign", [&] { text.WithAlign(1); }},
        {"WithYOffset", [&] { text.WithYOffset(1); }},
        {"SmoothScroll", [&] { text.SmoothScroll(false); }},
        {"ShowBackground", [&] { text.ShowBackground(true); }},
        {"PingPong", [&] { text.PingPong(true); }},
        {"NoScroll", [&] { text.NoScroll(true); }},
    };
    for (const auto& [name, call] : textCalls) EXPECT_EQ(ThrownText(call), kExecuted) << name;
    EXPECT_EQ(text.GetFlagBits(), 0x01);
    EXPECT_EQ(text.GetDirection(), 0);
}

TEST_F(Unbound, DelaysKeepTheirLowThirtyTwoBits) {
    const auto big = std::chrono::milliseconds((int64_t{1} << 32) + 5);
    AnimationBuilder animation = facade_.SetAnimation(Animation::Fill);
    EXPECT_EQ(animation.WithDelay(big).GetDelayMs(), 5u);
    EXPECT_EQ(animation.WithDelay(uint32_t{0xFFFFFFFF}).GetDelayMs(), 0xFFFFFFFFu);
    MatrixTextBuilder text = facade_.SetText("t");
    EXPECT_EQ(text.WithDelay(big).GetDelayMs(), 5u);
}

TEST_F(Unbound, VerticalOffsetKeepsTheLowByteAsSigned) {
    const std::vector<std::pair<int, int8_t>> cases = {
        {-3, -3}, {0, 0}, {127, 127}, {128, -128}, {255, -1}, {256, 0}, {300, 44}, {-129, 127},
    };
    MatrixTextBuilder text = facade_.SetText("t");
    for (const auto& [in, out] : cases) EXPECT_EQ(text.WithYOffset(in).GetYOffset(), out) << in;
}

TEST_F(Unbound, EachFlagSetterChangesOnlyItsOwnBit) {
    using Setter = MatrixTextBuilder& (MatrixTextBuilder::*)(bool);
    const std::vector<std::pair<Setter, uint8_t>> setters = {
        {&MatrixTextBuilder::SmoothScroll, 0x01},
        {&MatrixTextBuilder::ShowBackground, 0x02},
        {&MatrixTextBuilder::PingPong, 0x04},
        {&MatrixTextBuilder::NoScroll, 0x08},
    };
    for (const auto& [setter, mask] : setters) {
        MatrixTextBuilder text = facade_.SetText("t");
        // From all other bits set, and from none.
        for (const auto& other : {&MatrixTextBuilder::SmoothScroll, &MatrixTextBuilder::ShowBackground,
                                  &MatrixTextBuilder::PingPong, &MatrixTextBuilder::NoScroll}) {
            (text.*other)(true);
        }
        (text.*setter)(false);
        EXPECT_EQ(text.GetFlagBits(), 0x0F & ~mask);
        (text.*setter)(true);
        EXPECT_EQ(text.GetFlagBits(), 0x0F);
        for (const auto& other : {&MatrixTextBuilder::SmoothScroll, &MatrixTextBuilder::ShowBackground,
                                  &MatrixTextBuilder::PingPong, &MatrixTextBuilder::NoScroll}) {
            (text.*other)(false);
        }
        (text.*setter)(true);
        EXPECT_EQ(text.GetFlagBits(), mask);
    }

    MatrixTextBuilder text = facade_.SetText("t");
    text.SmoothScroll(false).NoScroll(true);
    EXPECT_EQ(text.GetFlagBits(), 0x08);
    const halyx_matrix_text_flags flags = text.GetFlags();
    EXPECT_EQ(flags.smoothScroll, 0);
    EXPECT_EQ(flags.showBackground, 0);
    EXPECT_EQ(flags.pingPong, 0);
    EXPECT_EQ(flags.noScroll, 1);
}

TEST_F(Unbound, ABuilderWithoutAHandleRunsQuietly) {
    AnimationBuilder animation = facade_.SetAnimation(Animation::Comet);
    EXPECT_NO_THROW(animation.ForZone("z").RunOnce(true));
    EXPECT_TRUE(animation.isExecuted());
    MatrixTextBuilder text = facade_.SetText("t");
    EXPECT_NO_THROW(text.ForGroup("g").execute());
    EXPECT_TRUE(text.isExecuted());
}

// Builders on a connected device: the bytes each sends.
class BuilderCommands : public ConnectedFacade {};

TEST_F(BuilderCommands, EachBuilderSendsItsCommandForZoneAndGroup) {
    const std::string text24(24, 'x');
    struct Case {
        const char* name;
        std::function<void(device::Tessaron&)> run;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        // Defaults of Comet: (138, 43, 226), 75 ms; a delay of 2^32 + 5 travels as 5.
        {"animation zone defaults",
         [](device::Tessaron& d) { d.SetAnimation(Animation::Comet).ForZone("desk").execute(); },
         Cat({{0x01, 0x00}, Id("desk"), Id("Comet"), {75, 0}, {138, 43, 226}, {0x00}})},
        {"animation group",
         [](device::Tessaron& d) {
             d.SetAnimation(Animation::Fire)
                 .ForGroup("all")
                 .WithColor({1, 2, 3})
                 .WithDelay(std::chrono::milliseconds((int64_t{1} << 32) + 5))
                 .Reverse(true)
                 .RunOnce(true);
         },
         Cat({{0x01, 0x01}, Id("all"), Id("Fire"), {5, 0}, {1, 2, 3}, {0x03}})},
        {"image zone",
         [](device::Tessaron& d) { d.SetImageSequence("logo").ForZone("m").WithColor({4, 5, 6}).execute(); },
         Cat({{0x01, 0x06}, Id("m"), Id("logo"), {4, 5, 6}, {0x01}})},
        {"image group",
         [](device::Tessaron& d) { d.SetImageSequence("logo").ForGroup("g").SetColor(false).RunOnce(true); },
         Cat({{0x01, 0x07}, Id("g"), Id("logo"), {255, 255, 255}, {0x02}})},
        {"text zone defaults", [](device::Tessaron& d) { d.SetText("Hi").ForZone("m").execute(); },
         [] {
             Bytes text = {'H', 'i'};
             text.resize(24, 0);
             return Cat({{0x01, 0x08}, Id("m"), {0x00}, {255, 255, 255}, {0x00}, text, {2}, {50, 0},
                         {0, 0, 0}, {0x00, 0x00, 0x01, 0x00}});
         }()},
        {"text group",
         [&](device::Tessaron& d) {
             d.SetText(text24)
                 .ForGroup("g")
                 .WithColor({7, 8, 9})
                 .WithBackgroundColor({10, 11, 12})
                 .WithDelay(300u)
                 .WithDirection(HALYX_MATRIX_TEXT_SCROLL_UP)
                 .WithFont(3)
                 .WithAlign(HALYX_MATRIX_TEXT_ALIGN_RIGHT)
                 .WithYOffset(-3)
                 .SmoothScroll(false)
                 .PingPong(true)
                 .ShowBackground(true)
                 .RunOnce(true);
         },
         Cat({{0x01, 0x09}, Id("g"), {0x01}, {7, 8, 9}, {0x02}, Bytes(text24.begin(), text24.end()), {24},
              {0x2C, 0x01}, {10, 11, 12}, {0x03, 0x02, 0x06, 0xFD}})},
    };
    for (const Case& c : cases) {
        c.run(*device_);
        EXPECT_EQ(Hex(NextCommand()), Hex(c.expected)) << c.name;
    }
}

TEST_F(BuilderCommands, ABuilderSendsOnceAndACopySendsAgain) {
    AnimationBuilder builder = device_->SetAnimation(Animation::Fill);
    builder.ForZone("z");
    AnimationBuilder copy = builder;  // open, so it runs on its own
    builder.execute();
    builder.execute();
    const Bytes expected = Cat({{0x01, 0x00}, Id("z"), Id("Fill"), {0x20, 0x4E}, {0, 0, 240}, {0x00}});
    EXPECT_EQ(Hex(NextCommand()), Hex(expected));
    ExpectNothingSentBeforeMarker();

    AnimationBuilder executedCopy = builder;
    EXPECT_TRUE(executedCopy.isExecuted());
    executedCopy.execute();
    ExpectNothingSentBeforeMarker();

    copy.execute();
    EXPECT_EQ(Hex(NextCommand()), Hex(expected));
}

TEST_F(BuilderCommands, DroppingABuilderSendsNothingAndCFailuresStaySilent) {
    { auto unused = device_->SetAnimation(Animation::Fill).ForZone("z").WithColor({1, 1, 1}); }
    // A text over 24 bytes is refused by the C interface: the builder still
    // becomes executed and nothing is sent.
    MatrixTextBuilder text = device_->SetText(std::string(25, 'y'));
    EXPECT_NO_THROW(text.ForZone("m").execute());
    EXPECT_TRUE(text.isExecuted());
    ExpectNothingSentBeforeMarker();
}

}  // namespace
}  // namespace halyx::test
