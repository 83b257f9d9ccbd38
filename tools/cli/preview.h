// Offline rendering of catalogue animations for the `preview` command.
#ifndef HALYX_CLI_PREVIEW_H
#define HALYX_CLI_PREVIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "halyx/animation.hpp"

namespace halyx::cli {

// `frames` consecutive frames of the named animation on a strip of `leds`
// LEDs, each frame rendered into the previous one (renderers keep state in
// the buffer). A step the renderer refuses (Blink past its two phases) is
// retried at the step modulo the catalogue's step count; if it still gives
// nothing the previous frame is repeated. Empty, with `error` set, for an
// unknown name or an animation that renders nothing at all.
std::vector<std::vector<led::Rgb>> RenderFrames(const std::string& name, std::uint16_t leds,
                                                std::uint32_t frames, led::Rgb color, std::string& error);

// One frame as a line of 24-bit-colour terminal blocks (two cells per LED).
std::string TerminalLine(const std::vector<led::Rgb>& frame);

// Frames stacked as rows of a packed RGB image, each LED `scale` x `scale`
// pixels.
std::vector<std::uint8_t> FramesToImage(const std::vector<std::vector<led::Rgb>>& frames, std::uint32_t scale);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PREVIEW_H
