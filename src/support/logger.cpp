#include "support/logger.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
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

// The application's sink. Calls run outside the lock; each counts itself
// under the sink generation it started with, so that replacing the sink waits
// only for calls of earlier generations (calls of the new sink never hold it
// up). Calls on the replacing thread itself (a sink that replaces itself)
// are not waited for.
struct SinkSlot {
    std::mutex mutex;
    std::condition_variable idle;
    LogSink sink = nullptr;
    void* user = nullptr;
    uint64_t generation = 0;
    std::map<uint64_t, int> active;  // calls in progress per generation
    std::atomic<bool> installed{false};  // lets the default path skip the lock
};

SinkSlot& Slot() {
    static SinkSlot slot;
    return slot;
}

thread_local int tCallsInSink = 0;

void WriteFormatted(LogLevel level, const char* tag, const char* format, va_list args) {
    if (!LogEnabled(level)) return;
    char text[512];
    int n = std::vsnprintf(text, sizeof text, format ? format : "", args);
    if (n < 0) text[0] = '\0';
    if (LogToSink(level, tag, text)) return;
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
    if (!LogEnabled(level)) return;
    if (Slot().installed.load(std::memory_order_acquire)) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %d", message ? message : "", value);
        if (LogToSink(level, "", text)) return;
    }
    std::printf("%s%s - %s: %d\n", kLogPrefix, LogLevelName(level), message ? message : "", value);
}

void WriteValue(LogLevel level, const char* message, double value) {
    if (!LogEnabled(level)) return;
    if (Slot().installed.load(std::memory_order_acquire)) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %.3f", message ? message : "", value);
        if (LogToSink(level, "", text)) return;
    }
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
        if (!LogEnabled(Level)) return;                                         \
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

void SetLogSink(LogSink sink, void* user) {
    SinkSlot& slot = Slot();
    std::unique_lock lock(slot.mutex);
    slot.sink = sink;
    slot.user = user;
    std::erase_if(slot.active, [](const auto& entry) { return entry.second == 0; });
    const uint64_t generation = ++slot.generation;
    slot.installed.store(sink != nullptr, std::memory_order_release);
    slot.idle.wait(lock, [&] {
        int earlier = 0;
        for (const auto& [g, count] : slot.active) {
            if (g < generation) earlier += count;
        }
        return earlier <= tCallsInSink;
    });
}

void SetLogThreshold(LogLevel level) { gLogThreshold.store(level, std::memory_order_relaxed); }

bool LogToSink(LogLevel level, const char* tag, const char* text) {
    SinkSlot& slot = Slot();
    if (!slot.installed.load(std::memory_order_acquire)) return false;
    LogSink sink;
    void* user;
    uint64_t generation;
    {
        std::lock_guard lock(slot.mutex);
        sink = slot.sink;
        user = slot.user;
        if (sink == nullptr) return false;
        generation = slot.generation;
        ++slot.active[generation];
    }
    // Released even if the sink throws (the exception is the caller's).
    struct Release {
        SinkSlot& slot;
        uint64_t generation;
        ~Release() {
            --tCallsInSink;
            {
                std::lock_guard lock(slot.mutex);
                // The current generation's entry stays at zero rather than
                // being freed and allocated again for every message.
                const auto it = slot.active.find(generation);
                if (--it->second == 0 && generation != slot.generation) slot.active.erase(it);
            }
            slot.idle.notify_all();
        }
    };
    ++tCallsInSink;
    const Release release{slot, generation};
    sink(level, tag ? tag : "", text ? text : "", user);
    return true;
}

ILogger& GetLogger() {
    static ConsoleLogger logger;
    return logger;
}

}  // namespace halyx::internal
