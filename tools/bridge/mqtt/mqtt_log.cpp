#include "mqtt_log.h"

#include <cstdio>

namespace halyx::bridge::mqtt {

LogSink StandardErrorLog() {
    return [](LogLevel level, const std::string& line) {
        if (level == LogLevel::Verbose) return;
        std::fprintf(stderr, "mqtt: %s\n", line.c_str());
    };
}

}  // namespace halyx::bridge::mqtt
