// Text drawn on a matrix zone: where the glyphs stand for each scroll mode,
// alignment and offset, and what the other pixels show.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "matrix_text.h"

namespace halyx::sim {
namespace {

constexpr uint16_t kRows = 8;
constexpr uint16_t kCols = 32;
constexpr Rgb kInk{0, 200, 0};
constexpr Rgb kPaper{0, 0, 90};
constexpr uint16_t kDelay = 10;

struct Box {
    int left, right, top, bottom;
    bool operator==(const Box&) const = default;
};

// Bounding box of the text-coloured pixels; none when nothing is lit.
std::optional<Box> InkBox(const std::vector<Rgb>& grid) {
    std::optional<Box> box;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kCols; ++x) {
            const Rgb& p = grid[static_cast<std::size_t>(y) * kCols + x];
            if (p.r != kInk.r || p.g != kInk.g || p.b != kInk.b) continue;
            if (!box) box = Box{x, x, y, y};
            box->left = std::min(box->left, x);
            box->right = std::max(box->right, x);
            box->top = std::min(box->top, y);
            box->bottom = std::max(box->bottom, y);
        }
    }
    return box;
}

TextArgs Text(uint8_t direction, uint8_t flags, uint8_t align = kAlignLeft, int8_t offset = 0, bool oneShot = false) {
    TextArgs t;
    // 'H': its outer columns are lit top to bottom, so the box is the glyph's.
    // One character assigned, not a literal: GCC 12 warns falsely
    // (-Wrestrict) on assigning a literal to a string at -O3.
    t.text.assign(1, 'H');
    t.color = kInk;
    t.background = kPaper;
    t.direction = direction;
    t.delayMs = kDelay;
    t.flags = flags;
    t.align = align;
    t.verticalOffset = offset;
    t.oneShot = oneShot;
    return t;
}

TEST(SimMatrixText, GlyphsStandWhereTheScrollModeAndStepPutThem) {
    constexpr uint8_t kSmooth = kTextSmoothScroll;
    struct Case {
        const char* name;
        TextArgs text;
        uint64_t step;
        std::optional<Box> box;
    };
    const Case cases[] = {
        {"still, left", Text(kScrollLeft, kTextNoScroll), 7, Box{0, 4, 0, 6}},
        {"still, centred", Text(kScrollLeft, kTextNoScroll, kAlignCenter), 0, Box{13, 17, 0, 6}},
        {"still, right", Text(kScrollLeft, kTextNoScroll, kAlignRight), 0, Box{27, 31, 0, 6}},
        {"still, one row down", Text(kScrollLeft, kTextNoScroll, kAlignLeft, 1), 0, Box{0, 4, 1, 7}},
        {"left, before it enters", Text(kScrollLeft, kSmooth), 0, std::nullopt},
        {"left, first column in", Text(kScrollLeft, kSmooth), 1, Box{31, 31, 0, 6}},
        {"left, ten pixels in", Text(kScrollLeft, kSmooth), 10, Box{22, 26, 0, 6}},
        {"left by characters", Text(kScrollLeft, 0), 2, Box{20, 24, 0, 6}},
        {"right, partly in", Text(kScrollRight, kSmooth), 3, Box{0, 2, 0, 6}},
        {"up, two rows in", Text(kScrollUp, kSmooth), 2, Box{0, 4, 6, 7}},
        {"down, three rows in", Text(kScrollDown, kSmooth), 3, Box{0, 4, 0, 2}},
        {"ping-pong, going", Text(kScrollLeft, kSmooth | kTextPingPong), 5, Box{5, 9, 0, 6}},
        {"ping-pong, coming back", Text(kScrollLeft, kSmooth | kTextPingPong), 30, Box{24, 28, 0, 6}},
        {"left, once, gone", Text(kScrollLeft, kSmooth, kAlignLeft, 0, true), 37, std::nullopt},
        {"left, looping, back in", Text(kScrollLeft, kSmooth), 38, Box{31, 31, 0, 6}},
    };
    for (const Case& c : cases) {
        std::vector<Rgb> grid(std::size_t{kRows} * kCols);
        DrawMatrixText(grid, kRows, kCols, c.text, c.step * kDelay);
        EXPECT_EQ(InkBox(grid), c.box) << c.name;
    }
}

TEST(SimMatrixText, UnlitPixelsShowTheBackgroundOnlyWhenAsked) {
    for (const bool background : {true, false}) {
        TextArgs t = Text(kScrollLeft, kTextNoScroll | (background ? kTextShowBackground : 0));
        t.text.assign(1, '\x01');  // not printable: drawn as '?'
        std::vector<Rgb> grid(std::size_t{kRows} * kCols, Rgb{1, 2, 3});
        DrawMatrixText(grid, kRows, kCols, t, 0);
        const Rgb expected = background ? kPaper : Rgb{};
        std::size_t ink = 0;
        for (const Rgb& p : grid) {
            if (p.r == kInk.r && p.g == kInk.g && p.b == kInk.b) {
                ++ink;
            } else {
                EXPECT_TRUE(p.r == expected.r && p.g == expected.g && p.b == expected.b);
            }
        }
        // '?' has 9 lit pixels in the 5 x 7 font.
        EXPECT_EQ(ink, 9u) << background;
    }
}

}  // namespace
}  // namespace halyx::sim
