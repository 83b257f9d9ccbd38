#include "core/led_commander.h"

#include <utility>

#include "halyx/name_id.hpp"

namespace halyx::internal {

using Command::LED::LEDCommand;
using Command::LED::LEDCommandType;

LEDCommander::LEDCommander(Command::LED::LEDCommandSendFunction send) : send_(std::move(send)) {}

LEDCommand LEDCommander::buildAnimation(LEDCommandType type, std::string_view target,
                                   led::Animation animation, domain::Color color,
                                   uint32_t delayMs, bool reversed, bool oneShot) const {
    Command::LED::AnimationPayload payload{};
    payload.targetId = NameId(target);
    // The device knows animations by the identifier of their name text; a
    // value without a name travels as the identifier of "None".
    payload.animationId = NameId(led::AnimationName(animation));
    payload.delayMs = static_cast<uint16_t>(delayMs & 0xFFFFu);
    payload.color = color;
    payload.flags = static_cast<uint8_t>((reversed ? Command::LED::kAnimationFlagReversed : 0) |
                                         (oneShot ? Command::LED::kAnimationFlagOneShot : 0));

    LEDCommand command{};
    command.type = static_cast<uint8_t>(type);
    command.payload.animation = payload;
    send_(command);
    return command;
}

LEDCommand LEDCommander::buildColor(LEDCommandType type, std::string_view target,
                               domain::Color color) const {
    Command::LED::ColorPayload payload{};
    payload.targetId = NameId(target);
    payload.color = color;

    LEDCommand command{};
    command.type = static_cast<uint8_t>(type);
    command.payload.color = payload;
    send_(command);
    return command;
}

LEDCommand LEDCommander::buildSequence(LEDCommandType type, std::string_view target,
                                  std::string_view sequence) const {
    Command::LED::AnimationSequencePayload payload{};
    payload.targetId = NameId(target);
    payload.sequenceId = NameId(sequence);

    LEDCommand command{};
    command.type = static_cast<uint8_t>(type);
    command.payload.animationSequence = payload;
    send_(command);
    return command;
}

LEDCommand LEDCommander::SetAnimation(std::string_view zone, led::Animation anim,
                                      domain::Color c, uint32_t delayMs, bool reversed,
                                      bool oneShot) const {
    return buildAnimation(LEDCommandType::SetAnimation, zone, anim, c, delayMs, reversed, oneShot);
}

LEDCommand LEDCommander::SetGroupAnimation(std::string_view group, led::Animation anim,
                                           domain::Color c, uint32_t delayMs, bool reversed,
                                           bool oneShot) const {
    return buildAnimation(LEDCommandType::SetGroupAnimation, group, anim, c, delayMs, reversed,
                     oneShot);
}

LEDCommand LEDCommander::SetColor(std::string_view zone, domain::Color c) const {
    return buildColor(LEDCommandType::SetColor, zone, c);
}

LEDCommand LEDCommander::SetGroupColor(std::string_view group, domain::Color c) const {
    return buildColor(LEDCommandType::SetGroupColor, group, c);
}

LEDCommand LEDCommander::SetAnimationSequence(std::string_view zone,
                                              std::string_view seq) const {
    return buildSequence(LEDCommandType::SetAnimationSequence, zone, seq);
}

LEDCommand LEDCommander::SetGroupAnimationSequence(std::string_view group,
                                                   std::string_view seq) const {
    return buildSequence(LEDCommandType::SetGroupAnimationSequence, group, seq);
}

}  // namespace halyx::internal
