#include "log.h"

#include <string>

#include "halyx/halyx.h"

namespace halyx::bridge {
namespace {

void FromLibrary(halyx_log_level level, const char* tag, const char* text, void* user) {
    static constexpr const char* kLevelNames[] = {"VERBOSE", "INFO", "WARNING", "ERROR", "FATAL"};
    const bool known = level >= HALYX_LOG_VERBOSE && level <= HALYX_LOG_FATAL;
    static_cast<Log*>(user)->Line(std::string("[  Halyx   ] ") + (known ? kLevelNames[level] : "UNKNOWN") + " - " +
                                  tag + ": " + text);
}

}  // namespace

void Log::Line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Log::TakeLibraryLog() {
    halyx_SetLogHandler(FromLibrary, this);
    halyx_SetLogLevel(HALYX_LOG_WARNING);
}

}  // namespace halyx::bridge
