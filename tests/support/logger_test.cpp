#include "support/logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace halyx::internal {
namespace {

std::string Capture(void (*emit)()) {
    testing::internal::CaptureStdout();
    emit();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, LevelsBelowWarningWriteNothingInAnyForm) {
    EXPECT_EQ(Capture([] {
                  auto& log = GetLogger();
                  log.LogVerbose("m", 1.0);
                  log.LogVerbose("m", int32_t{1});
                  log.LogVerbose("Tag", "text %d", 1);
                  log.LogInfo("m", 1.0);
                  log.LogInfo("m", int32_t{1});
                  log.LogInfo("Tag", "text %d", 1);
              }),
              "");
}

TEST(Logger, FormattedLineHasPrefixLevelTagAndText) {
    EXPECT_EQ(Capture([] { GetLogger().LogWarning("TransmissionPool", "TransmissionPool exhausted"); }),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n");
    EXPECT_EQ(Capture([] { GetLogger().LogFatal("X", "%s=%u", "n", 7u); }),
              "[  Halyx   ] FATAL - X: n=7\n");
}

TEST(Logger, NullTagKeepsSeparator) {
    EXPECT_EQ(Capture([] { GetLogger().LogError(nullptr, "text"); }), "[  Halyx   ] ERROR - : text\n");
}

TEST(Logger, LongTextIsCutTo511Characters) {
    std::string out = Capture([] {
        std::string big(700, 'a');
        GetLogger().LogError("T", "%s", big.c_str());
    });
    EXPECT_EQ(out, "[  Halyx   ] ERROR - T: " + std::string(511, 'a') + "\n");
}

TEST(Logger, ValueFormsHaveNoTag) {
    EXPECT_EQ(Capture([] { GetLogger().LogWarning("message", int32_t{3}); }),
              "[  Halyx   ] WARNING - message: 3\n");
    EXPECT_EQ(Capture([] { GetLogger().LogWarning("message", 1.0); }),
              "[  Halyx   ] WARNING - message: 1.000\n");
    EXPECT_EQ(Capture([] { GetLogger().LogError("rate", 2.5); }), "[  Halyx   ] ERROR - rate: 2.500\n");
}

TEST(Logger, LevelNames) {
    EXPECT_STREQ(LogLevelName(0), "VERBOSE");
    EXPECT_STREQ(LogLevelName(4), "FATAL");
    EXPECT_STREQ(LogLevelName(5), "UNKNOWN");
    EXPECT_STREQ(LogLevelName(-1), "UNKNOWN");
}

// What an application's sink received.
struct SinkRecord {
    std::mutex mutex;
    std::vector<std::tuple<LogLevel, std::string, std::string>> messages;

    static void Sink(LogLevel level, const char* tag, const char* text, void* user) {
        auto* self = static_cast<SinkRecord*>(user);
        std::lock_guard lock(self->mutex);
        self->messages.emplace_back(level, tag, text);
    }
};

// Restores the default sink and threshold after each test.
class LoggerSinkTest : public testing::Test {
protected:
    void TearDown() override {
        SetLogSink(nullptr, nullptr);
        SetLogThreshold(kLogThreshold);
    }
};

TEST_F(LoggerSinkTest, SinkTakesEveryFormOfMessageInsteadOfStandardOutput) {
    SinkRecord record;
    SetLogSink(&SinkRecord::Sink, &record);
    EXPECT_EQ(Capture([] {
                  auto& log = GetLogger();
                  log.LogWarning("TransmissionPool", "TransmissionPool exhausted");
                  log.LogError(nullptr, "n=%d", 5);
                  log.LogFatal("message", int32_t{3});
                  log.LogError("rate", 2.5);
                  log.LogInfo("Tag", "below the threshold");
              }),
              "");
    using M = std::tuple<LogLevel, std::string, std::string>;
    EXPECT_EQ(record.messages, (std::vector<M>{
                                   M{kLogWarning, "TransmissionPool", "TransmissionPool exhausted"},
                                   M{kLogError, "", "n=5"},
                                   M{kLogFatal, "", "message: 3"},
                                   M{kLogError, "", "rate: 2.500"},
                               }));

    // A null sink restores the specified output.
    SetLogSink(nullptr, nullptr);
    EXPECT_EQ(Capture([] { GetLogger().LogWarning("T", "back"); }), "[  Halyx   ] WARNING - T: back\n");
    EXPECT_EQ(record.messages.size(), 4u);
}

TEST_F(LoggerSinkTest, ThresholdFiltersStandardOutputAndSinkAlike) {
    struct Case {
        LogLevel threshold;
        std::string written;  // on standard output, for one message per level
    };
    const Case cases[] = {
        {kLogVerbose, "[  Halyx   ] VERBOSE - T: 0\n[  Halyx   ] INFO - T: 1\n[  Halyx   ] WARNING - T: 2\n"
                      "[  Halyx   ] ERROR - T: 3\n[  Halyx   ] FATAL - T: 4\n"},
        {kLogError, "[  Halyx   ] ERROR - T: 3\n[  Halyx   ] FATAL - T: 4\n"},
        {kLogNone, ""},
    };
    const auto emit = [] {
        auto& log = GetLogger();
        log.LogVerbose("T", "%d", 0);
        log.LogInfo("T", "%d", 1);
        log.LogWarning("T", "%d", 2);
        log.LogError("T", "%d", 3);
        log.LogFatal("T", "%d", 4);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        SetLogThreshold(c.threshold);
        EXPECT_EQ(Capture(emit), c.written);
        SinkRecord record;
        SetLogSink(&SinkRecord::Sink, &record);
        emit();
        SetLogSink(nullptr, nullptr);
        EXPECT_EQ(record.messages.size(), static_cast<std::size_t>(kLogNone - c.threshold));
        for (const auto& [level, tag, text] : record.messages) EXPECT_GE(level, c.threshold);
    }
}

// Threads log all the time while the sink is replaced over and over: once
// SetLogSink has returned, the sink it replaced is never called again.
TEST_F(LoggerSinkTest, ReplacedSinkIsNeverCalledAfterReplacementReturns) {
    struct Retirable {
        std::atomic<bool> retired{false};
        std::atomic<int> callsAfterRetirement{0};
        std::atomic<int> calls{0};
        static void Sink(LogLevel, const char*, const char*, void* user) {
            auto* self = static_cast<Retirable*>(user);
            self->calls.fetch_add(1);
            if (self->retired.load()) self->callsAfterRetirement.fetch_add(1);
        }
    };
    std::vector<Retirable> sinks(50);
    SetLogSink(&Retirable::Sink, &sinks.front());
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        loggers.emplace_back([&] {
            while (!stop.load()) GetLogger().LogError("T", "busy");
        });
    }
    for (std::size_t i = 1; i < sinks.size(); ++i) {
        // Each sink is replaced only once the loggers are calling it.
        while (sinks[i - 1].calls.load() == 0) std::this_thread::yield();
        SetLogSink(&Retirable::Sink, &sinks[i]);
        sinks[i - 1].retired.store(true);
    }
    while (sinks.back().calls.load() == 0) std::this_thread::yield();
    stop.store(true);
    for (std::thread& t : loggers) t.join();
    SetLogSink(nullptr, nullptr);

    for (const Retirable& sink : sinks) EXPECT_EQ(sink.callsAfterRetirement.load(), 0);
}

// A sink may replace itself (or restore the default) from inside its call.
TEST_F(LoggerSinkTest, SinkMayReplaceItself) {
    struct Once {
        static void Sink(LogLevel, const char*, const char*, void* user) {
            ++*static_cast<int*>(user);
            SetLogSink(nullptr, nullptr);
        }
    };
    int calls = 0;
    SetLogSink(&Once::Sink, &calls);
    EXPECT_EQ(Capture([] {
                  GetLogger().LogError("T", "first");
                  GetLogger().LogError("T", "second");
              }),
              "[  Halyx   ] ERROR - T: second\n");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace halyx::internal
