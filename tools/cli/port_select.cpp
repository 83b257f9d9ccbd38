#include "port_select.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#ifndef _WIN32
#include <glob.h>
#endif

#include "commands.h"
#include "device_session.h"

namespace halyx::cli {
namespace {

struct PortsDeleter {
    std::size_t count = 0;
    void operator()(halyx_port_info* ports) const { halyx_FreePorts(ports, count); }
};

halyx::PortInfo FromInfo(const halyx_port_info& p) {
    return halyx::PortInfo{p.name,         p.alias,        static_cast<halyx::PortKind>(p.kind),
                           p.vendorId,     p.productId,    p.interfaceNumber,
                           p.serialNumber, p.manufacturer, p.product,
                           p.console};
}

// The C listing rather than halyx::ListPorts, which cannot say why a listing
// failed.
bool SystemPorts(std::vector<halyx::PortInfo>& out, std::string& error) {
    halyx_port_info* raw = nullptr;
    std::size_t count = 0;
    const halyx_error rc = halyx_ListPortsAlloc(&raw, &count);
    if (rc != HALYX_OK) {
        error = "cannot list the serial ports: " + FailureReason(rc);
        return false;
    }
    std::unique_ptr<halyx_port_info, PortsDeleter> ports(raw, PortsDeleter{count});
    for (std::size_t i = 0; i < count; ++i) out.push_back(FromInfo(raw[i]));
    return true;
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

// A character device that is not a pseudo-terminal (nor their multiplexer).
bool IsOtherTerminal(const std::string& device) {
    std::error_code ec;
    const bool character = std::filesystem::is_character_file(device, ec);
    const bool pseudo = device.starts_with("/dev/pts/") || device == "/dev/ptmx";
    return character && !pseudo;
}

// Paths matching the pattern, in the order glob sorts them.
std::vector<std::string> Matches(const std::string& pattern) {
    std::vector<std::string> paths;
#ifdef _WIN32
    (void)pattern;  // Windows has no glob: HALYX_PORT names one port there
#else
    glob_t found{};
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
    }
    ::globfree(&found);
#endif
    return paths;
}

// A port a device answered on.
std::string DeviceLine(const halyx::ProbeResult& probed) {
    return probed.port.name + "  " + probed.device->identifier + "  firmware " + probed.device->FirmwareVersion();
}

}  // namespace

bool IsPortPattern(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

bool CandidatePorts(const std::string& pattern, std::vector<halyx::PortInfo>& out, std::string& error) {
    std::vector<halyx::PortInfo> system;
    if (!IsPortPattern(pattern)) {
        if (!SystemPorts(system, error)) return false;
        out = std::move(system);
        return true;
    }
    // A matched path (often a link, e.g. /dev/serial/by-id/...) keeps its
    // own name and takes the facts of the port it leads to. Only ports the
    // listing holds are matched: it leaves out the pseudo-terminals of
    // shells and the terminal multiplexer (/dev/pts/ptmx), which a probe
    // must never write to. Should the listing fail, a path stands when it
    // is a character device other than a pseudo-terminal.
    std::string ignored;
    const bool listed = SystemPorts(system, ignored);
    std::map<std::string, const halyx::PortInfo*> by_device;
    for (const auto& port : system) by_device[Canonical(port.name)] = &port;
    for (const auto& path : Matches(pattern)) {
        const std::string device = Canonical(path);
        const auto it = by_device.find(device);
        if (it == by_device.end() && (listed || !IsOtherTerminal(device))) continue;
        halyx::PortInfo entry = it != by_device.end() ? *it->second : halyx::PortInfo{};
        entry.name = path;
        out.push_back(std::move(entry));
    }
    return true;
}

int ResolvePort(std::string& port) {
    const char* variable = std::getenv(kPortVariable);
    const std::string setting = variable != nullptr ? variable : "";
    if (!setting.empty() && !IsPortPattern(setting)) {
        port = setting;
        return kExitOk;
    }
    std::vector<halyx::PortInfo> candidates;
    std::string error;
    if (!CandidatePorts(setting, candidates, error)) return ReportMessage(error);
    const std::vector<halyx::ProbeResult> probed = halyx::ProbeAll(candidates, kProbeTimeoutMs);
    std::vector<const halyx::ProbeResult*> devices;
    for (const auto& candidate : probed) {
        if (candidate.result == HALYX_OK) devices.push_back(&candidate);
    }
    const std::string where = setting.empty() ? "" : " matching " + std::string(kPortVariable) + "=" + setting;
    if (devices.empty()) {
        ReportMessage("no device found on " + std::to_string(candidates.size()) + " port(s)" + where +
                      ": name the port, or set " + kPortVariable);
        // A port that could not be asked may be the one: say why (a console skipped is no news).
        for (const auto& candidate : probed) {
            if (!candidate.error.empty() && !candidate.port.console) {
                std::fprintf(stderr, "  %s: %s\n", candidate.port.name.c_str(), candidate.error.c_str());
            }
        }
        return kExitFailure;
    }
    if (devices.size() > 1) {
        std::fprintf(stderr, "halyx: %zu devices found%s:\n", devices.size(), where.c_str());
        for (const auto* device : devices) std::fprintf(stderr, "  %s\n", DeviceLine(*device).c_str());
        return UsageError("name one of them as PORT, or set " + std::string(kPortVariable));
    }
    port = devices.front()->port.name;
    std::fprintf(stderr, "halyx: using %s\n", DeviceLine(*devices.front()).c_str());
    return kExitOk;
}

}  // namespace halyx::cli
