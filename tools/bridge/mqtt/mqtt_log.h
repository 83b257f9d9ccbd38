// Where the MQTT front's log lines go: one line per event, without a
// trailing newline. The bridge passes its own logger; the default writes to
// standard error.
#pragma once

#include <functional>
#include <string>

namespace halyx::bridge::mqtt {

enum class LogLevel { Verbose, Info, Warning, Error };

using LogSink = std::function<void(LogLevel level, const std::string& line)>;

// "mqtt: " and the line on standard error; Verbose lines are left out.
LogSink StandardErrorLog();

}  // namespace halyx::bridge::mqtt
