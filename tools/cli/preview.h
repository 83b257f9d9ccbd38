// Offline rendering of catalogue animations for the `preview` command.
#ifndef HALYX_CLI_PREVIEW_H
#define HALYX_CLI_PREVIEW_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "halyx/animation.hpp"

namespace halyx::cli {

// Calls `on_frame` for `frames` consecutive frames of the named animation
// (catalogue spelling) on a strip of `leds` LEDs, each frame rendered into
// the previous one (renderers keep state in the buffer); only that one
// frame is held in memory. A step the renderer refuses (Blink past its two
// phases) is retried at the step modulo the catalogue's step count; if it
// still gives nothing the previous frame is repeated. False, with `error`
// set and no frame delivered, for an unknown name, a zero size, or an
// animation that renders no first frame.
bool RenderFrames(const std::string& name, std::uint16_t leds, std::uint32_t frames, led::Rgb color,
                  const std::function<void(std::span<const led::Rgb>)>& on_frame, std::string& error);

// Whether terminal output may carry colour escape codes: only to a terminal,
// not when NO_COLOR is set to a non-empty value, and not to a terminal that
// says it has no escape codes (TERM=dumb). `no_color` and `term` are the
// variables' values, null when unset.
bool UseColour(bool is_terminal, const char* no_color, const char* term);

// How a strip of `leds` LEDs fits a terminal `columns` wide (0: width
// unknown, anything fits): two cells per LED, one when two do not fit, and
// with one cell only the first `columns` LEDs.
struct TerminalFit {
    std::size_t leds = 0;   // LEDs shown, from the first
    std::size_t cells = 2;  // cells per LED
};
TerminalFit FitTerminal(std::size_t leds, std::size_t columns);

// One frame as a line of `cells` cells per LED: 24-bit-colour blocks, or
// without colour a character whose density follows the LED's brightness.
std::string TerminalLine(std::span<const led::Rgb> frame, bool colour, std::size_t cells = 2);

// One frame as `scale` rows of packed RGB, each LED `scale` pixels wide.
std::vector<std::uint8_t> ScaledRow(std::span<const led::Rgb> frame, std::uint32_t scale);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PREVIEW_H
