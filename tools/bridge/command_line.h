// The bridge's command line: a configuration file, or one device and its
// zones given as options, plus the listening address and ports.
#pragma once

#include <string>
#include <vector>

#include "bridge_config.h"

namespace halyx::bridge {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CommandLine {
    enum class Mode { kRun, kPrintExample, kStatus, kExit };
    Mode mode = Mode::kRun;
    int exitCode = kExitOk;  // for kExit
    BridgeConfig config;
    bool verbose = false;
};

// Parses the arguments (argv[0] is the program). Help, version and every
// error are printed here; they come back as kExit with the code to end with
// (a configuration or usage error: 2).
CommandLine ParseCommandLine(int argc, const char* const* argv);

// "NAME:LEDS" of --zone, laid out automatically; empty on success.
std::string ParseZoneOption(const std::string& text, ZoneSpec& out);

}  // namespace halyx::bridge
