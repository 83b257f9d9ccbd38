#include "commands.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "animation_names.h"
#include "color_parse.h"
#include "command_support.h"
#include "halyx/animation.hpp"
#include "port_format.h"
#include "port_select.h"

namespace halyx::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Sends a command through the zone or the group function, then watches for
// an error the device reports about it.
template <typename ZoneFn, typename GroupFn>
int SendToTarget(DeviceSession& session, const TargetOptions& target, const char* what, ZoneFn zone_fn,
                 GroupFn group_fn) {
    if (target.group.empty()) {
        session.names().Add("zone", target.zone);
    } else {
        session.names().Add("group", target.group);
    }
    session.BeginCommand();
    halyx_error rc = target.group.empty() ? zone_fn(target.zone.c_str()) : group_fn(target.group.c_str());
    if (rc != HALYX_OK) return ReportError(std::string("sending the ") + what + " to " + TargetText(target), rc);
    if (session.CheckDeviceErrors() != kExitOk) return kExitFailure;
    std::printf("%s sent to %s\n", what, TargetText(target).c_str());
    return kExitOk;
}

const char* KindText(halyx_port_kind kind) {
    switch (kind) {
        case HALYX_PORT_KIND_USB: return "usb";
        case HALYX_PORT_KIND_UART: return "uart";
        case HALYX_PORT_KIND_PTY: return "pty";
        default: return "unknown";
    }
}

std::string UsbId(const halyx::PortInfo& port) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", port.vendorId, port.productId);
    return text;
}

bool HasUsbId(const halyx::PortInfo& port) { return port.vendorId != 0 || port.productId != 0; }

// One line: the name, then only what is known, as key=value; with `probed`,
// what answered.
std::string PortLine(const halyx::ProbeResult& entry, bool probed) {
    const halyx::PortInfo& port = entry.port;
    std::string line = port.name + " kind=" + KindText(static_cast<halyx_port_kind>(port.kind));
    if (!port.alias.empty()) line += " alias=" + port.alias;
    if (HasUsbId(port)) line += " usb=" + UsbId(port);
    if (!port.serialNumber.empty()) line += " serial=" + Quoted(port.serialNumber);
    if (!port.product.empty()) line += " product=" + Quoted(port.product);
    if (port.console) line += " console";
    if (probed) {
        if (entry.device) {
            line += " device=" + Quoted(entry.device->identifier) + " firmware=" + entry.device->FirmwareVersion();
            if (entry.result != HALYX_OK) line += " unsupported";
        } else if (!entry.error.empty()) {
            // Not asked: why (no permission, busy, a console skipped), not "no device".
            line += " error=" + Quoted(entry.error);
        } else {
            line += " device=none";
        }
    }
    return line;
}

nlohmann::ordered_json PortJson(const halyx::ProbeResult& entry, bool probed) {
    const halyx::PortInfo& port = entry.port;
    nlohmann::ordered_json out{
        {"name", port.name}, {"alias", port.alias}, {"kind", KindText(static_cast<halyx_port_kind>(port.kind))}};
    out["usb"] = HasUsbId(port) ? nlohmann::ordered_json(UsbId(port)) : nlohmann::ordered_json(nullptr);
    out["serial"] = port.serialNumber;
    out["manufacturer"] = port.manufacturer;
    out["product"] = port.product;
    out["console"] = port.console;
    if (probed) {
        nlohmann::ordered_json device{{"answered", entry.device.has_value()}, {"supported", entry.result == HALYX_OK}};
        if (entry.device) {
            device["identifier"] = entry.device->identifier;
            device["firmware"] = entry.device->FirmwareVersion();
        }
        device["error"] = entry.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.error);
        out["device"] = device;
    }
    return out;
}

}  // namespace

int RunPorts(bool probe, bool json) {
    const char* variable = std::getenv(kPortVariable);
    const std::string setting = variable != nullptr ? variable : "";
    std::vector<halyx::PortInfo> ports;
    std::string error;
    if (!CandidatePorts(setting, ports, error)) return ReportMessage(error);
    std::vector<halyx::ProbeResult> entries;
    if (probe) {
        entries = halyx::ProbeAll(ports, kProbeTimeoutMs);
    } else {
        for (auto& port : ports) entries.push_back(halyx::ProbeResult{std::move(port), HALYX_ERR_TIMEOUT, {}, {}});
    }
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& entry : entries) list.push_back(PortJson(entry, probe));
        std::printf("%s\n", JsonLine(list).c_str());
        return kExitOk;
    }
    if (entries.empty()) std::printf("no serial ports found\n");
    for (const auto& entry : entries) std::printf("%s\n", PortLine(entry, probe).c_str());
    return kExitOk;
}

std::string PortText(const halyx::PortInfo& port) {
    return PortLine(halyx::ProbeResult{port, HALYX_ERR_TIMEOUT, {}, {}}, false);
}

nlohmann::ordered_json PortObject(const halyx::PortInfo& port) {
    return PortJson(halyx::ProbeResult{port, HALYX_ERR_TIMEOUT, {}, {}}, false);
}

int RunAnimationsList() {
    std::printf("%-18s %8s  %s\n", "NAME", "DELAY", "COLOUR");
    for (const auto& animation : DeviceAnimations()) {
        const auto info = led::FindAnimation(animation.name);
        if (!info) continue;  // a device name without a catalogue entry has no defaults to show
        std::printf("%-18s %6u ms  %u,%u,%u\n", animation.name.c_str(), static_cast<unsigned>(info->delayMs),
                    info->color.r, info->color.g, info->color.b);
    }
    return kExitOk;
}

int RunInfo(const LinkOptions& link, bool json) {
    halyx_device_info device{};
    device.size = sizeof device;
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    // Status and the enabled flag arrive with the heartbeats: wait for one.
    auto end = Clock::now() + std::chrono::milliseconds(1500);
    while (session.heartbeats() == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const halyx_connection_status status = halyx_GetCurrentStatus(session.handle());
    const bool heard = session.heartbeats() > 0;
    const char* health = halyx_StatusToString(halyx_GetDeviceHealth(session.handle()));
    const bool known = halyx_GetDeviceInfo(session.handle(), &device) == HALYX_OK;
    const halyx::DeviceInfo identity = halyx::ToDeviceInfo(device);
    if (json) {
        nlohmann::ordered_json out;
        out["port"] = session.port();
        out["connected"] = status.connected;
        out["status"] = health;
        out["enabled"] = heard ? nlohmann::ordered_json(status.enabled) : nlohmann::ordered_json(nullptr);
        out["identifier"] = known ? nlohmann::ordered_json(identity.identifier) : nlohmann::ordered_json(nullptr);
        out["firmware"] = known ? nlohmann::ordered_json(identity.FirmwareVersion()) : nlohmann::ordered_json(nullptr);
        out["sdk"] = halyx_GetVersion();
        std::printf("%s\n", JsonLine(out).c_str());
        return kExitOk;
    }
    std::printf("port:       %s\n", session.port().c_str());
    std::printf("connected:  %s\n", status.connected ? "yes" : "no");
    std::printf("status:     %s\n", health);
    std::printf("enabled:    %s\n", heard ? (status.enabled ? "yes" : "no") : "unknown (no heartbeat)");
    std::printf("device:     %s\n", known ? Quoted(identity.identifier).c_str() : "unknown");
    std::printf("firmware:   %s\n", known ? identity.FirmwareVersion().c_str() : "unknown");
    std::printf("sdk:        %s\n", halyx_GetVersion());
    return kExitOk;
}

int RunColor(const LinkOptions& link, const TargetOptions& target, const std::string& color_text) {
    auto color = ColorArgument(color_text);
    if (!color || !CheckTarget(target)) return kExitUsage;
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    auto* h = session.handle();
    return SendToTarget(
        session, target, "colour", [&](const char* zone) { return halyx_SetColor(h, zone, *color); },
        [&](const char* group) { return halyx_SetGroupColor(h, group, *color); });
}

int RunAnimate(const LinkOptions& link, const TargetOptions& target, const AnimateOptions& options) {
    if (options.list) return RunAnimationsList();
    auto animation = FindDeviceAnimation(options.name);
    if (!animation) {
        std::vector<std::string> names;
        for (const auto& known : DeviceAnimations()) names.push_back(known.name);
        return UsageError(UnknownAnimationMessage(options.name, names));
    }
    auto info = led::FindAnimation(animation->name);
    halyx_color color{0, 0, 240};
    if (info) color = {info->color.r, info->color.g, info->color.b};
    if (!options.color.empty()) {
        auto parsed = ColorArgument(options.color);
        if (!parsed) return kExitUsage;
        color = *parsed;
    }
    uint32_t delay = options.delay_ms >= 0 ? static_cast<uint32_t>(options.delay_ms) : (info ? info->delayMs : 0u);
    if (!CheckTarget(target)) return kExitUsage;
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    session.names().Add("animation", animation->name);
    auto* h = session.handle();
    const uint16_t value = animation->value;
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
    if (!CheckTarget(target)) return kExitUsage;
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    session.names().Add("sequence", sequence);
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
        if (!parsed) return kExitUsage;
        color = *parsed;
    }
    if (!CheckTarget(target)) return kExitUsage;
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    session.names().Add("image sequence", sequence);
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
        return UsageError("text is " + std::to_string(o.text.size()) + " bytes long; at most " +
                          std::to_string(HALYX_MAX_MATRIX_TEXT_LENGTH) + " fit");
    }
    auto color = ColorArgument(o.color);
    if (!color) return kExitUsage;
    auto direction = kDirections.find(o.direction);
    if (direction == kDirections.end()) return UsageError("direction must be left, right, up or down");
    auto align = kAligns.find(o.align);
    if (align == kAligns.end()) return UsageError("alignment must be left, center or right");
    const bool advanced = !o.background.empty() || o.font != 0 || o.align != "left" || o.smooth ||
                          o.show_background || o.ping_pong || o.no_scroll || o.y_offset != 0;
    halyx_color background{0, 0, 0};
    if (!o.background.empty()) {
        auto parsed = ColorArgument(o.background);
        if (!parsed) return kExitUsage;
        background = *parsed;
    }
    if (!CheckTarget(target)) return kExitUsage;
    halyx_matrix_text_flags flags{};
    flags.smoothScroll = o.smooth ? 1 : 0;
    flags.showBackground = o.show_background ? 1 : 0;
    flags.pingPong = o.ping_pong ? 1 : 0;
    flags.noScroll = o.no_scroll ? 1 : 0;
    // The command line keeps the delay, font and offset within the widths
    // they travel in.
    const auto delay = static_cast<uint32_t>(o.delay_ms);
    const auto font = static_cast<halyx_matrix_text_font>(o.font);
    const auto offset = static_cast<int8_t>(o.y_offset);

    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    auto* h = session.handle();
    const char* text = o.text.c_str();
    return SendToTarget(
        session, target, "text",
        [&](const char* zone) {
            return advanced ? halyx_SetTextAdvanced(h, zone, text, *color, direction->second, delay, o.once,
                                                    background, font, align->second, flags, offset)
                            : halyx_SetText(h, zone, text, *color, direction->second, delay, o.once);
        },
        [&](const char* group) {
            return advanced ? halyx_SetGroupTextAdvanced(h, group, text, *color, direction->second, delay,
                                                         o.once, background, font, align->second, flags,
                                                         offset)
                            : halyx_SetGroupText(h, group, text, *color, direction->second, delay, o.once);
        });
}

int RunRaw(const LinkOptions& link, const std::string& hex) {
    auto bytes = ParseHexBytes(hex);
    if (!bytes || bytes->empty()) return UsageError("raw command must be hex bytes, e.g. \"01 02 0a\"");
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    session.BeginCommand();
    halyx_error rc = halyx_SendRawCommand(session.handle(), bytes->data(), bytes->size());
    if (rc != HALYX_OK) return ReportError("sending the raw command", rc);
    if (session.CheckDeviceErrors() != kExitOk) return kExitFailure;
    std::printf("%zu bytes sent\n", bytes->size());
    return kExitOk;
}

int RunRestart(const LinkOptions& link, int delay_ms) {
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    const halyx_error rc = halyx_RestartDevice(session.handle(), static_cast<uint32_t>(delay_ms));
    if (rc != HALYX_OK) return ReportError("requesting the restart", rc);
    std::printf("restart requested (delay %d ms)\n", delay_ms);
    return kExitOk;
}

}  // namespace halyx::cli
