// Decoding of command bytes by the virtual device, from hand-made vectors.
#include <gtest/gtest.h>

#include <vector>

#include "command_decoder.h"

namespace halyx::sim {
namespace {

using Bytes = std::vector<uint8_t>;

DecodeResult Decode(const Bytes& bytes) { return DecodeCommand(bytes.data(), bytes.size()); }

TEST(SimCommandDecoder, AnimationFieldsAndFlags) {
    // Group animation: target 0x1234, animation 0xBEEF, delay 0x1170, colour, both flags.
    const DecodeResult r = Decode({0x01, 0x01, 0x34, 0x12, 0xEF, 0xBE, 0x70, 0x11, 10, 20, 30, 0x03});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.command.group);
    EXPECT_EQ(r.command.targetId, 0x1234);
    const auto& a = std::get<AnimationArgs>(r.command.args);
    EXPECT_EQ(a.animationId, 0xBEEF);
    EXPECT_EQ(a.delayMs, 0x1170);
    EXPECT_EQ(a.color, (Rgb{10, 20, 30}));
    EXPECT_TRUE(a.reversed());
    EXPECT_TRUE(a.oneShot());

    const DecodeResult oneShotOnly = Decode({0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x05, 0x00, 0, 0, 0, 0x02});
    ASSERT_TRUE(oneShotOnly.ok);
    EXPECT_FALSE(oneShotOnly.command.group);
    EXPECT_FALSE(std::get<AnimationArgs>(oneShotOnly.command.args).reversed());
    EXPECT_TRUE(std::get<AnimationArgs>(oneShotOnly.command.args).oneShot());
}

TEST(SimCommandDecoder, ColourSequenceAndImage) {
    const DecodeResult color = Decode({0x01, 0x02, 0xCD, 0xAB, 0xFF, 0x00, 0x10});
    ASSERT_TRUE(color.ok);
    EXPECT_EQ(color.command.targetId, 0xABCD);
    EXPECT_FALSE(color.command.group);
    EXPECT_EQ(std::get<ColorArgs>(color.command.args).color, (Rgb{255, 0, 16}));

    const DecodeResult groupColor = Decode({0x01, 0x03, 0x01, 0x02, 1, 2, 3});
    ASSERT_TRUE(groupColor.ok);
    EXPECT_TRUE(groupColor.command.group);
    EXPECT_EQ(groupColor.command.targetId, 0x0201);

    const DecodeResult sequence = Decode({0x01, 0x05, 0x11, 0x22, 0x33, 0x44});
    ASSERT_TRUE(sequence.ok);
    EXPECT_TRUE(sequence.command.group);
    EXPECT_EQ(std::get<SequenceArgs>(sequence.command.args).sequenceId, 0x4433);

    const DecodeResult image = Decode({0x01, 0x06, 0x01, 0x00, 0x02, 0x00, 7, 8, 9, 0x01});
    ASSERT_TRUE(image.ok);
    const auto& i = std::get<ImageArgs>(image.command.args);
    EXPECT_EQ(i.imageId, 2);
    EXPECT_EQ(i.color, (Rgb{7, 8, 9}));
    EXPECT_TRUE(i.setColor());
    EXPECT_FALSE(i.oneShot());
}

// A text command laid out field by field: header, then the 41 payload bytes.
Bytes TextCommand(uint8_t kind, const std::string& text, uint8_t declaredLength) {
    Bytes b = {0x01, kind, 0x78, 0x56, /*oneShot*/ 1, /*colour*/ 200, 100, 50, /*direction*/ 2};
    Bytes textField(24, 0);
    std::copy(text.begin(), text.end(), textField.begin());
    b.insert(b.end(), textField.begin(), textField.end());
    b.push_back(declaredLength);
    b.insert(b.end(), {0x2C, 0x01, /*background*/ 1, 2, 3, /*font*/ 4, /*align*/ 1, /*flags*/ 0x0B, 0xFE});
    return b;
}

TEST(SimCommandDecoder, TextFields) {
    const Bytes bytes = TextCommand(0x09, "HELLO", 5);
    ASSERT_EQ(bytes.size(), 2u + 41u);
    const DecodeResult r = Decode(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.command.group);
    EXPECT_EQ(r.command.targetId, 0x5678);
    const auto& t = std::get<TextArgs>(r.command.args);
    EXPECT_TRUE(t.oneShot);
    EXPECT_EQ(t.color, (Rgb{200, 100, 50}));
    EXPECT_EQ(t.direction, 2);
    EXPECT_EQ(t.text, "HELLO");
    EXPECT_EQ(t.delayMs, 300);
    EXPECT_EQ(t.background, (Rgb{1, 2, 3}));
    EXPECT_EQ(t.font, 4);
    EXPECT_EQ(t.align, 1);
    EXPECT_EQ(t.flags, 0x0B);
    EXPECT_EQ(t.verticalOffset, -2);

    // A full 24-byte text has no terminator; embedded bytes are kept as sent.
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const DecodeResult r24 = Decode(TextCommand(0x08, full, 24));
    ASSERT_TRUE(r24.ok);
    EXPECT_EQ(std::get<TextArgs>(r24.command.args).text, full);
    EXPECT_FALSE(r24.command.group);
}

TEST(SimCommandDecoder, DirectBufferFullAndDelta) {
    const DecodeResult full = Decode({0x01, 0x0A, 0x22, 0x11, 0x03, 0x00, 0x00, 1, 2, 3});
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_FALSE(full.command.group);
    EXPECT_EQ(full.command.targetId, 0x1122);
    EXPECT_FALSE(std::get<DirectBufferArgs>(full.command.args).delta);
    EXPECT_EQ(std::get<DirectBufferArgs>(full.command.args).data, (Bytes{1, 2, 3}));

    // Odd kind number, but a direct buffer always names a zone. Bytes past
    // the declared length are not pixels.
    const DecodeResult delta = Decode({0x01, 0x0A, 0x01, 0x00, 0x02, 0x00, 0x80, 9, 8, 7});
    ASSERT_TRUE(delta.ok);
    EXPECT_FALSE(delta.command.group);
    EXPECT_TRUE(std::get<DirectBufferArgs>(delta.command.args).delta);
    EXPECT_EQ(std::get<DirectBufferArgs>(delta.command.args).data, (Bytes{9, 8}));
}

TEST(SimCommandDecoder, Restart) {
    const DecodeResult r = Decode({0x00, 0x02, 0x64, 0x00});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(CommandName(r.command.commandType, r.command.command), "Restart");
    EXPECT_EQ(std::get<RestartArgs>(r.command.args).delayMs, 100);
}

TEST(SimCommandDecoder, PayloadSizeBoundaries) {
    // Each kind with exactly its payload size decodes; one byte less does not.
    const std::vector<std::pair<uint8_t, std::size_t>> sizes = {{0, 10}, {1, 10}, {2, 5}, {3, 5}, {4, 4},
                                                                {5, 4},  {6, 8},  {7, 8}, {8, 41}, {9, 41}};
    for (const auto& [kind, size] : sizes) {
        Bytes exact(2 + size, 0);
        exact[0] = 0x01;
        exact[1] = kind;
        EXPECT_TRUE(Decode(exact).ok) << "kind " << int(kind);
        exact.pop_back();
        const DecodeResult shortOne = Decode(exact);
        EXPECT_FALSE(shortOne.ok) << "kind " << int(kind);
        EXPECT_NE(shortOne.error.find("too short"), std::string::npos) << shortOne.error;
    }
}

TEST(SimCommandDecoder, RefusesMalformedCommands) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "has no header"},
        {"half a header", {0x01}, "has no header"},
        {"unknown command type", {0x02, 0x00, 0, 0}, "unknown command type 2"},
        {"unknown LED kind", {0x01, 0x0B, 0, 0, 0, 0, 0}, "unknown LED command 11"},
        {"unknown system command", {0x00, 0x05, 0, 0}, "unknown system command 5"},
        {"restart without delay", {0x00, 0x02, 0x64}, "Restart payload too short"},
        {"direct buffer shorter than declared", {0x01, 0x0A, 1, 0, 4, 0, 0, 1, 2, 3}, "declares 4 bytes, 3 follow"},
        {"direct buffer of no pixels", {0x01, 0x0A, 1, 0, 0, 0, 0}, "declares no pixel data"},
        {"direct buffer header cut", {0x01, 0x0A, 1, 0, 4, 0}, "too short"},
    };
    for (const Case& c : cases) {
        const DecodeResult r = Decode(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    }
    EXPECT_EQ(DecodeCommand(nullptr, 10).ok, false);

    Bytes tooLong = TextCommand(0x08, "ABC", 25);
    const DecodeResult text = Decode(tooLong);
    EXPECT_FALSE(text.ok);
    EXPECT_NE(text.error.find("text length 25 > 24"), std::string::npos) << text.error;
}

}  // namespace
}  // namespace halyx::sim
