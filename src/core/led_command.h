#pragma once

// The fixed 42-byte LED command record and its payload layouts. Byte 0 is the
// command kind; bytes 1 to 41 hold one of the payloads below. Every payload
// struct spans all 41 bytes (unused bytes are an explicit zero tail), so a
// record built from one of them has no undefined byte. All multi-byte fields
// are little-endian, which is the host order on every supported target.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/color.h"

namespace halyx::internal::Command::LED {

static_assert(std::endian::native == std::endian::little,
              "LED command records are laid out for little-endian hosts");

enum class LEDCommandType : uint8_t {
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

inline constexpr std::size_t kLEDCommandSize = 42;
inline constexpr std::size_t kLEDPayloadCapacity = kLEDCommandSize - 1;
inline constexpr std::size_t kMaxMatrixTextLength = 24;

// Bytes sent after the header for kinds 0 to 10: the record without its type
// byte, cut to this length. Kind 10 carries pixel data only when built by
// SendDirectBuffer; from a record only its 5-byte header is sent.
inline constexpr uint8_t kLEDPayloadSizes[] = {10, 10, 5, 5, 4, 4, 8, 8, 41, 41, 5};
inline constexpr uint8_t kMaxTableCommandType = 10;

// Flag bits of the animation payload.
inline constexpr uint8_t kAnimationFlagReversed = 0x01;
inline constexpr uint8_t kAnimationFlagOneShot = 0x02;
// Flag bits of the image sequence payload.
inline constexpr uint8_t kImageFlagSetColor = 0x01;
inline constexpr uint8_t kImageFlagOneShot = 0x02;
// Delta flag of the direct buffer payload.
inline constexpr uint8_t kDirectBufferFlagDelta = 0x80;

#pragma pack(push, 1)

// Kinds 0 and 1.
struct AnimationPayload {
    uint16_t targetId;     // zone or group identifier
    uint16_t animationId;  // identifier of the animation's name text
    uint16_t delayMs;      // low 16 bits of the frame delay
    domain::Color color;
    uint8_t flags;         // kAnimationFlag*
    uint8_t reserved[31];
};

// Kinds 2 and 3.
struct ColorPayload {
    uint16_t targetId;
    domain::Color color;
    uint8_t reserved[36];
};

// Kinds 4 and 5.
struct AnimationSequencePayload {
    uint16_t targetId;
    uint16_t sequenceId;
    uint8_t reserved[37];
};

// Kinds 6 and 7.
struct ImageSequencePayload {
    uint16_t targetId;
    uint16_t sequenceId;
    domain::Color color;
    uint8_t flags;  // kImageFlag*
    uint8_t reserved[33];
};

// Kinds 8 and 9.
struct TextPayload {
    uint16_t targetId;
    uint8_t oneShot;  // 0 or 1
    domain::Color color;
    uint8_t direction;
    uint8_t text[kMaxMatrixTextLength];  // unterminated, zero padded
    uint8_t textLength;                  // 0 to 24
    uint16_t delayMs;                    // low 16 bits of the scroll delay
    domain::Color backgroundColor;
    uint8_t font;
    uint8_t align;
    uint8_t flags;  // bit 0 smooth scroll, 1 show background, 2 ping-pong, 3 no scroll
    int8_t yOffset;
};

// Kind 10: header of the direct buffer payload; the pixel bytes follow it.
struct DirectBufferHeader {
    uint16_t zoneId;
    uint16_t length;  // pixel data bytes
    uint8_t flags;    // kDirectBufferFlagDelta
};

struct LEDCommand {
    uint8_t type;  // an LEDCommandType value
    union {
        uint8_t raw[kLEDPayloadCapacity];
        AnimationPayload animation;
        ColorPayload color;
        AnimationSequencePayload animationSequence;
        ImageSequencePayload imageSequence;
        TextPayload text;
    } payload;
};

#pragma pack(pop)

// What the commanders hand each finished record to.
using LEDCommandSendFunction = std::function<void(LEDCommand&)>;

static_assert(sizeof(AnimationPayload) == kLEDPayloadCapacity);
static_assert(sizeof(ColorPayload) == kLEDPayloadCapacity);
static_assert(sizeof(AnimationSequencePayload) == kLEDPayloadCapacity);
static_assert(sizeof(ImageSequencePayload) == kLEDPayloadCapacity);
static_assert(sizeof(TextPayload) == kLEDPayloadCapacity);
static_assert(sizeof(DirectBufferHeader) == 5);
static_assert(sizeof(LEDCommand) == kLEDCommandSize);
static_assert(offsetof(TextPayload, textLength) == 31, "text length is record byte 32");
static_assert(offsetof(TextPayload, yOffset) == 40, "vertical offset is record byte 41");

}  // namespace halyx::internal::Command::LED
