// Decodes the bytes of one Command transmission (two header bytes, then the
// payload) into a typed record. Every length is checked before it is used:
// the bytes come from an untrusted host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyx/animation.hpp"

namespace halyx::sim {

using Rgb = led::Rgb;

// LED command kinds (second header byte when the first is 1).
enum class LedKind : uint8_t {
    SetAnimation = 0,
    SetGroupAnimation = 1,
    SetColor = 2,
    SetGroupColor = 3,
    SetAnimationSequence = 4,
    SetGroupAnimationSequence = 5,
    SetImageSequence = 6,
    SetGroupImageSequence = 7,
    SetText = 8,
    SetGroupText = 9,
    SetDirectBuffer = 10,
};

inline constexpr std::size_t kMaxTextLength = 24;

struct AnimationArgs {
    uint16_t animationId = 0;
    uint16_t delayMs = 0;
    Rgb color;
    uint8_t flags = 0;  // bit 0 reversed, bit 1 one-shot
    bool reversed() const { return (flags & 0x01) != 0; }
    bool oneShot() const { return (flags & 0x02) != 0; }
};

struct ColorArgs {
    Rgb color;
};

struct SequenceArgs {
    uint16_t sequenceId = 0;
};

struct ImageArgs {
    uint16_t imageId = 0;
    Rgb color;
    uint8_t flags = 0;  // bit 0 set-colour, bit 1 one-shot
    bool setColor() const { return (flags & 0x01) != 0; }
    bool oneShot() const { return (flags & 0x02) != 0; }
};

// Bits of TextArgs::flags.
inline constexpr uint8_t kTextSmoothScroll = 0x01;
inline constexpr uint8_t kTextShowBackground = 0x02;
inline constexpr uint8_t kTextPingPong = 0x04;
inline constexpr uint8_t kTextNoScroll = 0x08;

struct TextArgs {
    bool oneShot = false;
    Rgb color;
    uint8_t direction = 0;
    std::string text;  // raw bytes, at most 24
    uint16_t delayMs = 0;
    Rgb background;
    uint8_t font = 0;
    uint8_t align = 0;
    uint8_t flags = 0;
    int8_t verticalOffset = 0;
};

struct DirectBufferArgs {
    bool delta = false;
    uint8_t flags = 0;
    std::vector<uint8_t> data;  // exactly the declared length
};

struct RestartArgs {
    uint16_t delayMs = 0;
};

using CommandArgs =
    std::variant<AnimationArgs, ColorArgs, SequenceArgs, ImageArgs, TextArgs, DirectBufferArgs, RestartArgs>;

struct DecodedCommand {
    uint8_t commandType = 0;  // 0 system, 1 LED
    uint8_t command = 0;
    bool group = false;       // the target is a group, not a zone
    uint16_t targetId = 0;    // zone or group name identifier (not for restart)
    CommandArgs args;
};

struct DecodeResult {
    bool ok = false;
    DecodedCommand command;  // valid when ok
    std::string error;       // why the bytes were refused, when not ok
};

// Decodes one command. Payload bytes beyond what a kind defines are ignored.
DecodeResult DecodeCommand(const uint8_t* bytes, std::size_t length);

// Name of a command for logs, e.g. "SetGroupColor" or "Restart"; "Unknown"
// for anything else.
std::string_view CommandName(uint8_t commandType, uint8_t command);

}  // namespace halyx::sim
