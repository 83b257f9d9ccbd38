#include "preview.h"

#include <algorithm>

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

bool UseColour(bool is_terminal, const char* no_color) {
    return is_terminal && (no_color == nullptr || *no_color == '\0');
}

std::string TerminalLine(std::span<const led::Rgb> frame, bool colour) {
    std::string line;
    if (colour) {
        line.reserve(frame.size() * 22 + 8);
        for (const auto& c : frame) {
            line += "\x1b[48;2;" + std::to_string(c.r) + ';' + std::to_string(c.g) + ';' + std::to_string(c.b) +
                    "m  ";
        }
        line += "\x1b[0m";
        return line;
    }
    // Brightest component picks the character, from blank (off) to '@' (full).
    static constexpr char kRamp[] = " .:-=+*#%@";
    constexpr int kSteps = sizeof kRamp - 2;
    line.reserve(frame.size() * 2);
    for (const auto& c : frame) {
        const int level = std::max({c.r, c.g, c.b});
        const char cell = kRamp[(level * kSteps + 254) / 255];
        line += cell;
        line += cell;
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
