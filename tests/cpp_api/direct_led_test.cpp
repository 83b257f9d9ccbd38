// halyx::device::DirectLED in function mode, and device mode without a
// device.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "halyx/direct_led.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

struct SentFrame {
    uint16_t zone = 0;
    Bytes data;
    bool delta = false;
};

// A send function that records every frame and answers `result`.
struct Sink {
    std::vector<SentFrame> frames;
    halyx_error result = HALYX_OK;

    halyx::device::DirectLED::SendFunction Function() {
        return [this](uint16_t zone, const uint8_t* data, uint64_t length, bool delta) {
            frames.push_back({zone, Bytes(data, data + length), delta});
            return result;
        };
    }
};

Bytes Frame(std::size_t length, uint8_t seed) {
    Bytes frame(length);
    for (std::size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed * 17 + i * 5 + 1);
    return frame;
}

std::string Pattern(const std::vector<SentFrame>& frames) {
    std::string pattern;
    for (const SentFrame& f : frames) pattern += f.delta ? 'D' : 'F';
    return pattern;
}

TEST(DirectLedFunctionModeTest, EncodesFramesAndHandsThemToTheSendFunction) {
    Sink sink;
    halyx::device::DirectLED led(sink.Function(), "Desk", 5, 3);
    ASSERT_TRUE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 5U);
    EXPECT_EQ(led.GetExpectedBufferLength(), 15U);
    EXPECT_EQ(led.GetZoneId(), "Desk");

    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 5; ++i) {
        frames.push_back(Frame(15, i));
        EXPECT_TRUE(led.UpdateRaw(frames.back().data(), 15));
    }
    ASSERT_EQ(sink.frames.size(), 5U);
    EXPECT_EQ(Pattern(sink.frames), "FDDDF");
    for (const SentFrame& f : sink.frames) {
        EXPECT_EQ(f.zone, sink.frames[0].zone);
        ASSERT_EQ(f.data.size(), 16U);
        EXPECT_EQ(f.data[15], 0);
    }
    for (std::size_t i = 0; i < 15; ++i) {
        EXPECT_EQ(sink.frames[0].data[i], frames[0][i]);
        EXPECT_EQ(sink.frames[1].data[i], frames[1][i] ^ frames[0][i]);
    }
}

TEST(DirectLedFunctionModeTest, RefusesRawInputOfAnyOtherLengthAndSendsNothing) {
    Sink sink;
    halyx::device::DirectLED led(sink.Function(), "Desk", 5, 0);
    const Bytes frame = Frame(16, 1);
    EXPECT_FALSE(led.UpdateRaw(frame.data(), 14));
    EXPECT_FALSE(led.UpdateRaw(frame.data(), 16));
    EXPECT_FALSE(led.ForceFullUpdateRaw(frame.data(), 14));
    EXPECT_FALSE(led.UpdateRaw(nullptr, 15));
    EXPECT_TRUE(sink.frames.empty());
    // The refusals did not count as frames: the first accepted one is full.
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 15));
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_FALSE(sink.frames[0].delta);
}

TEST(DirectLedFunctionModeTest, ColoursFillTheFrameAndTheRestIsTurnedOff) {
    Sink sink;
    halyx::device::DirectLED led(sink.Function(), "Desk", 3, 0);
    const std::vector<halyx_color> five = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
    EXPECT_TRUE(led.ForceFullUpdate(five));
    EXPECT_TRUE(led.ForceFullUpdate(five.data(), 1));
    EXPECT_FALSE(led.Update(nullptr, 1));
    EXPECT_FALSE(led.Update(std::vector<halyx_color>{}));
    ASSERT_EQ(sink.frames.size(), 2U);
    EXPECT_EQ(sink.frames[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(sink.frames[1].data, (Bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DirectLedFunctionModeTest, ResetIntervalAndTheSendersAnswer) {
    Sink sink;
    halyx::device::DirectLED led(sink.Function(), "Desk", 1, 0);
    const Bytes frame = Frame(3, 1);
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 3));  // F
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 3));  // D
    led.Reset();
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 3));  // F
    led.SetFullRefreshInterval(1);
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 3));  // D
    EXPECT_TRUE(led.UpdateRaw(frame.data(), 3));  // F
    sink.result = HALYX_ERR_NOT_CONNECTED;
    EXPECT_FALSE(led.UpdateRaw(frame.data(), 3));  // D, but the sender failed
    EXPECT_EQ(Pattern(sink.frames), "FDFDFD");
}

TEST(DirectLedFunctionModeTest, IsNotInitializedWithoutAFunctionOrAUsableCount) {
    Sink sink;
    struct Case {
        const char* name;
        bool withFunction;
        uint64_t leds;
        bool initialized;
    };
    const Case cases[] = {{"no function", false, 5, false},
                          {"no LEDs", true, 0, false},
                          {"too many LEDs for one command", true, 1359, false},
                          {"largest zone", true, 1358, true}};
    for (const Case& c : cases) {
        halyx::device::DirectLED led(c.withFunction ? sink.Function() : nullptr, "Zone", c.leds, 0);
        EXPECT_EQ(led.IsInitialized(), c.initialized) << c.name;
        EXPECT_EQ(led.GetLength(), c.leds) << c.name;
        const std::vector<halyx_color> colors(c.leds > 0 ? c.leds : 1, {9, 9, 9});
        EXPECT_EQ(led.Update(colors), c.initialized) << c.name;
    }
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0].data.size(), 4076U);
}

TEST(DirectLedFunctionModeTest, MovingCarriesTheEncoderAndTheFunction) {
    Sink sink;
    halyx::device::DirectLED source(sink.Function(), "Desk", 2, 0);
    const Bytes a = Frame(6, 1);
    const Bytes b = Frame(6, 2);
    ASSERT_TRUE(source.UpdateRaw(a.data(), 6));

    halyx::device::DirectLED moved(std::move(source));
    EXPECT_FALSE(source.IsInitialized());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.GetLength(), 0U);     // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(source.UpdateRaw(a.data(), 6));  // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(moved.IsInitialized());
    EXPECT_EQ(moved.GetZoneId(), "Desk");
    ASSERT_TRUE(moved.UpdateRaw(b.data(), 6));  // the chain continues

    Sink other;
    halyx::device::DirectLED assigned(other.Function(), "Other", 2, 0);
    assigned = std::move(moved);
    ASSERT_TRUE(assigned.UpdateRaw(a.data(), 6));
    EXPECT_TRUE(other.frames.empty());  // the destination's own function was replaced

    ASSERT_EQ(sink.frames.size(), 3U);
    EXPECT_EQ(Pattern(sink.frames), "FDD");
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sink.frames[1].data[i], a[i] ^ b[i]);
        EXPECT_EQ(sink.frames[2].data[i], a[i] ^ b[i]);
    }
}

TEST(DirectLedDeviceModeTest, WithoutADeviceItIsNotInitializedButKeepsWhatItWasGiven) {
    halyx::device::DirectLED led(static_cast<ts_base_t*>(nullptr), "Desk", 7, 0);
    EXPECT_FALSE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 7U);
    EXPECT_EQ(led.GetExpectedBufferLength(), 21U);
    EXPECT_EQ(led.GetZoneId(), "Desk");
    const std::vector<halyx_color> colors(7, {1, 1, 1});
    EXPECT_FALSE(led.Update(colors));
    EXPECT_FALSE(led.ForceFullUpdate(colors));
    led.Reset();
    led.SetFullRefreshInterval(2);

    // A real but unconnected device: initialized, updates fail on the link.
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    {
        halyx::device::DirectLED onDevice(&handle, "Desk", 7, 0);
        EXPECT_TRUE(onDevice.IsInitialized());
        EXPECT_FALSE(onDevice.Update(colors));
        halyx::device::DirectLED moved(std::move(onDevice));
        EXPECT_FALSE(onDevice.IsInitialized());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(onDevice.GetLength(), 0U);     // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(moved.IsInitialized());
        EXPECT_EQ(moved.GetLength(), 7U);
    }
    halyx_DestroyTessaron(&handle);
}

}  // namespace
