// preview: an animation rendered offline, to the terminal or a PNG file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define HALYX_ISATTY(fd) _isatty(fd)
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define HALYX_ISATTY(fd) ::isatty(fd)
#endif

#include "animation_names.h"
#include "command_support.h"
#include "file_io.h"
#include "png_writer.h"
#include "preview.h"

namespace halyx::cli {
namespace {

// Columns of the terminal on standard output; 0 when unknown.
std::size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    const char* columns = std::getenv("COLUMNS");
    const long value = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

}  // namespace

int RunPreview(const PreviewOptions& o) {
    const auto info = FindCatalogueAnimation(o.name);
    if (!info) return UsageError(UnknownAnimationMessage(o.name, PreviewableNames()));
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
        const bool terminal = HALYX_ISATTY(1) != 0;
        const bool colour = UseColour(terminal, std::getenv("NO_COLOR"), std::getenv("TERM"));
        // Lines wider than the terminal would wrap into a mess; elsewhere
        // (a pipe, a file) every LED is written.
        const TerminalFit fit = FitTerminal(leds, terminal ? TerminalColumns() : 0);
        if (fit.leds < leds) {
            std::fprintf(stderr, "halyx: showing the first %zu of %u LEDs, as many as the terminal is wide\n",
                         fit.leds, static_cast<unsigned>(leds));
        }
        const bool ok = RenderFrames(
            name, leds, frames, color,
            [&](std::span<const led::Rgb> frame) {
                std::printf("%s\n", TerminalLine(frame.first(fit.leds), colour, fit.cells).c_str());
            },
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
    OutputFile file;
    if (!file.Open(o.png)) return ReportMessage(file.error());
    PngWriter png(file.stream(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const bool rendered = RenderFrames(
        name, leds, frames, color,
        [&](std::span<const led::Rgb> frame) {
            const auto row = ScaledRow(frame, scale);
            for (std::uint32_t y = 0; y < scale; ++y) png.WriteRow(row);
        },
        error);
    const bool encoded = rendered && png.Finish();
    const bool written = file.Close();
    if (!encoded || !written) {
        // No half-written image left behind; a device node (/dev/full) stays.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(o.png, ignored)) std::filesystem::remove(o.png, ignored);
        if (!rendered) return ReportMessage(error);
        // The system's reason for a failed write says more than the encoder's.
        return ReportMessage(!written ? file.error() : "cannot write " + o.png + ": " + png.error());
    }
    std::printf("%u frames of %u LEDs written to %s\n", static_cast<unsigned>(frames), static_cast<unsigned>(leds),
                o.png.c_str());
    return kExitOk;
}

}  // namespace halyx::cli
