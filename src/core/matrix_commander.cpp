#include "core/matrix_commander.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "halyx/name_id.hpp"

namespace halyx::internal {

using Command::LED::LEDCommand;
using Command::LED::LEDCommandType;

MatrixCommander::MatrixCommander(Command::LED::LEDCommandSendFunction send)
    : send_(std::move(send)) {}

LEDCommand MatrixCommander::buildImageSequence(LEDCommandType type, std::string_view target,
                                               std::string_view sequence, domain::Color color,
                                               bool setColor, bool oneShot) const {
    Command::LED::ImageSequencePayload payload{};
    payload.targetId = NameId(target);
    payload.sequenceId = NameId(sequence);
    payload.color = color;
    payload.flags = static_cast<uint8_t>((setColor ? Command::LED::kImageFlagSetColor : 0) |
                                         (oneShot ? Command::LED::kImageFlagOneShot : 0));

    LEDCommand command{};
    command.type = static_cast<uint8_t>(type);
    command.payload.imageSequence = payload;
    send_(command);
    return command;
}

LEDCommand MatrixCommander::buildText(LEDCommandType type, std::string_view target,
                                      std::string_view text, domain::Color color,
                                      uint8_t direction, uint32_t delayMs, bool oneShot,
                                      const TextStyle& style) const {
    // The limit counts bytes: the record has room for 24 and no terminator.
    if (text.size() > Command::LED::kMaxMatrixTextLength) {
        throw std::length_error("Matrix text exceeds maximum length of " +
                                std::to_string(Command::LED::kMaxMatrixTextLength) +
                                " characters");
    }

    Command::LED::TextPayload payload{};
    payload.targetId = NameId(target);
    payload.oneShot = oneShot ? 1 : 0;
    payload.color = color;
    payload.direction = direction;
    if (!text.empty()) {
        std::memcpy(payload.text, text.data(), text.size());
    }
    payload.textLength = static_cast<uint8_t>(text.size());
    payload.delayMs = static_cast<uint16_t>(delayMs & 0xFFFFu);
    payload.backgroundColor = style.backgroundColor;
    payload.font = style.font;
    payload.align = style.align;
    payload.flags = style.flags;
    payload.yOffset = style.yOffset;

    LEDCommand command{};
    command.type = static_cast<uint8_t>(type);
    command.payload.text = payload;
    send_(command);
    return command;
}

LEDCommand MatrixCommander::SetImageSequence(std::string_view zone, std::string_view sequence,
                                             domain::Color color, bool setColor,
                                             bool oneShot) const {
    return buildImageSequence(LEDCommandType::SetImageSequence, zone, sequence, color, setColor,
                              oneShot);
}

LEDCommand MatrixCommander::SetGroupImageSequence(std::string_view group,
                                                  std::string_view sequence, domain::Color color,
                                                  bool setColor, bool oneShot) const {
    return buildImageSequence(LEDCommandType::SetGroupImageSequence, group, sequence, color,
                              setColor, oneShot);
}

LEDCommand MatrixCommander::SetText(std::string_view zone, std::string_view text,
                                    domain::Color color, uint8_t direction, uint32_t delayMs,
                                    bool oneShot) const {
    return buildText(LEDCommandType::SetText, zone, text, color, direction, delayMs, oneShot,
                     TextStyle{});
}

LEDCommand MatrixCommander::SetGroupText(std::string_view group, std::string_view text,
                                         domain::Color color, uint8_t direction,
                                         uint32_t delayMs, bool oneShot) const {
    return buildText(LEDCommandType::SetGroupText, group, text, color, direction, delayMs,
                     oneShot, TextStyle{});
}

LEDCommand MatrixCommander::SetTextAdvanced(std::string_view zone, std::string_view text,
                                            domain::Color color, uint8_t direction,
                                            uint32_t delayMs, bool oneShot,
                                            domain::Color backgroundColor, uint8_t font,
                                            uint8_t align, uint8_t flags, int8_t yOffset) const {
    return buildText(LEDCommandType::SetText, zone, text, color, direction, delayMs, oneShot,
                     TextStyle{backgroundColor, font, align, flags, yOffset});
}

LEDCommand MatrixCommander::SetGroupTextAdvanced(std::string_view group, std::string_view text,
                                                 domain::Color color, uint8_t direction,
                                                 uint32_t delayMs, bool oneShot,
                                                 domain::Color backgroundColor, uint8_t font,
                                                 uint8_t align, uint8_t flags,
                                                 int8_t yOffset) const {
    return buildText(LEDCommandType::SetGroupText, group, text, color, direction, delayMs,
                     oneShot, TextStyle{backgroundColor, font, align, flags, yOffset});
}

}  // namespace halyx::internal
