// The terminal picture of the virtual device's zones.
#include <gtest/gtest.h>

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

    const std::string screen = TerminalView::Compose({"header line"}, store.Views(now), {"CMD last"}, 100);
    // 100 columns leave 86 cells: the 60 desk LEDs each get one block.
    EXPECT_EQ(Count(screen, "\x1b[48;2;255;0;16m "), 60u);
    // The 8 x 32 matrix: four text lines of 32 half blocks, all background.
    EXPECT_EQ(Count(screen, "\u2580"), 4u * 32u);
    EXPECT_EQ(Count(screen, "\x1b[38;2;0;0;90m\x1b[48;2;0;0;90m\u2580"), 4u * 32u);
    EXPECT_NE(screen.find("\x1b[38;2;0;200;0mHello"), std::string::npos);
    EXPECT_EQ(screen.rfind("header line", 0), 0u);
    EXPECT_NE(screen.find("CMD last"), std::string::npos);
    EXPECT_NE(screen.find("color 255,0,16"), std::string::npos);
}

}  // namespace
}  // namespace halyx::sim
