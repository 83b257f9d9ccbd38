#pragma once

#include <atomic>
#include <cstdint>

// Format checking for the printf-style log functions. MinGW's plain `printf`
// flavour means the Microsoft runtime's rules (no %zu, %lld); the library
// formats with the C99-conforming functions there, so check against those.
#if defined(__MINGW32__)
#define HALYX_LOG_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define HALYX_LOG_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace halyx::internal {

using LogLevel = int;

inline constexpr LogLevel kLogVerbose = 0;
inline constexpr LogLevel kLogInfo = 1;
inline constexpr LogLevel kLogWarning = 2;
inline constexpr LogLevel kLogError = 3;
inline constexpr LogLevel kLogFatal = 4;

// Messages below this level are produced by the components but never
// written, unless the application lowers the threshold (SetLogThreshold).
inline constexpr LogLevel kLogThreshold = kLogWarning;
// A threshold above every level: nothing is written.
inline constexpr LogLevel kLogNone = kLogFatal + 1;

inline constexpr const char* kLogPrefix = "[  Halyx   ] ";

// Name printed for a level; "UNKNOWN" for any value outside 0..4.
const char* LogLevelName(LogLevel level);

// The value forms (message and number) are part of the interface's fixed
// operation order, three per level; the library itself logs only through the
// formatted form.
class ILogger {
public:
    virtual void LogVerbose(const char* message, double value) = 0;
    virtual void LogVerbose(const char* message, int32_t value) = 0;
    virtual void LogVerbose(const char* tag, const char* format, ...)
        HALYX_LOG_FORMAT(3, 4) = 0;
    virtual void LogInfo(const char* message, double value) = 0;
    virtual void LogInfo(const char* message, int32_t value) = 0;
    virtual void LogInfo(const char* tag, const char* format, ...)
        HALYX_LOG_FORMAT(3, 4) = 0;
    virtual void LogWarning(const char* message, double value) = 0;
    virtual void LogWarning(const char* message, int32_t value) = 0;
    virtual void LogWarning(const char* tag, const char* format, ...)
        HALYX_LOG_FORMAT(3, 4) = 0;
    virtual void LogError(const char* message, double value) = 0;
    virtual void LogError(const char* message, int32_t value) = 0;
    virtual void LogError(const char* tag, const char* format, ...)
        HALYX_LOG_FORMAT(3, 4) = 0;
    virtual void LogFatal(const char* message, double value) = 0;
    virtual void LogFatal(const char* message, int32_t value) = 0;
    virtual void LogFatal(const char* tag, const char* format, ...)
        HALYX_LOG_FORMAT(3, 4) = 0;

protected:
    ~ILogger() = default;
};

// Writes one line per message to standard output, or hands the message to
// the application's sink when one is installed.
class ConsoleLogger final : public ILogger {
public:
    void LogVerbose(const char* message, double value) override;
    void LogVerbose(const char* message, int32_t value) override;
    void LogVerbose(const char* tag, const char* format, ...) override
        HALYX_LOG_FORMAT(3, 4);
    void LogInfo(const char* message, double value) override;
    void LogInfo(const char* message, int32_t value) override;
    void LogInfo(const char* tag, const char* format, ...) override
        HALYX_LOG_FORMAT(3, 4);
    void LogWarning(const char* message, double value) override;
    void LogWarning(const char* message, int32_t value) override;
    void LogWarning(const char* tag, const char* format, ...) override
        HALYX_LOG_FORMAT(3, 4);
    void LogError(const char* message, double value) override;
    void LogError(const char* message, int32_t value) override;
    void LogError(const char* tag, const char* format, ...) override
        HALYX_LOG_FORMAT(3, 4);
    void LogFatal(const char* message, double value) override;
    void LogFatal(const char* message, int32_t value) override;
    void LogFatal(const char* tag, const char* format, ...) override
        HALYX_LOG_FORMAT(3, 4);
};

// The one process-wide logger, created on first use.
ILogger& GetLogger();

// Receives each message that passes the threshold instead of standard
// output: level, component tag (never null) and text (never null).
using LogSink = void (*)(LogLevel level, const char* tag, const char* text, void* user);

// Process-wide and callable from any thread at any time. Once SetLogSink
// returns, the previous sink is no longer running on any other thread (a
// sink that replaces itself from inside its call may still be finishing
// that call). A null sink restores standard output. A sink must not wait
// for a thread that is logging.
void SetLogSink(LogSink sink, void* user);

// Messages below `level` are dropped; kLogNone drops all. Default
// kLogThreshold.
void SetLogThreshold(LogLevel level);

// The threshold; in the header so that LogEnabled stays a load inline on the
// receive path.
inline std::atomic<LogLevel> gLogThreshold{kLogThreshold};

// True when a message at this level would be written; lets callers skip
// building expensive arguments (byte dumps) for filtered levels.
inline bool LogEnabled(LogLevel level) { return level >= gLogThreshold.load(std::memory_order_relaxed); }

// Hands an already formatted message to the sink if one is installed; the
// caller has checked LogEnabled. False when no sink is installed: the
// caller then writes its own default output.
bool LogToSink(LogLevel level, const char* tag, const char* text);

}  // namespace halyx::internal
