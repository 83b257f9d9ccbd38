// LED, sequence, text, raw and restart commands: the check order and the
// exact bytes each sends, for both device kinds.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_api/c_api_test_util.h"
#include "halyx/animation.hpp"
#include "halyx/name_id.hpp"

namespace halyx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Wire identifiers of names from the MD5 test suite (RFC 1321), digest
// bytes 15 then 14, as an independent check of the identifier.
const Bytes kIdEmpty = {0x7E, 0x42};          // ""
const Bytes kIdA = {0x61, 0x26};              // "a"
const Bytes kIdAbc = {0x72, 0x7F};            // "abc"
const Bytes kIdMessageDigest = {0xD0, 0x61};  // "message digest"

Bytes Id(std::string_view name) {
    const auto bytes = NameIdBytes(name);
    return {bytes[0], bytes[1]};
}

Bytes AnimationId(led::Animation animation) { return Id(led::AnimationName(animation)); }

// Concatenates byte groups.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 24 text bytes, zero padded.
Bytes TextField(std::string_view text) {
    Bytes out(text.begin(), text.end());
    out.resize(24, 0);
    return out;
}

halyx_matrix_text_flags FlagsFromByte(uint8_t byte) {
    halyx_matrix_text_flags flags;
    static_assert(sizeof flags == 1);
    std::memcpy(&flags, &byte, 1);
    return flags;
}

class CApiCommands : public ConnectedDevice {
protected:
    // The next command the peer receives after those already checked.
    Bytes NextCommand() {
        const auto commands = peer_->WaitForTransmissions(++seen_);
        if (commands.size() < seen_) return {};
        return commands[seen_ - 1].payload;
    }

    // Asserts that nothing was sent by the last call: the next command to
    // arrive is a marker sent after it.
    void ExpectNothingSentBeforeMarker() {
        const uint8_t marker[] = {0x00, 0x7F, 0x55};
        ASSERT_EQ(halyx_SendRawCommand(&handle_, marker, sizeof marker), 0);
        EXPECT_EQ(Hex(NextCommand()), "007f55");
    }

    std::size_t seen_ = 0;
};

struct CommandCase {
    const char* name;
    std::function<halyx_error(ts_base_t*)> call;
    Bytes expected;  // header and payload
};

TEST_P(CApiCommands, EachCommandSendsItsExactBytes) {
    const halyx_color color{0xFF, 0x00, 0x10};
    const halyx_color bg{0x0A, 0x0B, 0x0C};
    const Bytes rgb = {0xFF, 0x00, 0x10};
    const Bytes bgRgb = {0x0A, 0x0B, 0x0C};
    const std::string text24(24, 'x');

    const std::vector<CommandCase> cases = {
        {"SetColor", [&](ts_base_t* h) { return halyx_SetColor(h, "abc", color); },
         Cat({{0x01, 0x02}, kIdAbc, rgb})},
        {"SetGroupColor", [&](ts_base_t* h) { return halyx_SetGroupColor(h, "a", color); },
         Cat({{0x01, 0x03}, kIdA, rgb})},
        // Delay 70000 travels as its low 16 bits (4464); both flags give 3.
        {"SetAnimation", [&](ts_base_t* h) { return halyx_SetAnimation(h, "", 14, color, 70000, true, true); },
         Cat({{0x01, 0x00}, kIdEmpty, AnimationId(led::Animation::Fire), {0x70, 0x11}, rgb, {0x03}})},
        // A value without a name travels as the identifier of "None".
        {"SetGroupAnimation", [&](ts_base_t* h) { return halyx_SetGroupAnimation(h, "a", 0, color, 100, false, true); },
         Cat({{0x01, 0x01}, kIdA, Id("None"), {0x64, 0x00}, rgb, {0x02}})},
        {"SetAnimationSequence", [](ts_base_t* h) { return halyx_SetAnimationSequence(h, "abc", "message digest"); },
         Cat({{0x01, 0x04}, kIdAbc, kIdMessageDigest})},
        {"SetGroupAnimationSequence", [](ts_base_t* h) { return halyx_SetGroupAnimationSequence(h, "a", "abc"); },
         Cat({{0x01, 0x05}, kIdA, kIdAbc})},
        {"SetImageSequence",
         [&](ts_base_t* h) { return halyx_SetImageSequence(h, "abc", "logo", color, true, false); },
         Cat({{0x01, 0x06}, kIdAbc, Id("logo"), rgb, {0x01}})},
        {"SetGroupImageSequence",
         [&](ts_base_t* h) { return halyx_SetGroupImageSequence(h, "a", "logo", color, false, true); },
         Cat({{0x01, 0x07}, kIdA, Id("logo"), rgb, {0x02}})},
        {"SetText", [&](ts_base_t* h) { return halyx_SetText(h, "abc", "Hi", color, 3, 70000, true); },
         Cat({{0x01, 0x08}, kIdAbc, {0x01}, rgb, {0x03}, TextField("Hi"), {0x02}, {0x70, 0x11},
              {0, 0, 0, 0, 0, 0, 0}})},
        {"SetGroupText", [&](ts_base_t* h) { return halyx_SetGroupText(h, "a", "", color, 1, 5, false); },
         Cat({{0x01, 0x09}, kIdA, {0x00}, rgb, {0x01}, TextField(""), {0x00}, {0x05, 0x00},
              {0, 0, 0, 0, 0, 0, 0}})},
        // Bits above bit 3 of the flags never travel.
        {"SetTextAdvanced",
         [&](ts_base_t* h) {
             return halyx_SetTextAdvanced(h, "abc", text24.c_str(), color, 2, 300, false, bg, 7, 2,
                                          FlagsFromByte(0xFF), -3);
         },
         Cat({{0x01, 0x08}, kIdAbc, {0x00}, rgb, {0x02}, TextField(text24), {24}, {0x2C, 0x01}, bgRgb,
              {0x07, 0x02, 0x0F, 0xFD}})},
        {"SetGroupTextAdvanced",
         [&](ts_base_t* h) {
             halyx_matrix_text_flags flags{};
             flags.smoothScroll = 1;
             flags.pingPong = 1;
             return halyx_SetGroupTextAdvanced(h, "a", "ok", color, 0, 1, true, bg, 0, 1, flags, 127);
         },
         Cat({{0x01, 0x09}, kIdA, {0x01}, rgb, {0x00}, TextField("ok"), {0x02}, {0x01, 0x00}, bgRgb,
              {0x00, 0x01, 0x05, 0x7F}})},
        {"SendRawCommand",
         [](ts_base_t* h) {
             const uint8_t bytes[] = {0x01, 0x63, 0x00, 0xAB};
             return halyx_SendRawCommand(h, bytes, sizeof bytes);
         },
         {0x01, 0x63, 0x00, 0xAB}},
        {"RestartDevice",
         [](ts_base_t* h) {
             halyx_RestartDevice(h, 100);
             return halyx_error{0};
         },
         {0x00, 0x02, 0x64, 0x00}},
        {"RestartDevice clamped",
         [](ts_base_t* h) {
             halyx_RestartDevice(h, 70000);
             return halyx_error{0};
         },
         {0x00, 0x02, 0xFF, 0xFF}},
    };
    for (const CommandCase& c : cases) {
        ASSERT_EQ(c.call(&handle_), 0) << c.name;
        EXPECT_EQ(Hex(NextCommand()), Hex(c.expected)) << c.name;
    }
}

TEST_P(CApiCommands, TextOverTwentyFourBytesIsRefusedAndNothingIsSent) {
    const halyx_color color{1, 2, 3};
    const std::string text25(25, 'y');
    const halyx_matrix_text_flags flags{};
    EXPECT_EQ(halyx_SetText(&handle_, "z", text25.c_str(), color, 0, 1, false), 1);
    EXPECT_EQ(halyx_SetGroupText(&handle_, "g", text25.c_str(), color, 0, 1, false), 1);
    EXPECT_EQ(halyx_SetTextAdvanced(&handle_, "z", text25.c_str(), color, 0, 1, false, color, 0, 0, flags, 0), 1);
    EXPECT_EQ(halyx_SetGroupTextAdvanced(&handle_, "g", text25.c_str(), color, 0, 1, false, color, 0, 0, flags, 0),
              1);
    ExpectNothingSentBeforeMarker();
}

// Arguments are checked before the link, the link before anything is sent.
TEST_P(CApiCommands, ArgumentsFirstThenTheLink) {
    const halyx_color color{1, 2, 3};
    const halyx_matrix_text_flags flags{};
    const std::vector<std::function<halyx_error()>> missingArgument = {
        [&] { return halyx_SetColor(&handle_, nullptr, color); },
        [&] { return halyx_SetGroupColor(&handle_, nullptr, color); },
        [&] { return halyx_SetAnimation(&handle_, nullptr, 1, color, 1, false, false); },
        [&] { return halyx_SetGroupAnimation(&handle_, nullptr, 1, color, 1, false, false); },
        [&] { return halyx_SetAnimationSequence(&handle_, "z", nullptr); },
        [&] { return halyx_SetAnimationSequence(&handle_, nullptr, "s"); },
        [&] { return halyx_SetGroupAnimationSequence(&handle_, "g", nullptr); },
        [&] { return halyx_SetImageSequence(&handle_, "z", nullptr, color, false, false); },
        [&] { return halyx_SetGroupImageSequence(&handle_, nullptr, "s", color, false, false); },
        [&] { return halyx_SetText(&handle_, "z", nullptr, color, 0, 1, false); },
        [&] { return halyx_SetGroupText(&handle_, nullptr, "t", color, 0, 1, false); },
        [&] { return halyx_SetTextAdvanced(&handle_, "z", nullptr, color, 0, 1, false, color, 0, 0, flags, 0); },
        [&] { return halyx_SetGroupTextAdvanced(&handle_, "g", nullptr, color, 0, 1, false, color, 0, 0, flags, 0); },
        [&] { return halyx_SendRawCommand(&handle_, nullptr, 3); },
        [&] {
            const uint8_t byte = 1;
            return halyx_SendRawCommand(&handle_, &byte, 0);
        },
    };
    for (std::size_t i = 0; i < missingArgument.size(); ++i) EXPECT_EQ(missingArgument[i](), 1) << i;
    ExpectNothingSentBeforeMarker();

    ASSERT_EQ(halyx_Disconnect(&handle_), 0);
    for (std::size_t i = 0; i < missingArgument.size(); ++i) EXPECT_EQ(missingArgument[i](), 1) << i;
    EXPECT_EQ(halyx_SetColor(&handle_, "z", color), 3);
    EXPECT_EQ(halyx_SetAnimationSequence(&handle_, "z", "s"), 3);
    EXPECT_EQ(halyx_SetText(&handle_, "z", "t", color, 0, 1, false), 3);
    // The raw command does not test the link's liveness, but with no link
    // attached nothing can go out, and it says so.
    const uint8_t raw[] = {0x01, 0x02};
    EXPECT_EQ(halyx_SendRawCommand(&handle_, raw, sizeof raw), HALYX_ERR_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CApiCommands, ::testing::Values(Kind::Tessaron, Kind::TessaronAnimate),
                         ParamName);

}  // namespace
}  // namespace halyx::test
