#include "preview.h"

#include <algorithm>
#include <string_view>

namespace halyx::cli {

bool RenderFrames(const std::string& name, std::uint16_t leds, std::uint32_t frames, led::Rgb color,
                  const std::function<void(std::span<const led::Rgb>)>& on_frame, std::string& error) {
    auto info = led::FindAnimation(name);
    if (!info) {
        error = "unknown animation \"" + name + "\"";
        return false;
    }
    if (leds == 0 || frames == 0) {
        error = "LED count and frame count must be at least 1";
        return false;
    }
    std::vector<led::Rgb> buffer(leds);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto step = static_cast<std::uint16_t>(i);
        bool ok = led::RenderAnimation(name, step, std::span(buffer), color);
        if (!ok && info->stateCount > 0) {
            ok = led::RenderAnimation(name, static_cast<std::uint16_t>(i % info->stateCount), std::span(buffer),
                                      color);
        }
        if (!ok && i == 0) {
            error = "animation \"" + name + "\" renders no frames";
            return false;
        }
        on_frame(buffer);
    }
    return true;
}

bool UseColour(bool is_terminal, const char* no_color, const char* term) {
    const bool no_color_set = no_color != nullptr && *no_color != '\0';
    const bool dumb = term != nullptr && std::string_view(term) == "dumb";
    return is_terminal && !no_color_set && !dumb;
}

TerminalFit FitTerminal(std::size_t leds, std::size_t columns) {
    if (columns == 0 || leds * 2 <= columns) return {leds, 2};
    return {std::min(leds, columns), 1};
}

std::string TerminalLine(std::span<const led::Rgb> frame, bool colour, std::size_t cells) {
    const std::string blank(cells, ' ');
    std::string line;
    if (colour) {
        line.reserve(frame.size() * (20 + cells) + 8);
        for (const auto& c : frame) {
            line += "\x1b[48;2;" + std::to_string(c.r) + ';' + std::to_string(c.g) + ';' + std::to_string(c.b) +
                    'm' + blank;
        }
        line += "\x1b[0m";
        return line;
    }
    // Brightest component picks the character, from blank (off) to '@' (full).
    static constexpr char kRamp[] = " .:-=+*#%@";
    constexpr int kSteps = sizeof kRamp - 2;
    line.reserve(frame.size() * cells);
    for (const auto& c : frame) {
        const int level = std::max({c.r, c.g, c.b});
        line.append(cells, kRamp[(level * kSteps + 254) / 255]);
    }
    return line;
}

std::vector<std::uint8_t> ScaledRow(std::span<const led::Rgb> frame, std::uint32_t scale) {
    std::vector<std::uint8_t> row;
    row.reserve(frame.size() * scale * 3);
    for (const auto& c : frame) {
        for (std::uint32_t sx = 0; sx < scale; ++sx) {
            row.push_back(c.r);
            row.push_back(c.g);
            row.push_back(c.b);
        }
    }
    return row;
}

}  // namespace halyx::cli
