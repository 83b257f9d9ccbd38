// The terminal picture of the virtual device's zones.
#include <gtest/gtest.h>

#include <cctype>

#include "event_log.h"
#include "halyx/name_id.hpp"
#include "sim_device.h"
#include "terminal_view.h"

namespace halyx::sim {
namespace {

DecodedCommand Command(LedKind kind, std::string_view zone, CommandArgs args) {
    DecodedCommand c;
    c.commandType = 1;
    c.command = static_cast<uint8_t>(kind);
    c.targetId = NameId(zone);
    c.args = std::move(args);
    return c;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

TEST(SimTerminalView, StripsAsBlockRowsMatricesAsRectanglesTextAsText) {
    std::optional<config::HalyxConfiguration> config;
    ASSERT_EQ(CheckConfig(std::string(DefaultConfigText()), config), "");
    ZoneStore store(*config);
    const Clock::time_point now = Clock::now();
    store.Apply(Command(LedKind::SetColor, "desk", ColorArgs{{255, 0, 16}}), now);
    TextArgs text;
    text.text = "Hello";
    text.color = {0, 200, 0};
    text.background = {0, 0, 90};
    text.flags = kTextShowBackground | kTextNoScroll;
    store.Apply(Command(LedKind::SetText, "matrix", text), now);

    const std::string screen = TerminalView::Compose({"header line"}, store.Views(now), {"CMD last"}, 100, 40);
    // 100 columns leave 76 cells for LEDs: the 60 desk LEDs each get one block.
    EXPECT_EQ(Count(screen, "\x1b[48;2;255;0;16m "), 60u);
    // The 8 x 32 matrix: four text lines of 32 half blocks. The text is
    // drawn on it: some halves show the text colour, the rest the background.
    EXPECT_EQ(Count(screen, "\u2580"), 4u * 32u);
    const std::size_t paper = Count(screen, "\x1b[38;2;0;0;90m\x1b[48;2;0;0;90m\u2580");
    EXPECT_GT(paper, 0u);
    EXPECT_LT(paper, 4u * 32u);
    EXPECT_GT(Count(screen, "\x1b[38;2;0;200;0m\x1b["), 0u);
    // Text on a matrix is not repeated as a line of characters.
    EXPECT_EQ(screen.find("Hello"), std::string::npos);
    EXPECT_EQ(screen.rfind("header line", 0), 0u);
    EXPECT_NE(screen.find("CMD last"), std::string::npos);
    EXPECT_NE(screen.find("color 255,0,16"), std::string::npos);
}

// Columns a line takes on the screen: escape sequences take none, a UTF-8
// character one.
std::size_t VisibleWidth(const std::string& line) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i])) ) ++i;
            continue;
        }
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++width;
    }
    return width;
}

// A terminal smaller than the picture must not scroll: the lines are cut to
// its width, at most its height of them are written, and the top stays.
TEST(SimTerminalView, PictureIsCutToTheTerminalSize) {
    std::optional<config::HalyxConfiguration> config;
    ASSERT_EQ(CheckConfig(std::string(DefaultConfigText()), config), "");
    ZoneStore store(*config);
    const Clock::time_point now = Clock::now();
    TextArgs text;
    text.text = "Hello";
    text.color = {0, 200, 0};
    store.Apply(Command(LedKind::SetText, "matrix", text), now);
    store.Apply(Command(LedKind::SetColor, "desk", ColorArgs{{1, 2, 3}}), now);
    const std::vector<std::string> log(EventLog::kRecentLines, std::string(120, 'x'));
    const std::string header = "halyx-sim  /dev/pts/7  id=halyx-sim  status=Active  host=none  config=builtin";

    struct Case {
        unsigned width, height;
        bool cut;  // the last line says lines were left out
    };
    const Case cases[] = {{50, 12, true},   {20, 5, true},   {10, 3, true},
                          {200, 60, false}, {80, 17, false}, {80, 16, true}};
    for (const Case& c : cases) {
        const std::string screen = TerminalView::Compose({header}, store.Views(now), log, c.width, c.height);
        ASSERT_GE(screen.size(), 3u);
        ASSERT_EQ(screen.substr(screen.size() - 3), "\x1b[J");
        const std::string body = screen.substr(0, screen.size() - 3);
        std::vector<std::string> lines;
        for (std::size_t start = 0;;) {
            const std::size_t end = body.find('\n', start);
            lines.push_back(body.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        EXPECT_LE(lines.size(), c.height) << c.width << "x" << c.height;
        for (const std::string& line : lines) EXPECT_LE(VisibleWidth(line), c.width) << c.width << "x" << c.height;
        EXPECT_EQ(lines.front().rfind(header.substr(0, std::min<std::size_t>(c.width, header.size())), 0), 0u);
        EXPECT_EQ(lines.back().rfind("(", 0) == 0, c.cut) << c.width << "x" << c.height;
        if (c.width >= 44 && c.height >= 8) {
            // The zones come right after the header: the desk's blocks are there.
            EXPECT_NE(screen.find("\x1b[48;2;1;2;3m "), std::string::npos) << c.width << "x" << c.height;
        }
    }
}

}  // namespace
}  // namespace halyx::sim
