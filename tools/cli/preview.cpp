#include "preview.h"

#include <span>

namespace halyx::cli {

std::vector<std::vector<led::Rgb>> RenderFrames(const std::string& name, std::uint16_t leds,
                                                std::uint32_t frames, led::Rgb color, std::string& error) {
    auto info = led::FindAnimation(name);
    if (!info) {
        error = "unknown animation \"" + name + "\"";
        return {};
    }
    if (leds == 0 || frames == 0) {
        error = "LED count and frame count must be at least 1";
        return {};
    }
    std::vector<std::vector<led::Rgb>> out;
    out.reserve(frames);
    std::vector<led::Rgb> buffer(leds);
    bool rendered_any = false;
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto step = static_cast<std::uint16_t>(i);
        bool ok = led::RenderAnimation(name, step, std::span(buffer), color);
        if (!ok && info->stateCount > 0) {
            ok = led::RenderAnimation(name, static_cast<std::uint16_t>(i % info->stateCount), std::span(buffer),
                                      color);
        }
        rendered_any = rendered_any || ok;
        out.push_back(buffer);
    }
    if (!rendered_any) {
        error = "animation \"" + name + "\" renders no frames";
        return {};
    }
    return out;
}

std::string TerminalLine(const std::vector<led::Rgb>& frame) {
    std::string line;
    line.reserve(frame.size() * 22 + 8);
    for (const auto& c : frame) {
        line += "\x1b[48;2;" + std::to_string(c.r) + ';' + std::to_string(c.g) + ';' + std::to_string(c.b) + "m  ";
    }
    line += "\x1b[0m";
    return line;
}

std::vector<std::uint8_t> FramesToImage(const std::vector<std::vector<led::Rgb>>& frames, std::uint32_t scale) {
    std::vector<std::uint8_t> rgb;
    if (frames.empty() || scale == 0) return rgb;
    const std::size_t width = frames.front().size() * scale;
    rgb.reserve(width * 3 * frames.size() * scale);
    for (const auto& frame : frames) {
        for (std::uint32_t sy = 0; sy < scale; ++sy) {
            for (const auto& c : frame) {
                for (std::uint32_t sx = 0; sx < scale; ++sx) {
                    rgb.push_back(c.r);
                    rgb.push_back(c.g);
                    rgb.push_back(c.b);
                }
            }
        }
    }
    return rgb;
}

}  // namespace halyx::cli
