// Zone state of the virtual device: identifier resolution, groups, direct
// buffer reconstruction, animation timing and matrix layout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "halyx/name_id.hpp"
#include "sim_device.h"
#include "zone_state.h"

namespace halyx::sim {
namespace {

// Parses the default configuration text with CheckConfig, which returns an empty string on success
// and fills `parsed`. A parse failure is only recorded by EXPECT_EQ, and the fixture then gets a
// default configuration, so later assertions fail with messages instead of crashing.
config::HalyxConfiguration SampleConfig() {
    std::optional<config::HalyxConfiguration> parsed;
    const std::string problem = CheckConfig(std::string(DefaultConfigText()), parsed);
    EXPECT_EQ(problem, "");
    return parsed.value_or(config::HalyxConfiguration{});
}

// Builds a commandType 1 command whose command byte is the LedKind value. The group flag is set
// for odd kind values, except SetDirectBuffer, which always targets a zone. The target travels
// only as its NameId value, which is why unknown names show up in logs as hex identifiers.
DecodedCommand Led(LedKind kind, std::string_view target, CommandArgs args) {
    DecodedCommand c;
    c.commandType = 1;
    c.command = static_cast<uint8_t>(kind);
    c.group = kind != LedKind::SetDirectBuffer && (static_cast<uint8_t>(kind) & 1) != 0;
    c.targetId = NameId(target);
    c.args = std::move(args);
    return c;
}

// Linear search by zone id. It throws instead of returning a dangling reference, so a missing zone
// fails the test with its name.
const Zone& Find(const ZoneStore& store, std::string_view id) {
    for (const Zone& z : store.Zones()) {
        if (z.info.id == id) return z;
    }
    throw std::runtime_error("no zone " + std::string(id));
}

class SimZoneStore : public ::testing::Test {
protected:
    // Every test gets a fresh store built from the sample configuration. t0 is taken once, so all
    // Apply, Views and ToJson calls in a test share one time base.
    SimZoneStore() : store(SampleConfig()) {}
    ZoneStore store;
    Clock::time_point t0 = Clock::now();
};

TEST_F(SimZoneStore, ZonesComeFromTheConfiguration) {
    ASSERT_EQ(store.Zones().size(), 3u);
    const Zone& matrix = Find(store, "matrix");
    EXPECT_TRUE(matrix.info.matrix);
    EXPECT_EQ(matrix.info.ledCount, 256u);
    EXPECT_EQ(matrix.info.orientation, internal::Configuration::kOrientationZigzag);
    EXPECT_EQ(Find(store, "desk").info.ledCount, 60u);
    // Two groups come from the default configuration. The "workspace" group used below holds desk
    // and shelf but not matrix.
    EXPECT_EQ(store.GroupCount(), 2u);
}

TEST_F(SimZoneStore, ColourOnAZoneAndOnAGroup) {
    ApplyOutcome o = store.Apply(Led(LedKind::SetColor, "desk", ColorArgs{{255, 0, 16}}), t0);
    EXPECT_TRUE(o.changed);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.logLine, "CMD SetColor zone=desk color=255,0,16");
    EXPECT_EQ(Find(store, "desk").mode, ZoneMode::Color);
    EXPECT_EQ(Find(store, "shelf").mode, ZoneMode::Off);

    // A group command fans out to each member zone and lists the members in its log line. The
    // non-member matrix stays Off.
    o = store.Apply(Led(LedKind::SetGroupColor, "workspace", ColorArgs{{1, 2, 3}}), t0);
    EXPECT_EQ(o.logLine, "CMD SetGroupColor group=workspace zones=desk,shelf color=1,2,3");
    EXPECT_EQ(Find(store, "shelf").color, (Rgb{1, 2, 3}));
    EXPECT_EQ(Find(store, "desk").color, (Rgb{1, 2, 3}));
    EXPECT_EQ(Find(store, "matrix").mode, ZoneMode::Off);

    // Views renders every LED of each zone at the given time. A solid colour must give all 60
    // shelf LEDs the same value.
    const auto views = store.Views(t0);
    for (const ZoneView& v : views) {
        if (v.info.id != "shelf") continue;
        ASSERT_EQ(v.leds.size(), 60u);
        for (const Rgb& c : v.leds) EXPECT_EQ(c, (Rgb{1, 2, 3}));
    }
}

TEST_F(SimZoneStore, UnknownNamesAreErrorsAndChangeNothing) {
    struct Case {
        DecodedCommand command;
        uint8_t errorType;
        const char* logPart;
    };
    // The sequence case expects error type 7, while the other unresolved names expect type 2. Each
    // log must carry the hex identifier of the unresolved name.
    const std::vector<Case> cases = {
        {Led(LedKind::SetColor, "porch", ColorArgs{{9, 9, 9}}), 2, "zone=0x"},
        {Led(LedKind::SetGroupColor, "garden", ColorArgs{{9, 9, 9}}), 2, "group=0x"},
        {Led(LedKind::SetAnimation, "desk", AnimationArgs{NameId("Sparkly"), 10, {}, 0}), 2, "animation=0x"},
        {Led(LedKind::SetAnimationSequence, "desk", SequenceArgs{NameId("morning")}), 7, "sequence=0x"},
        {Led(LedKind::SetImageSequence, "matrix", ImageArgs{NameId("nope"), {}, 0}), 2, "image=0x"},
    };
    for (const Case& c : cases) {
        const ApplyOutcome o = store.Apply(c.command, t0);
        EXPECT_FALSE(o.changed) << o.logLine;
        ASSERT_EQ(o.errors.size(), 1u) << o.logLine;
        EXPECT_EQ(o.errors[0].errorType, c.errorType) << o.logLine;
        // Error messages must fit in 17 bytes, whatever the name.
        EXPECT_LE(o.errors[0].message.size(), 17u);
        EXPECT_NE(o.logLine.find(c.logPart), std::string::npos) << o.logLine;
        EXPECT_NE(o.logLine.find(" error="), std::string::npos) << o.logLine;
    }
    // A failed command must not leave any zone out of its initial Off mode.
    for (const Zone& z : store.Zones()) EXPECT_EQ(z.mode, ZoneMode::Off) << z.info.id;
}

TEST_F(SimZoneStore, DirectFramesAreRebuiltFromFullAndDeltaFrames) {
    // Zone "desk": 60 LEDs, 180 bytes (a multiple of 4, so no padding).
    std::vector<uint8_t> first(180), second(180);
    for (std::size_t i = 0; i < 180; ++i) {
        first[i] = static_cast<uint8_t>(i);
        second[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::vector<uint8_t> delta(180);
    // A delta frame is the XOR of the previous and the new frame, so the store rebuilds second as
    // first ^ delta. For byte 1: first=1, second=8, delta=9, and 1^9 gives 8.
    for (std::size_t i = 0; i < 180; ++i) delta[i] = first[i] ^ second[i];

    store.Apply(Led(LedKind::SetDirectBuffer, "desk", DirectBufferArgs{false, 0, first}), t0);
    // Flag 0x80 goes with the delta frame; the first frame is sent full.
    ApplyOutcome o = store.Apply(Led(LedKind::SetDirectBuffer, "desk", DirectBufferArgs{true, 0x80, delta}), t0);
    EXPECT_EQ(o.logLine, "CMD SetDirectBuffer zone=desk bytes=180 delta=1");
    const Zone& desk = Find(store, "desk");
    EXPECT_EQ(desk.direct.frame, second);
    EXPECT_EQ(desk.direct.fullFrames, 1u);
    EXPECT_EQ(desk.direct.deltaFrames, 1u);

    // An unchanged frame travels as all-zero delta and keeps the picture.
    store.Apply(Led(LedKind::SetDirectBuffer, "desk", DirectBufferArgs{true, 0x80, std::vector<uint8_t>(180, 0)}), t0);
    EXPECT_EQ(Find(store, "desk").direct.frame, second);

    // ToJson lists desk first and dumps the frame as hex, two characters per byte, so 180 bytes
    // give 360 characters. deltaFrames reaches 2 because the all-zero delta also counted.
    const nlohmann::json zones = store.ToJson(t0);
    const nlohmann::json& dumped = zones[0];
    ASSERT_EQ(dumped["id"], "desk");
    EXPECT_EQ(dumped["mode"], "direct");
    EXPECT_EQ(dumped["direct"]["deltaFrames"], 2);
    const std::string hex = dumped["frame"];
    ASSERT_EQ(hex.size(), 360u);
    EXPECT_EQ(hex.substr(0, 6), "01080f");  // second[0..2] = 1, 8, 15
}

TEST_F(SimZoneStore, ResetTurnsEveryZoneOff) {
    store.Apply(Led(LedKind::SetGroupColor, "everything", ColorArgs{{5, 5, 5}}), t0);
    // Reset clears both the mode and the per-zone command counter.
    store.Reset();
    for (const Zone& z : store.Zones()) {
        EXPECT_EQ(z.mode, ZoneMode::Off);
        EXPECT_EQ(z.commands, 0u);
    }
}

TEST_F(SimZoneStore, AnimationsRenderAtTheirDelay) {
    // Chase on desk (60 LEDs) with 10 ms frames: after 70 ms the step is 7
    // and LEDs 2 to 6 are lit.
    store.Apply(Led(LedKind::SetAnimation, "desk", AnimationArgs{NameId("Chase"), 10, {9, 8, 7}, 0}), t0);
    // With 10 ms frames, 75 ms gives floor(75/10) = 7 steps. The lit LEDs are the five positions
    // ending one before the step index.
    const auto views = store.Views(t0 + std::chrono::milliseconds(75));
    // views[0] is desk because views follow the configuration's zone order.
    const ZoneView& desk = views[0];
    ASSERT_EQ(desk.info.id, "desk");
    for (uint32_t i = 0; i < 60; ++i) {
        const Rgb expected = (i >= 2 && i <= 6) ? Rgb{9, 8, 7} : Rgb{};
        EXPECT_EQ(desk.leds[i], expected) << i;
    }
    const nlohmann::json zones = store.ToJson(t0 + std::chrono::milliseconds(75));
    EXPECT_EQ(zones[0]["animation"]["name"], "Chase");
    EXPECT_EQ(zones[0]["animation"]["step"], 7);
}

TEST(SimAnimationTiming, CyclesAndOneShot) {
    // Breathe: 512 steps; a delay of 0 means the catalogue's 5 ms.
    EXPECT_EQ(AnimationCycle("Breathe", 60), 512u);
    EXPECT_EQ(EffectiveDelay("Breathe", 0), 5);
    // At 5 × 513 ms with the 5 ms default delay, 513 frames have passed. 513 mod 512 wraps the
    // step to 1.
    EXPECT_EQ(TimingAt("Breathe", 0, false, 60, 5 * 513).step, 1);
    // Chase walks along the strip: strip length plus its five lit LEDs.
    EXPECT_EQ(AnimationCycle("Chase", 60), 65u);
    // One-shot stops on the last step of its cycle.
    const AnimationTiming done = TimingAt("Blink", 100, true, 10, 1000);
    EXPECT_TRUE(done.finished);
    EXPECT_EQ(done.step, 1);
    const AnimationTiming running = TimingAt("Blink", 100, true, 10, 150);
    EXPECT_FALSE(running.finished);
    EXPECT_EQ(running.step, 1);
    // An unknown name has a one-step cycle and the fallback delay.
    EXPECT_EQ(AnimationCycle("None", 10), 1u);
    EXPECT_EQ(EffectiveDelay("None", 0), 250);
    // Larson runs back and forth over 2n - 2 steps; a one-LED strip still has a cycle.
    EXPECT_EQ(AnimationCycle("Larson", 10), 18u);
    EXPECT_EQ(AnimationCycle("Larson", 1), 1u);
}

TEST(SimMatrixLayout, OrientationBits) {
    using internal::Configuration::kOrientationBottom;
    using internal::Configuration::kOrientationCols;
    using internal::Configuration::kOrientationRight;
    using internal::Configuration::kOrientationZigzag;
    // MatrixPosition maps a strip index to (row, col) on 3 rows by 4 columns. The default layout
    // is row-major: index 5 gives (1, 1). With zigzag, index 4 lands in row 1, which runs
    // backwards, giving column 3. Columns mode goes down three per column, so index 3 starts
    // column 1. Zigzag plus columns makes column 1 run upwards, so index 3 gives row 2. Bottom
    // plus right mirrors both axes, so the last index 11 gives (0, 0).
    struct Case {
        uint8_t orientation;
        uint32_t index;
        std::pair<uint32_t, uint32_t> position;  // row, col on a 3 x 4 matrix
    };
    const std::vector<Case> cases = {
        {0, 0, {0, 0}},
        {0, 5, {1, 1}},
        {kOrientationZigzag, 4, {1, 3}},  // second row runs backwards
        {kOrientationZigzag, 8, {2, 0}},
        {kOrientationBottom, 0, {2, 0}},
        {kOrientationRight, 0, {0, 3}},
        {kOrientationCols, 1, {1, 0}},    // down the first column
        {kOrientationCols, 3, {0, 1}},
        {kOrientationCols | kOrientationZigzag, 3, {2, 1}},
        {kOrientationBottom | kOrientationRight, 11, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatrixPosition(c.index, 3, 4, c.orientation), c.position)
            << "orientation " << int(c.orientation) << " index " << c.index;
    }
}

// A failure returns a non-empty message and leaves `parsed` empty. Only a successful check yields
// a configuration that a ZoneStore accepts.
TEST(SimConfigCheck, ReaderDecidesValidity) {
    std::optional<config::HalyxConfiguration> parsed;
    EXPECT_NE(CheckConfig("{ not json", parsed), "");
    EXPECT_FALSE(parsed);
    // A recognised key of an unusable type makes the reader throw.
    EXPECT_NE(CheckConfig(R"({"channels": {"a": {"length": "long"}}})", parsed), "");
    EXPECT_FALSE(parsed);
    EXPECT_EQ(CheckConfig(R"({"channels": {"a": {"length": 3, "zones": [{"id": "z", "type": "strip", "length": 3}]}}})",
                          parsed),
              "");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(ZoneStore(*parsed).Zones().size(), 1u);
}

TEST(SimZoneLimits, HugeMatrixRendersAtMostTheRenderersCount) {
    std::optional<config::HalyxConfiguration> parsed;
    ASSERT_EQ(CheckConfig(R"({"channels": {"c": {"length": 1, "zones": [
        {"id": "wall", "type": "matrix", "rows": 65535, "cols": 65535}]}}})",
                          parsed),
              "");
    ZoneStore store(*parsed);
    // 65535 × 65535 is 4,294,836,225, which still fits in 32 bits as the declared LED count.
    ASSERT_EQ(store.Zones()[0].info.ledCount, 65535u * 65535u);
    // The command is built by hand with the group flag left at its default, so the colour targets
    // the zone "wall".
    DecodedCommand c;
    c.commandType = 1;
    c.command = static_cast<uint8_t>(LedKind::SetColor);
    c.targetId = NameId("wall");
    c.args = ColorArgs{{1, 2, 3}};
    store.Apply(c, Clock::now());
    const auto views = store.Views(Clock::now());
    // Views renders only 65535 LEDs for this zone, not the declared count, and the last rendered
    // LED still carries the colour.
    ASSERT_EQ(views[0].leds.size(), 65535u);
    EXPECT_EQ(views[0].leds.back(), (Rgb{1, 2, 3}));
}

TEST(SimSample, FloatLittleEndian) {
    // The float is written as its IEEE-754 bits, least significant byte first. 1.0f is 0x3F800000
    // and -2.5f is 0xC0200000.
    EXPECT_EQ(EncodeSample(1.0f), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(EncodeSample(-2.5f), (std::vector<uint8_t>{0x00, 0x00, 0x20, 0xC0}));
}

}  // namespace
}  // namespace halyx::sim
