// Pieces shared by the subcommands: argument checks, the configuration
// download and reading, and timed waiting.
#ifndef HALYX_CLI_COMMAND_SUPPORT_H
#define HALYX_CLI_COMMAND_SUPPORT_H

#include <chrono>
#include <optional>
#include <thread>
#include <string>

#include "commands.h"
#include "device_session.h"
#include "halyx/config.hpp"
#include "halyx/halyx.h"

namespace halyx::cli {

// The colour argument, or nothing after printing why it is not one.
std::optional<halyx_color> ColorArgument(const std::string& text);

// Exactly one of --zone and --group; prints the usage error otherwise.
bool CheckTarget(const TargetOptions& target);

// "zone NAME" or "group NAME".
std::string TargetText(const TargetOptions& target);

// Downloads the device's configuration text; prints the error on failure.
std::optional<std::string> DownloadConfig(DeviceSession& session, int timeout_ms);

// Reads a configuration text with the library's reader. On failure prints
// why, naming `source` (a file name or "the device's configuration"): the
// JSON reader's message with line and column, or the key of a value of an
// unusable type.
std::optional<config::HalyxConfiguration> ReadConfig(const std::string& text, const std::string& source);

// Waits until `seconds` pass (0: until Ctrl-C) or a stop signal arrives,
// calling `tick` every `period`; `tick` returning false ends the wait early.
template <typename Tick>
void RunFor(double seconds, std::chrono::milliseconds period, Tick tick) {
    using Clock = std::chrono::steady_clock;
    InstallStopHandler();
    if (!(seconds >= 0 && seconds <= kMaxDurationSeconds)) seconds = 0;  // NaN included: run until stopped
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_stop_requested.load() && (seconds <= 0 || Clock::now() < end)) {
        if (!tick()) return;
        std::this_thread::sleep_for(period);
    }
    tick();
}

}  // namespace halyx::cli

#endif  // HALYX_CLI_COMMAND_SUPPORT_H
