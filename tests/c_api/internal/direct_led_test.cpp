// Direct LED objects and plain direct buffers, end to end: what the device
// receives for each update.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c_api/internal/pty_device_fixture.h"
#include "halyx/direct_led.hpp"
#include "halyx/halyx.h"
#include "halyx/name_id.hpp"

namespace halyx::test {
namespace {

// A received direct-buffer command: header (1, 10), zone, length, flags, data.
struct DirectCommand {
    uint16_t zone = 0;
    uint16_t length = 0;
    bool delta = false;
    Bytes data;
};

DirectCommand Parse(const Bytes& payload) {
    DirectCommand c;
    EXPECT_GE(payload.size(), 7U);
    if (payload.size() < 7) return c;
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(payload[1], 10);
    c.zone = static_cast<uint16_t>(payload[2] | (payload[3] << 8));
    c.length = static_cast<uint16_t>(payload[4] | (payload[5] << 8));
    EXPECT_EQ(payload[6] & 0x7F, 0) << "only the delta bit may be set";
    c.delta = (payload[6] & 0x80) != 0;
    c.data.assign(payload.begin() + 7, payload.end());
    EXPECT_EQ(c.data.size(), c.length);
    return c;
}

std::vector<halyx_color> Colors(std::size_t count, uint8_t seed) {
    std::vector<halyx_color> colors(count);
    for (std::size_t i = 0; i < count; ++i) {
        colors[i] = {static_cast<uint8_t>(seed + 3 * i), static_cast<uint8_t>(seed * 7 + i),
                     static_cast<uint8_t>(255 - seed - i)};
    }
    return colors;
}

// The frame bytes of `colors`, padded to a multiple of 4.
Bytes PaddedFrame(const std::vector<halyx_color>& colors) {
    Bytes frame;
    for (const halyx_color& c : colors) {
        frame.insert(frame.end(), {c.r, c.g, c.b});
    }
    frame.resize((frame.size() + 3) / 4 * 4, 0);
    return frame;
}

Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b.at(i));
    return out;
}

// Owns a C direct LED object.
struct DirectLed {
    halyx_direct_led* led = nullptr;
    ~DirectLed() { halyx_DirectLEDDestroy(led); }
};

using DirectLedTest = PtyDeviceTest;

TEST_P(DirectLedTest, FramesFollowTheRefreshPatternAndCarryFullFramesOrXorDeltas) {
    DirectLed object;
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Desk", 5, 3, &object.led), HALYX_OK);

    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 9; ++i) {
        const std::vector<halyx_color> colors = Colors(5, static_cast<uint8_t>(i * 11));
        frames.push_back(PaddedFrame(colors));
        ASSERT_EQ(halyx_DirectLEDUpdate(object.led, colors.data(), colors.size()), HALYX_OK);
    }
    const std::vector<Bytes> commands = Commands(9);
    ASSERT_EQ(commands.size(), 9U);

    std::string pattern;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const DirectCommand c = Parse(commands[i]);
        EXPECT_EQ(c.zone, NameId("Desk"));
        ASSERT_EQ(c.length, 16);  // 5 LEDs: 15 bytes, padded to 16
        EXPECT_EQ(c.data.back(), 0);
        pattern += c.delta ? 'D' : 'F';
        EXPECT_EQ(c.data, c.delta ? Xor(frames[i], frames[i - 1]) : frames[i]);
    }
    EXPECT_EQ(pattern, "FDDDFDDDF");
}

TEST_P(DirectLedTest, ForcedFullFramesAndResetRestartTheChain) {
    DirectLed object;
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Desk", 2, 0, &object.led), HALYX_OK);
    const std::vector<halyx_color> a = Colors(2, 1);
    const std::vector<halyx_color> b = Colors(2, 2);
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 2), HALYX_OK);          // F
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, b.data(), 2), HALYX_OK);          // D
    ASSERT_EQ(halyx_DirectLEDForceFullUpdate(object.led, a.data(), 2), HALYX_OK); // F
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 2), HALYX_OK);          // D, all zero
    halyx_DirectLEDReset(object.led);
    const Bytes raw = PaddedFrame(b);
    ASSERT_EQ(halyx_DirectLEDUpdateRaw(object.led, raw.data(), 6), HALYX_OK);     // F
    ASSERT_EQ(halyx_DirectLEDForceFullUpdateRaw(object.led, raw.data(), 6), HALYX_OK);  // F
    halyx_DirectLEDSetRefreshInterval(object.led, 1);
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 2), HALYX_OK);          // D
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 2), HALYX_OK);          // F (interval 1)

    const std::vector<Bytes> commands = Commands(8);
    ASSERT_EQ(commands.size(), 8U);
    std::string pattern;
    for (const Bytes& payload : commands) pattern += Parse(payload).delta ? 'D' : 'F';
    EXPECT_EQ(pattern, "FDFDFFDF");
    EXPECT_EQ(Parse(commands[3]).data, Bytes(8, 0));
    EXPECT_EQ(Parse(commands[4]).data, PaddedFrame(b));
}

TEST_P(DirectLedTest, ShortInputTurnsTheRestOffAndLongInputIsCut) {
    DirectLed object;
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Desk", 4, 0, &object.led), HALYX_OK);
    const std::vector<halyx_color> many = Colors(6, 9);
    const Bytes rawLong = PaddedFrame(Colors(5, 4));  // 16 bytes, more than 12

    ASSERT_EQ(halyx_DirectLEDForceFullUpdate(object.led, many.data(), 2), HALYX_OK);
    ASSERT_EQ(halyx_DirectLEDForceFullUpdate(object.led, many.data(), many.size()), HALYX_OK);
    ASSERT_EQ(halyx_DirectLEDForceFullUpdateRaw(object.led, rawLong.data(), 4), HALYX_OK);
    ASSERT_EQ(halyx_DirectLEDForceFullUpdateRaw(object.led, rawLong.data(), rawLong.size()), HALYX_OK);

    const std::vector<Bytes> commands = Commands(4);
    ASSERT_EQ(commands.size(), 4U);
    EXPECT_EQ(Parse(commands[0]).data, PaddedFrame({many[0], many[1], {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(Parse(commands[1]).data, PaddedFrame({many[0], many[1], many[2], many[3]}));
    Bytes shortRaw(rawLong.begin(), rawLong.begin() + 4);
    shortRaw.resize(12, 0);
    EXPECT_EQ(Parse(commands[2]).data, shortRaw);
    EXPECT_EQ(Parse(commands[3]).data, Bytes(rawLong.begin(), rawLong.begin() + 12));
}

TEST_P(DirectLedTest, LinkLossLeavesTheDeltaChainIntact) {
    DirectLed object;
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Desk", 3, 0, &object.led), HALYX_OK);
    const std::vector<halyx_color> a = Colors(3, 1);
    const std::vector<halyx_color> b = Colors(3, 2);
    const std::vector<halyx_color> c = Colors(3, 3);
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 3), HALYX_OK);
    ASSERT_EQ(Commands(1).size(), 1U);

    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_EQ(halyx_DirectLEDUpdate(object.led, b.data(), 3), HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(halyx_DirectLEDForceFullUpdate(object.led, b.data(), 3), HALYX_ERR_NOT_CONNECTED);
    ASSERT_NO_FATAL_FAILURE(Connect());

    // The frame the device holds is still `a`: the next delta is against it.
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, c.data(), 3), HALYX_OK);
    const std::vector<Bytes> commands = Commands(2);
    ASSERT_EQ(commands.size(), 2U);
    const DirectCommand delta = Parse(commands[1]);
    EXPECT_TRUE(delta.delta);
    EXPECT_EQ(delta.data, Xor(PaddedFrame(c), PaddedFrame(a)));
}

TEST_P(DirectLedTest, AFrameRefusedBeforeAnyWasSentLeavesTheNextOneFull) {
    DirectLed object;
    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Desk", 3, 0, &object.led), HALYX_OK);
    const std::vector<halyx_color> a = Colors(3, 1);
    EXPECT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 3), HALYX_ERR_NOT_CONNECTED);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(halyx_DirectLEDUpdate(object.led, a.data(), 3), HALYX_OK);
    const std::vector<Bytes> commands = Commands(1);
    ASSERT_EQ(commands.size(), 1U);
    const DirectCommand full = Parse(commands[0]);
    EXPECT_FALSE(full.delta);
    EXPECT_EQ(full.data, PaddedFrame(a));
}

TEST_P(DirectLedTest, TheLargestZoneTravelsInOneCommand) {
    DirectLed largest;
    ASSERT_EQ(halyx_DirectLEDCreate(&handle_, "Wall", 1358, 0, &largest.led), HALYX_OK);
    halyx_direct_led* tooLarge = nullptr;
    EXPECT_EQ(halyx_DirectLEDCreate(&handle_, "Wall", 1359, 0, &tooLarge), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tooLarge, nullptr);

    const std::vector<halyx_color> colors = Colors(1358, 5);
    ASSERT_EQ(halyx_DirectLEDUpdate(largest.led, colors.data(), colors.size()), HALYX_OK);
    const std::vector<Bytes> commands = Commands(1);
    ASSERT_EQ(commands.size(), 1U);
    const DirectCommand c = Parse(commands[0]);
    EXPECT_EQ(c.length, 4076);
    EXPECT_EQ(c.data, PaddedFrame(colors));
}

// Plain buffers: sent unchanged, within 1..4077 bytes.
TEST_P(DirectLedTest, PlainBuffersAreSentUnchangedWithinTheSizeLimit) {
    struct Case {
        uint64_t length;
        halyx_error expected;
    };
    const Case cases[] = {{1, HALYX_OK}, {4077, HALYX_OK}, {0, HALYX_ERR_INVALID_ARGUMENT},
                          {4078, HALYX_ERR_INVALID_ARGUMENT}, {65535, HALYX_ERR_INVALID_ARGUMENT},
                          {65536, HALYX_ERR_INVALID_ARGUMENT}};
    Bytes data(65536);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);

    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        const bool delta = (c.length % 2) == 1;
        EXPECT_EQ(halyx_UpdateDirectBuffer(&handle_, "Desk", data.data(), c.length, delta), c.expected)
            << c.length;
        EXPECT_EQ(halyx_UpdateDirectBufferByHash(&handle_, 0xBEEF, data.data(), c.length, !delta), c.expected)
            << c.length;
        if (c.expected == HALYX_OK) {
            Bytes byName{1, 10};
            const uint16_t zone = NameId("Desk");
            byName.insert(byName.end(), {static_cast<uint8_t>(zone), static_cast<uint8_t>(zone >> 8),
                                         static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8),
                                         static_cast<uint8_t>(delta ? 0x80 : 0)});
            byName.insert(byName.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.length));
            Bytes byHash = byName;
            byHash[2] = 0xEF;
            byHash[3] = 0xBE;
            byHash[6] = delta ? 0 : 0x80;
            expected.push_back(byName);
            expected.push_back(byHash);
        }
    }
    // A marker proves nothing else was sent in between.
    ASSERT_EQ(halyx_UpdateDirectBufferByHash(&handle_, 1, data.data(), 2, false), HALYX_OK);
    expected.push_back({1, 10, 1, 0, 2, 0, 0, data[0], data[1]});
    EXPECT_EQ(Commands(expected.size()), expected);
}

TEST_P(DirectLedTest, PlainBuffersNeedALiveLink) {
    const uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_EQ(halyx_UpdateDirectBuffer(&handle_, "Desk", data, 3, false), HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(halyx_UpdateDirectBufferByHash(&handle_, 7, data, 3, false), HALYX_ERR_NOT_CONNECTED);
    // Argument errors come first.
    EXPECT_EQ(halyx_UpdateDirectBuffer(&handle_, nullptr, data, 3, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_UpdateDirectBufferByHash(&handle_, 7, nullptr, 3, false), HALYX_ERR_INVALID_ARGUMENT);
}

TEST_P(DirectLedTest, DeviceModeClassSendsThroughItsCObject) {
    device::DirectLED led(&handle_, "Desk", 2, 0);
    ASSERT_TRUE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 2U);
    EXPECT_EQ(led.GetExpectedBufferLength(), 6U);
    EXPECT_EQ(led.GetZoneId(), "Desk");
    const std::vector<halyx_color> a = Colors(2, 1);
    const std::vector<halyx_color> b = Colors(2, 2);
    EXPECT_TRUE(led.Update(a));
    EXPECT_TRUE(led.Update(b));
    EXPECT_TRUE(led.ForceFullUpdate(b));
    const Bytes raw = PaddedFrame(a);
    EXPECT_TRUE(led.UpdateRaw(raw.data(), 3));  // padded by the C object
    EXPECT_FALSE(led.Update(nullptr, 2));

    device::DirectLED moved(std::move(led));
    EXPECT_FALSE(led.IsInitialized());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(led.GetLength(), 0U);     // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(led.Update(a));        // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.IsInitialized());
    EXPECT_EQ(moved.GetLength(), 2U);
    moved.Reset();
    EXPECT_TRUE(moved.Update(a));

    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_FALSE(moved.Update(a));

    const std::vector<Bytes> commands = Commands(5);
    ASSERT_EQ(commands.size(), 5U);
    std::string pattern;
    for (const Bytes& payload : commands) pattern += Parse(payload).delta ? 'D' : 'F';
    EXPECT_EQ(pattern, "FDFDF");
    Bytes partial(raw.begin(), raw.begin() + 3);
    partial.resize(8, 0);
    EXPECT_EQ(Parse(commands[3]).data, Xor(partial, PaddedFrame(b)));
    EXPECT_EQ(Parse(commands[4]).data, PaddedFrame(a));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectLedTest,
                         ::testing::Values(DeviceKind::Tessaron, DeviceKind::TessaronAnimate), DeviceKindName);

}  // namespace
}  // namespace halyx::test
