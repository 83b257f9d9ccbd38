#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/led_command.h"
#include "core/led_commander.h"
#include "core/matrix_commander.h"
#include "halyx/name_id.hpp"

namespace halyx::internal {
namespace {

using Command::LED::LEDCommand;
using Record = std::array<uint8_t, 42>;

Record Bytes(const LEDCommand& command) {
    Record out{};
    std::memcpy(out.data(), &command, out.size());
    return out;
}

// A 42-byte record: the given leading bytes, zeros after them.
Record Expected(std::initializer_list<std::vector<uint8_t>> parts) {
    Record out{};
    size_t at = 0;
    for (const auto& part : parts) {
        for (uint8_t b : part) {
            out.at(at++) = b;
        }
    }
    return out;
}

std::vector<uint8_t> Id(const char* name) {
    const auto id = NameIdBytes(name);
    return {id[0], id[1]};
}

// Records every command handed to the send function.
struct Capture {
    std::vector<Record> sent;
    Command::LED::LEDCommandSendFunction fn() {
        return [this](LEDCommand& c) { sent.push_back(Bytes(c)); };
    }
};

// MD5("abc") ends in 7F 72, so the zone "abc" travels as 72 7F.
TEST(LEDCommanderTest, SetColorSendsZoneIdentifierAndColour) {
    Capture cap;
    LEDCommander commander(cap.fn());
    const LEDCommand returned = commander.SetColor("abc", {255, 0, 16});
    ASSERT_EQ(cap.sent.size(), 1u);
    EXPECT_EQ(cap.sent[0], Expected({{0x02, 0x72, 0x7F, 0xFF, 0x00, 0x10}}));
    EXPECT_EQ(Bytes(returned), cap.sent[0]);

    commander.SetGroupColor("abc", {1, 2, 3});
    ASSERT_EQ(cap.sent.size(), 2u);
    EXPECT_EQ(cap.sent[1], Expected({{0x03, 0x72, 0x7F, 0x01, 0x02, 0x03}}));
}

TEST(LEDCommanderTest, AnimationFieldsDelayAndFlags) {
    struct Case {
        const char* label;
        bool group;
        led::Animation animation;
        const char* animationName;  // name whose identifier must travel
        uint32_t delay;
        std::array<uint8_t, 2> delayBytes;
        bool reversed;
        bool oneShot;
        uint8_t flags;
    };
    const Case cases[] = {
        {"plain", false, led::Animation::Fill, "Fill", 100, {0x64, 0x00}, false, false, 0},
        {"delay kept to 16 bits", false, led::Animation::Fire, "Fire", 70000, {0x70, 0x11},
         false, false, 0},
        {"largest 16-bit delay", false, led::Animation::Fire, "Fire", 65535, {0xFF, 0xFF}, false,
         false, 0},
        {"both flags", false, led::Animation::Heartbeat, "Heartbeat", 1, {0x01, 0x00}, true, true,
         3},
        {"one-shot only", true, led::Animation::Comet, "Comet", 1, {0x01, 0x00}, false, true, 2},
        {"reversed only", true, led::Animation::Comet, "Comet", 1, {0x01, 0x00}, true, false, 1},
        {"value 0 has no name", false, static_cast<led::Animation>(0), "None", 0, {0, 0}, false,
         false, 0},
        {"value 27 has no name", true, static_cast<led::Animation>(27), "None", 0, {0, 0}, false,
         false, 0},
        {"value 1000 has no name", false, static_cast<led::Animation>(1000), "None", 0, {0, 0},
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Capture cap;
        LEDCommander commander(cap.fn());
        const led::Rgb color{9, 8, 7};
        if (c.group) {
            commander.SetGroupAnimation("group", c.animation, color, c.delay, c.reversed,
                                        c.oneShot);
        } else {
            commander.SetAnimation("zone", c.animation, color, c.delay, c.reversed, c.oneShot);
        }
        ASSERT_EQ(cap.sent.size(), 1u);
        EXPECT_EQ(cap.sent[0],
                  Expected({{static_cast<uint8_t>(c.group ? 1 : 0)},
                            Id(c.group ? "group" : "zone"),
                            Id(c.animationName),
                            {c.delayBytes[0], c.delayBytes[1], 9, 8, 7, c.flags}}));
    }
}

TEST(LEDCommanderTest, AnimationSequenceCarriesBothIdentifiers) {
    Capture cap;
    LEDCommander commander(cap.fn());
    commander.SetAnimationSequence("zone", "intro");
    commander.SetGroupAnimationSequence("", "intro");
    ASSERT_EQ(cap.sent.size(), 2u);
    EXPECT_EQ(cap.sent[0], Expected({{0x04}, Id("zone"), Id("intro")}));
    // The empty name is a valid name: MD5("") ends in 42 7E.
    EXPECT_EQ(cap.sent[1], Expected({{0x05, 0x7E, 0x42}, Id("intro")}));
}

TEST(LEDCommanderTest, EmptySendFunctionRaises) {
    LEDCommander commander(nullptr);
    EXPECT_THROW(commander.SetColor("z", {}), std::bad_function_call);
}

TEST(MatrixCommanderTest, ImageSequenceFlags) {
    struct Case {
        bool group;
        bool setColor;
        bool oneShot;
        uint8_t flags;
    };
    for (const Case& c : {Case{false, false, false, 0}, Case{false, true, false, 1},
                          Case{true, false, true, 2}, Case{true, true, true, 3}}) {
        SCOPED_TRACE(testing::Message() << "group=" << c.group << " flags=" << int(c.flags));
        Capture cap;
        MatrixCommander commander(cap.fn());
        if (c.group) {
            commander.SetGroupImageSequence("t", "imgs", {4, 5, 6}, c.setColor, c.oneShot);
        } else {
            commander.SetImageSequence("t", "imgs", {4, 5, 6}, c.setColor, c.oneShot);
        }
        ASSERT_EQ(cap.sent.size(), 1u);
        EXPECT_EQ(cap.sent[0], Expected({{static_cast<uint8_t>(c.group ? 7 : 6)},
                                         Id("t"),
                                         Id("imgs"),
                                         {4, 5, 6, c.flags}}));
    }
}

// Text record bytes: type, id, one-shot, colour, direction, 24 text bytes,
// length, delay, background, font, align, flags, offset.
Record TextRecord(uint8_t type, const char* target, bool oneShot, led::Rgb color,
                  uint8_t direction, const std::string& text, std::array<uint8_t, 2> delay,
                  std::initializer_list<uint8_t> tail) {
    Record out = Expected({{type}, Id(target),
                           {static_cast<uint8_t>(oneShot), color.r, color.g, color.b, direction}});
    std::memcpy(out.data() + 8, text.data(), text.size());
    out[32] = static_cast<uint8_t>(text.size());
    out[33] = delay[0];
    out[34] = delay[1];
    size_t at = 35;
    for (uint8_t b : tail) {
        out.at(at++) = b;
    }
    return out;
}

TEST(MatrixCommanderTest, TextLayouts) {
    Capture cap;
    MatrixCommander commander(cap.fn());
    const std::string full(24, 'X');

    commander.SetText("m", "Hi", {1, 2, 3}, 5, 70000, true);
    commander.SetGroupText("g", full, {1, 2, 3}, 0, 300, false);
    commander.SetTextAdvanced("m", "", {7, 7, 7}, 2, 1, false, {10, 20, 30}, 4, 5, 0x0B, -3);
    commander.SetGroupTextAdvanced("g", "ab", {0, 0, 0}, 1, 2, true, {1, 1, 1}, 1, 2, 3, 127);

    ASSERT_EQ(cap.sent.size(), 4u);
    // Simple text: background, font, alignment, flags and offset are zero.
    EXPECT_EQ(cap.sent[0], TextRecord(8, "m", true, {1, 2, 3}, 5, "Hi", {0x70, 0x11}, {}));
    // Exactly 24 bytes fill the field; no terminator follows, byte 32 is 24.
    EXPECT_EQ(cap.sent[1], TextRecord(9, "g", false, {1, 2, 3}, 0, full, {0x2C, 0x01}, {}));
    EXPECT_EQ(cap.sent[1][32], 24);
    // Empty text: length 0 and 24 zero bytes.
    EXPECT_EQ(cap.sent[2], TextRecord(8, "m", false, {7, 7, 7}, 2, "", {0x01, 0x00},
                                      {10, 20, 30, 4, 5, 0x0B, 0xFD}));
    EXPECT_EQ(cap.sent[3], TextRecord(9, "g", true, {0, 0, 0}, 1, "ab", {0x02, 0x00},
                                      {1, 1, 1, 1, 2, 3, 0x7F}));
}

TEST(MatrixCommanderTest, TextOver24BytesIsRefusedAndNothingSent) {
    Capture cap;
    MatrixCommander commander(cap.fn());
    const std::string tooLong(25, 'a');
    using Call = std::function<void()>;
    const Call calls[] = {
        [&] { commander.SetText("m", tooLong, {}, 0, 0, false); },
        [&] { commander.SetGroupText("m", tooLong, {}, 0, 0, false); },
        [&] { commander.SetTextAdvanced("m", tooLong, {}, 0, 0, false, {}, 0, 0, 0, 0); },
        [&] { commander.SetGroupTextAdvanced("m", tooLong, {}, 0, 0, false, {}, 0, 0, 0, 0); },
    };
    for (const Call& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a 25-byte text was accepted";
        } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "Matrix text exceeds maximum length of 24 characters");
        }
    }
    EXPECT_TRUE(cap.sent.empty());
}

TEST(MatrixCommanderTest, TextLimitCountsBytesNotCharacters) {
    Capture cap;
    MatrixCommander commander(cap.fn());
    // 12 two-byte UTF-8 characters are 24 bytes; 13 are 26.
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "\xC3\xA9";
    commander.SetText("m", twelve, {}, 0, 0, false);
    EXPECT_THROW(commander.SetText("m", twelve + "\xC3\xA9", {}, 0, 0, false), std::length_error);
    ASSERT_EQ(cap.sent.size(), 1u);
    EXPECT_EQ(cap.sent[0][32], 24);
}

}  // namespace
}  // namespace halyx::internal
