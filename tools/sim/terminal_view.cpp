#include "terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "event_log.h"

namespace halyx::sim {

namespace {

constexpr unsigned kNameWidth = 12;

std::string Fg(Rgb c) {
    return "\x1b[38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}
std::string Bg(Rgb c) {
    return "\x1b[48;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b) + "m";
}
constexpr const char* kReset = "\x1b[0m";
constexpr const char* kClearLine = "\x1b[K";

std::string Name(const std::string& id) {
    std::string s = id.substr(0, kNameWidth - 1);
    s.resize(kNameWidth, ' ');
    return s;
}

// Strip: one block per LED; longer strips are sampled to fit the width.
std::string StripRow(const std::vector<Rgb>& leds, unsigned width) {
    std::string row;
    const std::size_t n = leds.size();
    const std::size_t cells = std::min<std::size_t>(n, width);
    for (std::size_t i = 0; i < cells; ++i) row += Bg(leds[i * n / cells]) + " ";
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
                                  const std::vector<std::string>& recentLog, unsigned width) {
    const unsigned cells = width > kNameWidth + 2 ? width - kNameWidth - 2 : 10;
    std::string out;
    for (const std::string& line : header) out += line + kClearLine + "\n";
    out += std::string(kClearLine) + "\n";
    for (const ZoneView& z : zones) {
        const std::string label = " " + z.label;
        // Matrices too large to lay out are shown like strips.
        const bool asMatrix = z.info.matrix && uint64_t{z.info.rows} * z.info.cols == z.leds.size();
        if (!asMatrix) {
            out += Name(z.info.id) + StripRow(z.leds, cells) + label + kClearLine + "\n";
        } else {
            // Two LED rows per line: the upper half block takes the first
            // row's colour, the background the second's.
            const uint16_t rows = z.info.rows;
            const uint16_t cols = static_cast<uint16_t>(std::min<unsigned>(z.info.cols, cells));
            std::vector<Rgb> grid(static_cast<std::size_t>(rows) * z.info.cols);
            for (uint32_t i = 0; i < z.leds.size() && i < grid.size(); ++i) {
                const auto [r, c] = MatrixPosition(i, rows, z.info.cols, z.info.orientation);
                grid[static_cast<std::size_t>(r) * z.info.cols + c] = z.leds[i];
            }
            for (uint16_t r = 0; r < rows; r += 2) {
                out += r == 0 ? Name(z.info.id) : std::string(kNameWidth, ' ');
                for (uint16_t c = 0; c < cols; ++c) {
                    const Rgb top = grid[static_cast<std::size_t>(r) * z.info.cols + c];
                    const Rgb bottom = r + 1 < rows ? grid[static_cast<std::size_t>(r + 1) * z.info.cols + c] : Rgb{};
                    out += Fg(top) + Bg(bottom) + "\u2580";
                }
                out += kReset;
                if (r == 0) out += label;
                out += std::string(kClearLine) + "\n";
            }
        }
        if (z.mode == ZoneMode::Text && !z.text.empty()) {
            // The text scrolls through a window as wide as the zone.
            const std::string padded = z.text + "   ";
            const std::size_t window = std::min<std::size_t>(cells, std::max<std::size_t>(z.text.size(), 8));
            std::string shown;
            for (std::size_t i = 0; i < window; ++i) shown += padded[(z.textScroll + i) % padded.size()];
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
            }
            out += std::string(kNameWidth, ' ') + Fg(z.textColor) + shown + kReset + kClearLine + "\n";
        }
    }
    out += std::string(kClearLine) + "\n";
    for (const std::string& line : recentLog) out += line.substr(0, width) + kClearLine + "\n";
    out += "\x1b[J";
    return out;
}

void TerminalView::Draw(const std::vector<std::string>& header, const std::vector<ZoneView>& zones,
                        const std::vector<std::string>& recentLog) {
    if (!entered_) return;
    winsize ws{};
    unsigned width = 80;
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    const std::string frame = "\x1b[H" + Compose(header, zones, recentLog, width);
    std::fwrite(frame.data(), 1, frame.size(), out_);
    std::fflush(out_);
}

}  // namespace halyx::sim
