#pragma once

// Builds the image sequence and matrix text commands.

#include <cstdint>
#include <string_view>

#include "core/color.h"
#include "core/led_command.h"

namespace halyx::internal {

class MatrixCommander {
public:
    explicit MatrixCommander(Command::LED::LEDCommandSendFunction send);

    // Each operation fills a fresh record, hands it to the send function and
    // returns it. A text longer than kMaxMatrixTextLength bytes raises
    // std::length_error and nothing is sent. An empty send function raises
    // std::bad_function_call.
    Command::LED::LEDCommand SetImageSequence(std::string_view zone, std::string_view sequence,
                                              domain::Color color, bool setColor,
                                              bool oneShot) const;
    Command::LED::LEDCommand SetGroupImageSequence(std::string_view group,
                                                   std::string_view sequence, domain::Color color,
                                                   bool setColor, bool oneShot) const;
    Command::LED::LEDCommand SetText(std::string_view zone, std::string_view text,
                                     domain::Color color, uint8_t direction, uint32_t delayMs,
                                     bool oneShot) const;
    Command::LED::LEDCommand SetGroupText(std::string_view group, std::string_view text,
                                          domain::Color color, uint8_t direction,
                                          uint32_t delayMs, bool oneShot) const;
    Command::LED::LEDCommand SetTextAdvanced(std::string_view zone, std::string_view text,
                                             domain::Color color, uint8_t direction,
                                             uint32_t delayMs, bool oneShot,
                                             domain::Color backgroundColor, uint8_t font,
                                             uint8_t align, uint8_t flags, int8_t yOffset) const;
    Command::LED::LEDCommand SetGroupTextAdvanced(std::string_view group, std::string_view text,
                                                  domain::Color color, uint8_t direction,
                                                  uint32_t delayMs, bool oneShot,
                                                  domain::Color backgroundColor, uint8_t font,
                                                  uint8_t align, uint8_t flags,
                                                  int8_t yOffset) const;

private:
    struct TextStyle {
        domain::Color backgroundColor{};
        uint8_t font = 0;
        uint8_t align = 0;
        uint8_t flags = 0;
        int8_t yOffset = 0;
    };

    Command::LED::LEDCommand buildImageSequence(Command::LED::LEDCommandType type,
                                                std::string_view target,
                                                std::string_view sequence, domain::Color color,
                                                bool setColor, bool oneShot) const;
    Command::LED::LEDCommand buildText(Command::LED::LEDCommandType type, std::string_view target,
                                       std::string_view text, domain::Color color,
                                       uint8_t direction, uint32_t delayMs, bool oneShot,
                                       const TextStyle& style) const;

    Command::LED::LEDCommandSendFunction send_;
};

}  // namespace halyx::internal
