// Finding the port when the command line names none: HALYX_PORT, or the one
// device that answers a probe.
#ifndef HALYX_CLI_PORT_SELECT_H
#define HALYX_CLI_PORT_SELECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "halyx/halyx.h"

namespace halyx::cli {

// Environment variable naming the default port, or, holding a wildcard
// (* ? [), the paths to look for devices on (POSIX glob).
inline constexpr const char* kPortVariable = "HALYX_PORT";
// How long a probed port has to answer the handshake.
inline constexpr std::uint32_t kProbeTimeoutMs = 1500;

// A port as `ports` shows it: the system's facts and, once probed, the
// device's answer.
struct PortEntry {
    std::string name;
    std::string alias;
    halyx_port_kind kind = HALYX_PORT_KIND_UNKNOWN;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string serial;
    std::string manufacturer;
    std::string product;
    bool probed = false;
    halyx_error probe_result = HALYX_ERR_TIMEOUT;
    halyx_device_info device{};
};

// True when `text` holds a glob wildcard.
bool IsPortPattern(const std::string& text);

// The ports to consider: the paths matching `pattern` when it is one (with
// the system's facts of the port each leads to), else every port the
// system lists. False, with `error` set, when the listing fails.
bool CandidatePorts(const std::string& pattern, std::vector<PortEntry>& out, std::string& error);

// Probes every entry at once, filling `probed`, `probe_result`, `device`.
void ProbePorts(std::vector<PortEntry>& ports);

// The port for a command that named none: HALYX_PORT when it names one;
// else the single device that answers among the candidates. Prints why
// not and returns kExitFailure (no device) or kExitUsage (several, listed).
int ResolvePort(std::string& port);

// "4.2.0"
std::string FirmwareText(const halyx_device_info& device);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PORT_SELECT_H
