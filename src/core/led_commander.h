#pragma once

// Builds the animation, colour and animation sequence commands.

#include <cstdint>
#include <string_view>

#include "core/color.h"
#include "core/led_command.h"
#include "halyx/animation.hpp"

namespace halyx::internal {

class LEDCommander {
public:
    explicit LEDCommander(Command::LED::LEDCommandSendFunction send);

    // Each operation fills a fresh record, hands it to the send function and
    // returns it. An empty send function raises std::bad_function_call.
    Command::LED::LEDCommand SetAnimation(std::string_view zone, led::Animation animation,
                                          domain::Color color, uint32_t delayMs, bool reversed,
                                          bool oneShot) const;
    Command::LED::LEDCommand SetGroupAnimation(std::string_view group, led::Animation animation,
                                               domain::Color color, uint32_t delayMs,
                                               bool reversed, bool oneShot) const;
    Command::LED::LEDCommand SetColor(std::string_view zone, domain::Color color) const;
    Command::LED::LEDCommand SetGroupColor(std::string_view group, domain::Color color) const;
    Command::LED::LEDCommand SetAnimationSequence(std::string_view zone,
                                                  std::string_view sequence) const;
    Command::LED::LEDCommand SetGroupAnimationSequence(std::string_view group,
                                                       std::string_view sequence) const;

private:
    Command::LED::LEDCommand buildAnimation(Command::LED::LEDCommandType type, std::string_view target,
                                       led::Animation animation, domain::Color color,
                                       uint32_t delayMs, bool reversed, bool oneShot) const;
    Command::LED::LEDCommand buildColor(Command::LED::LEDCommandType type, std::string_view target,
                                   domain::Color color) const;
    Command::LED::LEDCommand buildSequence(Command::LED::LEDCommandType type, std::string_view target,
                                      std::string_view sequence) const;

    Command::LED::LEDCommandSendFunction send_;
};

}  // namespace halyx::internal
