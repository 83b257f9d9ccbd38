// Scrolling text drawn onto a matrix zone's picture with a 5 x 7 pixel font,
// following the text command's colours, direction, alignment, flags and
// vertical offset.
#pragma once

#include <cstdint>
#include <span>

#include "command_decoder.h"

namespace halyx::sim {

// Scroll step period when the command gives 0.
inline constexpr uint16_t kDefaultTextDelayMs = 100;

// Scroll directions of the text command (the values the SDK's C header names).
inline constexpr uint8_t kScrollLeft = 0;
inline constexpr uint8_t kScrollRight = 1;
inline constexpr uint8_t kScrollUp = 2;
inline constexpr uint8_t kScrollDown = 3;

// Alignment values: where text that does not scroll horizontally sits.
inline constexpr uint8_t kAlignLeft = 0;
inline constexpr uint8_t kAlignCenter = 1;
inline constexpr uint8_t kAlignRight = 2;

// Draws `text` as it stands `elapsedMs` after the command into `grid`, the
// matrix's `rows` x `cols` pixels in row-major order from the top left.
// Every pixel is written: text colour, or the background (black unless the
// show-background flag is set). Bytes outside printable ASCII show as '?'.
void DrawMatrixText(std::span<Rgb> grid, uint16_t rows, uint16_t cols, const TextArgs& text, uint64_t elapsedMs);

}  // namespace halyx::sim
