// Finding the port when the command line names none: HALYX_PORT, or the one
// device that answers a probe.
#ifndef HALYX_CLI_PORT_SELECT_H
#define HALYX_CLI_PORT_SELECT_H

#include <cstdint>
#include <string>
#include <vector>

#include "halyx/discovery.hpp"
#include "halyx/halyx.h"

namespace halyx::cli {

// Environment variable naming the default port, or, holding a wildcard
// (* ? [), the paths to look for devices on (POSIX glob).
inline constexpr const char* kPortVariable = "HALYX_PORT";
// How long a probed port has to answer the handshake.
inline constexpr std::uint32_t kProbeTimeoutMs = 1500;

// True when `text` holds a glob wildcard.
bool IsPortPattern(const std::string& text);

// The ports to consider: the paths matching `pattern` when it is one (with
// the system's facts of the port each leads to), else every port the
// system lists. False, with `error` set, when the listing fails.
bool CandidatePorts(const std::string& pattern, std::vector<halyx::PortInfo>& out, std::string& error);

// The port for a command that named none: HALYX_PORT when it names one;
// else the single device that answers among the candidates. Prints why
// not and returns kExitFailure (no device) or kExitUsage (several, listed).
int ResolvePort(std::string& port);

}  // namespace halyx::cli

#endif  // HALYX_CLI_PORT_SELECT_H
