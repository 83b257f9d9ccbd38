#include "terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "event_log.h"

namespace halyx::sim {

namespace {

constexpr unsigned kNameWidth = 12;
constexpr unsigned kLabelWidth = 12;  // kept for the mode when LEDs would fill the line
constexpr unsigned kDefaultWidth = 80;
constexpr unsigned kDefaultHeight = 24;

std::string Fg(Rgb c) {
    return "\x1b[38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}
std::string Bg(Rgb c) {
    return "\x1b[48;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kClearLine = "\x1b[K";

// Plain text cut to `width` columns.
std::string Clip(const std::string& text, unsigned width) { return text.substr(0, width); }

// The zone name column, cut to the screen when narrower.
std::string Name(const std::string& id, unsigned width) {
    std::string s = id.substr(0, kNameWidth - 1);
    s.resize(kNameWidth, ' ');
    return Clip(s, width);
}

// Strip: one block per LED; longer strips are sampled to fit `cells`.
std::string StripRow(const std::vector<Rgb>& leds, unsigned cells) {
    const std::size_t n = leds.size();
    const std::size_t shown = std::min<std::size_t>(n, cells);
    if (shown == 0) return {};
    std::string row;
    for (std::size_t i = 0; i < shown; ++i) row += Bg(leds[i * n / shown]) + " ";
    return row + kReset;
}

}  // namespace

void TerminalView::Enter() {
    if (!enabled_ || entered_) return;
    std::fputs("\x1b[?1049h\x1b[?25l\x1b[2J", out_);
    std::fflush(out_);
    entered_ = true;
}

void TerminalView::Leave() {
    if (!entered_) return;
    std::fputs("\x1b[0m\x1b[?25h\x1b[?1049l", out_);
    std::fflush(out_);
    entered_ = false;
}

std::string TerminalView::Compose(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
                                  const std::vector<std::string>& recentLog, unsigned width, unsigned height) {
    // Columns after the name column, and those the LEDs may take.
    const unsigned cells = width > kNameWidth ? width - kNameWidth : 0;
    const unsigned ledCells = cells > 2 * kLabelWidth ? cells - kLabelWidth : cells;
    std::vector<std::string> lines;
    for (const std::string& line : header) lines.push_back(Clip(line, width));
    lines.emplace_back();
    for (const ZoneView& z : zones) {
        const std::vector<Rgb> grid = MatrixGrid(z.info, z.leds);
        if (grid.empty()) {
            const unsigned used = static_cast<unsigned>(std::min<std::size_t>(z.leds.size(), ledCells));
            lines.push_back(Name(z.info.id, width) + StripRow(z.leds, ledCells) + Clip(" " + z.label, cells - used));
            if (z.mode == ZoneMode::Text && !z.text.empty() && cells > 0) {
                // The text scrolls through a window as wide as the zone.
                const std::string padded = z.text + "   ";
                const std::size_t window = std::min<std::size_t>(cells, std::max<std::size_t>(z.text.size(), 8));
                std::string shown;
                for (std::size_t i = 0; i < window; ++i) shown += padded[(z.textScroll + i) % padded.size()];
                for (char& c : shown) {
                    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
                }
                lines.push_back(Name("", width) + Fg(z.textColor) + shown + kReset);
            }
            continue;
        }
        // Two LED rows per line: the upper half block takes the first row's
        // colour, the background the second's.
        const uint16_t rows = z.info.rows;
        const unsigned cols = std::min<unsigned>(z.info.cols, ledCells);
        for (uint16_t r = 0; r < rows; r += 2) {
            std::string line = Name(r == 0 ? z.info.id : std::string(), width);
            for (unsigned c = 0; c < cols; ++c) {
                const Rgb top = grid[static_cast<std::size_t>(r) * z.info.cols + c];
                const Rgb bottom = r + 1 < rows ? grid[static_cast<std::size_t>(r + 1) * z.info.cols + c] : Rgb{};
                line += Fg(top) + Bg(bottom) + "\u2580";
            }
            if (cols > 0) line += kReset;
            if (r == 0) line += Clip(" " + z.label, cells - cols);
            lines.push_back(std::move(line));
        }
    }
    lines.emplace_back();
    for (const std::string& line : recentLog) lines.push_back(Clip(line, width));

    // Too many lines: the top stays, the last line says what was cut.
    if (lines.size() > height && height > 0) {
        const std::size_t cut = lines.size() - height + 1;
        lines.resize(height - 1);
        lines.push_back(Clip("(" + std::to_string(cut) + " more lines; enlarge the terminal)", width));
    } else if (height == 0) {
        lines.clear();
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i] + kClearLine;
        if (i + 1 < lines.size()) out += "\n";
    }
    out += "\x1b[J";
    return out;
}

void TerminalView::Draw(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
                        const std::vector<std::string>& recentLog) {
    if (!entered_) return;
    winsize ws{};
    unsigned width = kDefaultWidth;
    unsigned height = kDefaultHeight;
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        width = ws.ws_col;
        height = ws.ws_row;
    }
    const std::string frame = std::string(invalid_.exchange(false) ? "\x1b[2J" : "") + "\x1b[H" +
                              Compose(header, zones, recentLog, width, height);
    std::fwrite(frame.data(), 1, frame.size(), out_);
    std::fflush(out_);
}

}  // namespace halyx::sim
