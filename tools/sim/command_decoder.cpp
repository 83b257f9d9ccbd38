#include "command_decoder.h"

#include <array>

namespace halyx::sim {

namespace {

constexpr uint8_t kSystem = 0;
constexpr uint8_t kLed = 1;
constexpr uint8_t kRestart = 2;
constexpr std::size_t kHeaderSize = 2;
constexpr std::size_t kDirectHeaderSize = 5;

// Payload bytes each LED kind needs, by kind (10: only its header).
constexpr std::array<std::size_t, 11> kPayloadSize = {10, 10, 5, 5, 4, 4, 8, 8, 41, 41, 5};

constexpr std::array<std::string_view, 11> kLedNames = {
    "SetAnimation",         "SetGroupAnimation",         "SetColor",
    "SetGroupColor",        "SetAnimationSequence",      "SetGroupAnimationSequence",
    "SetImageSequence",     "SetGroupImageSequence",     "SetText",
    "SetGroupText",         "SetDirectBuffer"};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
Rgb Color(const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; }

DecodeResult Fail(std::string error) {
    DecodeResult result;
    result.error = std::move(error);
    return result;
}

}  // namespace

std::string_view CommandName(uint8_t commandType, uint8_t command) {
    if (commandType == kSystem && command == kRestart) return "Restart";
    if (commandType == kLed && command < kLedNames.size()) return kLedNames[command];
    return "Unknown";
}

DecodeResult DecodeCommand(const uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length < kHeaderSize) {
        return Fail("command of " + std::to_string(length) + " bytes has no header");
    }
    const uint8_t type = bytes[0];
    const uint8_t command = bytes[1];
    const uint8_t* p = bytes + kHeaderSize;
    const std::size_t n = length - kHeaderSize;

    DecodeResult result;
    result.command.commandType = type;
    result.command.command = command;

    if (type == kSystem) {
        if (command != kRestart) return Fail("unknown system command " + std::to_string(command));
        if (n < 2) return Fail("Restart payload too short: " + std::to_string(n) + " < 2");
        result.command.args = RestartArgs{U16(p)};
        result.ok = true;
        return result;
    }
    if (type != kLed) return Fail("unknown command type " + std::to_string(type));
    if (command >= kPayloadSize.size()) return Fail("unknown LED command " + std::to_string(command));

    const std::string_view name = kLedNames[command];
    if (n < kPayloadSize[command]) {
        return Fail(std::string(name) + " payload too short: " + std::to_string(n) + " < " +
                    std::to_string(kPayloadSize[command]));
    }
    result.command.targetId = U16(p);
    const auto kind = static_cast<LedKind>(command);
    result.command.group = kind != LedKind::SetDirectBuffer && (command & 1) != 0;

    switch (kind) {
    case LedKind::SetAnimation:
    case LedKind::SetGroupAnimation: {
        AnimationArgs a;
        a.animationId = U16(p + 2);
        a.delayMs = U16(p + 4);
        a.color = Color(p + 6);
        a.flags = p[9];
        result.command.args = a;
        break;
    }
    case LedKind::SetColor:
    case LedKind::SetGroupColor:
        result.command.args = ColorArgs{Color(p + 2)};
        break;
    case LedKind::SetAnimationSequence:
    case LedKind::SetGroupAnimationSequence:
        result.command.args = SequenceArgs{U16(p + 2)};
        break;
    case LedKind::SetImageSequence:
    case LedKind::SetGroupImageSequence: {
        ImageArgs a;
        a.imageId = U16(p + 2);
        a.color = Color(p + 4);
        a.flags = p[7];
        result.command.args = a;
        break;
    }
    case LedKind::SetText:
    case LedKind::SetGroupText: {
        // Payload offsets: record offset - 1.
        TextArgs a;
        a.oneShot = p[2] != 0;
        a.color = Color(p + 3);
        a.direction = p[6];
        const uint8_t textLength = p[31];
        if (textLength > kMaxTextLength) {
            return Fail(std::string(name) + " text length " + std::to_string(textLength) + " > " +
                        std::to_string(kMaxTextLength));
        }
        a.text.assign(reinterpret_cast<const char*>(p + 7), textLength);
        a.delayMs = U16(p + 32);
        a.background = Color(p + 34);
        a.font = p[37];
        a.align = p[38];
        a.flags = p[39];
        a.verticalOffset = static_cast<int8_t>(p[40]);
        result.command.args = std::move(a);
        break;
    }
    case LedKind::SetDirectBuffer: {
        const uint16_t declared = U16(p + 2);
        if (declared == 0) return Fail("SetDirectBuffer declares no pixel data");
        if (n - kDirectHeaderSize < declared) {
            return Fail("SetDirectBuffer declares " + std::to_string(declared) + " bytes, " +
                        std::to_string(n - kDirectHeaderSize) + " follow");
        }
        DirectBufferArgs a;
        a.flags = p[4];
        a.delta = (p[4] & 0x80) != 0;
        a.data.assign(p + kDirectHeaderSize, p + kDirectHeaderSize + declared);
        result.command.args = std::move(a);
        break;
    }
    }
    result.ok = true;
    return result;
}

}  // namespace halyx::sim
