#include "transport/logger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace halyx::internal {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case kLogVerbose: return "VERBOSE";
        case kLogInfo: return "INFO";
        case kLogWarning: return "WARNING";
        case kLogError: return "ERROR";
        case kLogFatal: return "FATAL";
        default: return "UNKNOWN";
    }
}

namespace {

void WriteFormatted(LogLevel level, const char* tag, const char* format, va_list args) {
    if (level < kLogThreshold) return;
    char text[512];
    int n = std::vsnprintf(text, sizeof text, format ? format : "", args);
    if (n < 0) text[0] = '\0';
    std::string line;
    const std::size_t textLength = std::char_traits<char>::length(text);
    line.reserve(textLength + 64);
    line += kLogPrefix;
    line += LogLevelName(level);
    line += " - ";
    if (tag) line += tag;
    line += ": ";
    line.append(text, textLength);
    // Line and newline go out in one write so that lines from concurrent
    // threads never interleave.
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void WriteValue(LogLevel level, const char* message, int32_t value) {
    if (level < kLogThreshold) return;
    std::printf("%s%s - %s: %d\n", kLogPrefix, LogLevelName(level), message ? message : "", value);
}

void WriteValue(LogLevel level, const char* message, double value) {
    if (level < kLogThreshold) return;
    std::printf("%s%s - %s: %.3f\n", kLogPrefix, LogLevelName(level), message ? message : "", value);
}

}  // namespace

#define HALYX_DEFINE_LEVEL(Name, Level)                                         \
    void ConsoleLogger::Name(const char* message, double value) {               \
        WriteValue(Level, message, value);                                      \
    }                                                                           \
    void ConsoleLogger::Name(const char* message, int32_t value) {              \
        WriteValue(Level, message, value);                                      \
    }                                                                           \
    void ConsoleLogger::Name(const char* tag, const char* format, ...) {        \
        if (Level < kLogThreshold) return;                                      \
        va_list args;                                                           \
        va_start(args, format);                                                 \
        WriteFormatted(Level, tag, format, args);                               \
        va_end(args);                                                           \
    }

HALYX_DEFINE_LEVEL(LogVerbose, kLogVerbose)
HALYX_DEFINE_LEVEL(LogInfo, kLogInfo)
HALYX_DEFINE_LEVEL(LogWarning, kLogWarning)
HALYX_DEFINE_LEVEL(LogError, kLogError)
HALYX_DEFINE_LEVEL(LogFatal, kLogFatal)

#undef HALYX_DEFINE_LEVEL

ILogger& GetLogger() {
    static ConsoleLogger logger;
    return logger;
}

}  // namespace halyx::internal
