#include "commands.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "color_parse.h"
#include "device_session.h"
#include "halyx/animation.hpp"
#include "png_writer.h"
#include "ports.h"
#include "preview.h"

namespace halyx::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<halyx_color> ColorArgument(const std::string& text) {
    auto color = ParseColor(text);
    if (!color) ReportMessage("invalid colour \"" + text + "\": use #rrggbb or r,g,b (0-255 each)");
    return color;
}

bool CheckTarget(const TargetOptions& target) {
    if (target.zone.empty() == target.group.empty()) {
        ReportMessage("name exactly one target: --zone NAME or --group NAME");
        return false;
    }
    return true;
}

std::string TargetText(const TargetOptions& target) {
    return target.group.empty() ? "zone " + target.zone : "group " + target.group;
}

// Sends a command through the zone or the group function, then watches for
// an error the device reports about it.
template <typename ZoneFn, typename GroupFn>
int SendToTarget(DeviceSession& session, const TargetOptions& target, const char* what, ZoneFn zone_fn,
                 GroupFn group_fn) {
    halyx_error rc = target.group.empty() ? zone_fn(target.zone.c_str()) : group_fn(target.group.c_str());
    if (rc != HALYX_OK) return ReportError(what, rc);
    if (session.CheckDeviceErrors() != 0) return 1;
    std::printf("%s sent to %s\n", what, TargetText(target).c_str());
    return 0;
}

// Waits until `seconds` pass (0: until Ctrl-C) or a stop signal arrives,
// calling `tick` every `period`.
template <typename Tick>
void RunFor(double seconds, std::chrono::milliseconds period, Tick tick) {
    InstallStopHandler();
    if (!(seconds < 1e7)) seconds = 0;  // absurd or NaN durations: run until stopped
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_stop_requested.load() && (seconds <= 0 || Clock::now() < end)) {
        tick();
        std::this_thread::sleep_for(period);
    }
    tick();
}

std::optional<led::Animation> AnimationByName(const std::string& name) {
    for (const auto& [value, text] : led::animationNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

struct ConfigDeleter {
    void operator()(halyx_config* config) const { halyx_FreeConfig(config); }
};
using ConfigPtr = std::unique_ptr<halyx_config, ConfigDeleter>;

// Downloads the device's configuration text; prints the error on failure.
std::optional<std::string> DownloadConfig(DeviceSession& session, int timeout_ms) {
    char* text = nullptr;
    halyx_error rc = halyx_RequestConfigAlloc(session.handle(), &text, static_cast<uint32_t>(timeout_ms));
    if (rc != HALYX_OK) {
        ReportError("configuration download", rc);
        return std::nullopt;
    }
    std::string result(text);
    halyx_FreeString(text);
    return result;
}

ConfigPtr ParseConfigText(const std::string& json) {
    halyx_config* raw = nullptr;
    halyx_error rc = halyx_ParseConfig(json.data(), json.size(), &raw);
    if (rc != HALYX_OK) {
        ReportError("configuration", rc);
        return nullptr;
    }
    return ConfigPtr(raw);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int RunPorts() {
    auto ports = ListSerialPorts();
    if (ports.empty()) {
        std::printf("no serial ports found\n");
        return 0;
    }
    for (const auto& port : ports) {
        if (port.target.empty()) {
            std::printf("%s\n", port.path.c_str());
        } else {
            std::printf("%s -> %s\n", port.path.c_str(), port.target.c_str());
        }
    }
    return 0;
}

int RunAnimationsList() {
    std::printf("%-18s %8s  %s\n", "NAME", "DELAY", "COLOUR");
    for (const auto& info : led::ListAnimations()) {
        if (!AnimationByName(std::string(info.name))) continue;  // catalogue rows without a device name
        std::printf("%-18.*s %6u ms  %u,%u,%u\n", static_cast<int>(info.name.size()), info.name.data(),
                    static_cast<unsigned>(info.delayMs), info.color.r, info.color.g, info.color.b);
    }
    return 0;
}

int RunInfo(const LinkOptions& link) {
    DeviceSession session;
    if (!session.Open(link)) return 1;
    // Status and the enabled flag arrive with the heartbeats: wait for one.
    auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (session.heartbeats() == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    halyx_connection_status status = halyx_GetCurrentStatus(session.handle());
    std::printf("port:       %s\n", link.port.c_str());
    std::printf("connected:  %s\n", status.connected ? "yes" : "no");
    std::printf("status:     %s\n", halyx_StatusToString(halyx_GetDeviceHealth(session.handle())));
    std::printf("enabled:    %s\n", session.heartbeats() > 0 ? (status.enabled ? "yes" : "no") : "unknown (no heartbeat)");
    std::printf("sdk:        %s\n", halyx_GetVersion());
    return 0;
}

int RunColor(const LinkOptions& link, const TargetOptions& target, const std::string& color_text) {
    auto color = ColorArgument(color_text);
    if (!color || !CheckTarget(target)) return 1;
    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto* h = session.handle();
    return SendToTarget(
        session, target, "colour", [&](const char* zone) { return halyx_SetColor(h, zone, *color); },
        [&](const char* group) { return halyx_SetGroupColor(h, group, *color); });
}

int RunAnimate(const LinkOptions& link, const TargetOptions& target, const AnimateOptions& options) {
    if (options.list) return RunAnimationsList();
    auto animation = AnimationByName(options.name);
    if (!animation) {
        return ReportMessage("unknown animation \"" + options.name + "\" (`halyx animate --list` shows the names)");
    }
    auto info = led::FindAnimation(options.name);
    halyx_color color{0, 0, 240};
    if (info) color = {info->color.r, info->color.g, info->color.b};
    if (!options.color.empty()) {
        auto parsed = ColorArgument(options.color);
        if (!parsed) return 1;
        color = *parsed;
    }
    uint32_t delay = options.delay_ms >= 0 ? static_cast<uint32_t>(options.delay_ms) : (info ? info->delayMs : 0u);
    if (!CheckTarget(target)) return 1;
    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto* h = session.handle();
    auto value = static_cast<uint16_t>(*animation);
    return SendToTarget(
        session, target, "animation",
        [&](const char* zone) {
            return halyx_SetAnimation(h, zone, value, color, delay, options.reverse, options.once);
        },
        [&](const char* group) {
            return halyx_SetGroupAnimation(h, group, value, color, delay, options.reverse, options.once);
        });
}

int RunSequence(const LinkOptions& link, const TargetOptions& target, const std::string& sequence) {
    if (!CheckTarget(target)) return 1;
    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto* h = session.handle();
    return SendToTarget(
        session, target, "animation sequence",
        [&](const char* zone) { return halyx_SetAnimationSequence(h, zone, sequence.c_str()); },
        [&](const char* group) { return halyx_SetGroupAnimationSequence(h, group, sequence.c_str()); });
}

int RunImage(const LinkOptions& link, const TargetOptions& target, const std::string& sequence,
             const std::string& color_text, bool once) {
    halyx_color color{0, 0, 0};
    bool tint = !color_text.empty();
    if (tint) {
        auto parsed = ColorArgument(color_text);
        if (!parsed) return 1;
        color = *parsed;
    }
    if (!CheckTarget(target)) return 1;
    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto* h = session.handle();
    return SendToTarget(
        session, target, "image sequence",
        [&](const char* zone) { return halyx_SetImageSequence(h, zone, sequence.c_str(), color, tint, once); },
        [&](const char* group) {
            return halyx_SetGroupImageSequence(h, group, sequence.c_str(), color, tint, once);
        });
}

int RunText(const LinkOptions& link, const TargetOptions& target, const TextOptions& o) {
    static const std::map<std::string, halyx_matrix_text_scroll_direction> kDirections{
        {"left", HALYX_MATRIX_TEXT_SCROLL_LEFT},
        {"right", HALYX_MATRIX_TEXT_SCROLL_RIGHT},
        {"up", HALYX_MATRIX_TEXT_SCROLL_UP},
        {"down", HALYX_MATRIX_TEXT_SCROLL_DOWN}};
    static const std::map<std::string, halyx_matrix_text_align> kAligns{
        {"left", HALYX_MATRIX_TEXT_ALIGN_LEFT},
        {"center", HALYX_MATRIX_TEXT_ALIGN_CENTER},
        {"right", HALYX_MATRIX_TEXT_ALIGN_RIGHT}};
    if (o.text.size() > HALYX_MAX_MATRIX_TEXT_LENGTH) {
        return ReportMessage("text is " + std::to_string(o.text.size()) + " bytes long; at most " +
                             std::to_string(HALYX_MAX_MATRIX_TEXT_LENGTH) + " fit");
    }
    auto color = ColorArgument(o.color);
    if (!color) return 1;
    auto direction = kDirections.find(o.direction);
    if (direction == kDirections.end()) return ReportMessage("direction must be left, right, up or down");
    auto align = kAligns.find(o.align);
    if (align == kAligns.end()) return ReportMessage("alignment must be left, center or right");
    if (o.y_offset < -128 || o.y_offset > 127) return ReportMessage("vertical offset must be -128..127");
    if (o.font < 0 || o.font > 255) return ReportMessage("font must be 0..255");
    const bool advanced = !o.background.empty() || o.font != 0 || o.align != "left" || o.smooth ||
                          o.show_background || o.ping_pong || o.no_scroll || o.y_offset != 0;
    halyx_color background{0, 0, 0};
    if (!o.background.empty()) {
        auto parsed = ColorArgument(o.background);
        if (!parsed) return 1;
        background = *parsed;
    }
    if (!CheckTarget(target)) return 1;
    halyx_matrix_text_flags flags{};
    flags.smoothScroll = o.smooth ? 1 : 0;
    flags.showBackground = o.show_background ? 1 : 0;
    flags.pingPong = o.ping_pong ? 1 : 0;
    flags.noScroll = o.no_scroll ? 1 : 0;
    const auto delay = static_cast<uint32_t>(o.delay_ms < 0 ? 0 : o.delay_ms);
    const auto offset = static_cast<int8_t>(o.y_offset);

    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto* h = session.handle();
    const char* text = o.text.c_str();
    return SendToTarget(
        session, target, "text",
        [&](const char* zone) {
            return advanced ? halyx_SetTextAdvanced(h, zone, text, *color, direction->second, delay, o.once,
                                                    background, o.font, align->second, flags, offset)
                            : halyx_SetText(h, zone, text, *color, direction->second, delay, o.once);
        },
        [&](const char* group) {
            return advanced ? halyx_SetGroupTextAdvanced(h, group, text, *color, direction->second, delay,
                                                         o.once, background, o.font, align->second, flags,
                                                         offset)
                            : halyx_SetGroupText(h, group, text, *color, direction->second, delay, o.once);
        });
}

int RunRaw(const LinkOptions& link, const std::string& hex) {
    auto bytes = ParseHexBytes(hex);
    if (!bytes || bytes->empty()) return ReportMessage("raw command must be hex bytes, e.g. \"01 02 0a\"");
    DeviceSession session;
    if (!session.Open(link)) return 1;
    halyx_error rc = halyx_SendRawCommand(session.handle(), bytes->data(), bytes->size());
    if (rc != HALYX_OK) return ReportError("raw command", rc);
    if (session.CheckDeviceErrors() != 0) return 1;
    std::printf("%zu bytes sent\n", bytes->size());
    return 0;
}

int RunRestart(const LinkOptions& link, int delay_ms) {
    if (delay_ms < 0 || delay_ms > 65535) return ReportMessage("restart delay must be 0..65535 ms");
    DeviceSession session;
    if (!session.Open(link)) return 1;
    halyx_RestartDevice(session.handle(), static_cast<uint32_t>(delay_ms));
    std::printf("restart requested (delay %d ms)\n", delay_ms);
    return 0;
}

int RunEvents(const LinkOptions& link, double seconds) {
    DeviceSession session;
    auto printer = [](halyx_event* event, void*) {
        std::string line = FormatEvent(*event);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };
    halyx_AddEventHandler(session.handle(), printer, nullptr);
    if (!session.Open(link)) return 1;
    RunFor(seconds, std::chrono::milliseconds(50), [] {});
    return 0;
}

int RunConfigGet(const LinkOptions& link, const std::string& out_path, int timeout_ms) {
    DeviceSession session;
    if (!session.Open(link)) return 1;
    auto text = DownloadConfig(session, timeout_ms);
    if (!text) return 1;
    if (out_path.empty() || out_path == "-") {
        std::fwrite(text->data(), 1, text->size(), stdout);
        if (!text->empty() && text->back() != '\n') std::fputc('\n', stdout);
        return 0;
    }
    std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
    file.write(text->data(), static_cast<std::streamsize>(text->size()));
    file.close();
    if (!file) return ReportMessage("cannot write " + out_path);
    std::printf("%zu bytes written to %s\n", text->size(), out_path.c_str());
    return 0;
}

int RunConfigPut(const LinkOptions& link, const std::string& in_path) {
    std::string json;
    if (!ReadFile(in_path, json)) return ReportMessage("cannot read " + in_path);
    // Refuse a text the SDK's own reader rejects before it reaches the device.
    if (!ParseConfigText(json)) return 1;
    DeviceSession session;
    if (!session.Open(link)) return 1;
    halyx_error rc = halyx_ApplyConfig(session.handle(), json.data(), json.size());
    if (rc != HALYX_OK) return ReportError("configuration upload", rc);
    if (session.CheckDeviceErrors() != 0) return 1;
    std::printf("%zu bytes uploaded\n", json.size());
    return 0;
}

int RunConfigShow(const LinkOptions& link, const std::string& file, int timeout_ms) {
    std::string json;
    if (!file.empty()) {
        if (!ReadFile(file, json)) return ReportMessage("cannot read " + file);
    } else {
        if (link.port.empty()) return ReportMessage("config show needs a PORT or --file FILE");
        DeviceSession session;
        if (!session.Open(link)) return 1;
        auto text = DownloadConfig(session, timeout_ms);
        if (!text) return 1;
        json = std::move(*text);
    }
    ConfigPtr config = ParseConfigText(json);
    if (!config) return 1;

    std::printf("%-16s %-16s %6s\n", "CHANNEL", "ZONE", "LEDS");
    int32_t channels = halyx_ConfigGetChannelCount(config.get());
    for (int32_t c = 0; c < channels; ++c) {
        const halyx_channel* channel = halyx_ConfigGetChannel(config.get(), c);
        int32_t zones = halyx_ChannelGetZoneCount(channel);
        if (zones == 0) std::printf("%-16s %-16s %6s\n", OrEmpty(halyx_ChannelGetId(channel)), "-", "-");
        for (int32_t z = 0; z < zones; ++z) {
            const halyx_zone* zone = halyx_ChannelGetZone(channel, z);
            std::printf("%-16s %-16s %6" PRId32 "\n", OrEmpty(halyx_ChannelGetId(channel)),
                        OrEmpty(halyx_ZoneGetId(zone)), halyx_ZoneGetLedCount(zone));
        }
    }
    std::printf("\n%-16s %-16s %-10s %8s\n", "MODULE", "TYPE", "CONNECTION", "POLL ms");
    int32_t modules = halyx_ConfigGetModuleCount(config.get());
    for (int32_t m = 0; m < modules; ++m) {
        const halyx_module* module = halyx_ConfigGetModule(config.get(), m);
        std::printf("%-16s %-16s %-10s %8u\n", OrEmpty(halyx_ModuleGetId(module)),
                    OrEmpty(halyx_ModuleGetType(module)),
                    halyx_ModuleConnectionTypeToString(halyx_ModuleGetConnectionType(module)),
                    static_cast<unsigned>(halyx_ModuleGetPollingRateMs(module)));
    }
    if (modules == 0) std::printf("(none)\n");
    return 0;
}

int RunModules(const LinkOptions& link, const std::vector<std::string>& requested, double seconds) {
    DeviceSession session;
    if (!session.Open(link)) return 1;
    std::vector<std::string> modules = requested;
    if (modules.empty()) {
        auto text = DownloadConfig(session, 3000);
        if (!text) return 1;
        ConfigPtr config = ParseConfigText(*text);
        if (!config) return 1;
        for (int32_t m = 0; m < halyx_ConfigGetModuleCount(config.get()); ++m) {
            modules.emplace_back(OrEmpty(halyx_ModuleGetId(halyx_ConfigGetModule(config.get(), m))));
        }
        if (modules.empty()) return ReportMessage("the device's configuration names no modules");
    }
    auto printer = [](const char* module, const uint8_t* data, size_t length, void*) {
        std::string hex;
        char byte[3];
        for (size_t i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", data[i]);
            hex += byte;
        }
        std::string line = std::string(module) + " bytes=" + (hex.empty() ? "-" : hex);
        if (length == 4) {  // one little-endian float32 sample
            uint32_t bits = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                            uint32_t{data[3]} << 24;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            char number[48];
            std::snprintf(number, sizeof number, " float=%.3f", static_cast<double>(value));
            line += number;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    for (const auto& module : modules) {
        halyx_error rc = halyx_RegisterModule(session.handle(), module.c_str(), printer, nullptr);
        if (rc != HALYX_OK) return ReportError("register module " + module, rc);
    }
    RunFor(seconds, std::chrono::milliseconds(10), [&] { halyx_PollModules(session.handle()); });
    return 0;
}

int RunPreview(const PreviewOptions& o) {
    if (o.leds < 1 || o.leds > 65535) return ReportMessage("LED count must be 1..65535");
    if (o.frames < 1 || o.frames > 100000) return ReportMessage("frame count must be 1..100000");
    if (o.scale < 1 || o.scale > 64) return ReportMessage("scale must be 1..64");
    auto info = led::FindAnimation(o.name);
    if (!info) {
        return ReportMessage("unknown animation \"" + o.name + "\" (`halyx animate --list` shows the names)");
    }
    led::Rgb color = info->color;
    if (!o.color.empty()) {
        auto parsed = ColorArgument(o.color);
        if (!parsed) return 1;
        color = {parsed->r, parsed->g, parsed->b};
    }
    std::string error;
    auto frames = RenderFrames(o.name, static_cast<uint16_t>(o.leds), static_cast<uint32_t>(o.frames), color, error);
    if (frames.empty()) return ReportMessage(error);
    if (o.png.empty()) {
        for (const auto& frame : frames) std::printf("%s\n", TerminalLine(frame).c_str());
        return 0;
    }
    const auto scale = static_cast<uint32_t>(o.scale);
    auto rgb = FramesToImage(frames, scale);
    if (!WritePng(o.png, static_cast<uint32_t>(o.leds) * scale, static_cast<uint32_t>(frames.size()) * scale, rgb,
                  error)) {
        return ReportMessage(error);
    }
    std::printf("%zu frames of %d LEDs written to %s\n", frames.size(), o.leds, o.png.c_str());
    return 0;
}

}  // namespace halyx::cli
