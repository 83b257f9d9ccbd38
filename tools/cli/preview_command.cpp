// preview: an animation rendered offline, to the terminal or a PNG file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#define HALYX_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define HALYX_ISATTY(fd) ::isatty(fd)
#endif

#include "animation_names.h"
#include "command_support.h"
#include "png_writer.h"
#include "preview.h"

namespace halyx::cli {

int RunPreview(const PreviewOptions& o) {
    const auto info = FindCatalogueAnimation(o.name);
    if (!info) {
        std::vector<std::string> names;
        for (const auto& entry : led::ListAnimations()) names.emplace_back(entry.name);
        return UsageError(UnknownAnimationMessage(o.name, names));
    }
    const std::string name(info->name);
    led::Rgb color = info->color;
    if (!o.color.empty()) {
        auto parsed = ColorArgument(o.color);
        if (!parsed) return kExitUsage;
        color = {parsed->r, parsed->g, parsed->b};
    }
    // The command line keeps --leds within 16 bits.
    const auto leds = static_cast<std::uint16_t>(o.leds);
    const auto frames = static_cast<std::uint32_t>(o.frames);
    std::string error;

    if (o.png.empty()) {
        const bool colour = UseColour(HALYX_ISATTY(1) != 0, std::getenv("NO_COLOR"));
        const bool ok = RenderFrames(
            name, leds, frames, color,
            [&](std::span<const led::Rgb> frame) { std::printf("%s\n", TerminalLine(frame, colour).c_str()); },
            error);
        return ok ? kExitOk : ReportMessage(error);
    }

    const auto scale = static_cast<std::uint32_t>(o.scale);
    const std::uint64_t width = std::uint64_t{leds} * scale;
    const std::uint64_t height = std::uint64_t{frames} * scale;
    if (width * height > kMaxPreviewPixels) {
        return UsageError("a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is over the limit of " + std::to_string(kMaxPreviewPixels) +
                          " pixels: use fewer --leds or --frames, or a smaller --scale");
    }
    std::ofstream file(o.png, std::ios::binary | std::ios::trunc);
    if (!file) return ReportMessage("cannot open " + o.png);
    PngWriter png(file, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const bool rendered = RenderFrames(
        name, leds, frames, color,
        [&](std::span<const led::Rgb> frame) {
            const auto row = ScaledRow(frame, scale);
            for (std::uint32_t y = 0; y < scale; ++y) png.WriteRow(row);
        },
        error);
    if (!rendered || !png.Finish()) {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(o.png, ignored);  // no half-written image left behind
        return ReportMessage(rendered ? "cannot write " + o.png + ": " + png.error() : error);
    }
    std::printf("%u frames of %u LEDs written to %s\n", static_cast<unsigned>(frames), static_cast<unsigned>(leds),
                o.png.c_str());
    return kExitOk;
}

}  // namespace halyx::cli
