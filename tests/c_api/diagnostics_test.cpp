// Error texts and the application's control over the library's log,
// through the public C header.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "c_api/c_api_test_util.h"

namespace halyx::test {
namespace {

// What the application's log handler received.
struct LogRecord {
    // Handler locks this mutex, and the test takes the same lock when it reads the messages.
    std::mutex mutex;
    std::vector<std::tuple<halyx_log_level, std::string, std::string>> messages;

    // The tag and text are copied into std::string, so nothing is kept that points into the
    // library's buffers after the call.
    static void Handler(halyx_log_level level, const char* tag, const char* text, void* user) {
        auto* self = static_cast<LogRecord*>(user);
        std::lock_guard lock(self->mutex);
        self->messages.emplace_back(level, tag, text);
    }
};

// Leaves the process-wide log settings as they were.
class CApiDiagnostics : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(halyx_CreateTessaron(&handle_), HALYX_OK); }
    // Log handler and level are process-wide, so they go back to no handler and WARNING; otherwise
    // later tests would keep this test's handler and level.
    void TearDown() override {
        halyx_DestroyTessaron(&handle_);
        halyx_SetLogHandler(nullptr, nullptr);
        halyx_SetLogLevel(HALYX_LOG_WARNING);
    }

    ts_base_t handle_{};
};

TEST_F(CApiDiagnostics, FailuresLeaveTheirReasonOnTheirOwnThread) {
    struct Case {
        std::function<halyx_error()> call;
        halyx_error code;
        std::string text;
    };
    // Input and output failures give "action path: system reason", and argument or state failures
    // give "function: reason"; /dev/null opens but fails serial configuration.
    const std::vector<Case> cases = {
        {[&] { return halyx_Connect(&handle_, "/nonexistent/halyx-port"); }, HALYX_ERR_IO,
         "open /nonexistent/halyx-port: No such file or directory"},
        {[&] { return halyx_Connect(&handle_, "/dev/null"); }, HALYX_ERR_IO,
         "configure /dev/null: Inappropriate ioctl for device (not a serial port)"},
        {[&] { return halyx_SetColor(&handle_, "desk", halyx_color{1, 2, 3}); }, HALYX_ERR_NOT_CONNECTED,
         "halyx_SetColor: Not connected"},
        {[&] { return halyx_SetColor(nullptr, "desk", halyx_color{1, 2, 3}); }, HALYX_ERR_INVALID_ARGUMENT,
         "halyx_SetColor: Invalid argument"},
        {[] { return halyx_SetLogLevel(HALYX_LOG_NONE + 1); }, HALYX_ERR_INVALID_ARGUMENT,
         "halyx_SetLogLevel: Invalid argument"},
    };
    // Silences the library's own log lines for the two failed connects, so the test output stays
    // clean.
    halyx_SetLogLevel(HALYX_LOG_NONE);  // the connect failures would print
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(halyx_GetLastErrorText(), c.text);
    }
    // A success leaves the text; another thread's failure does not touch it.
    EXPECT_EQ(halyx_SetLogLevel(HALYX_LOG_WARNING), HALYX_OK);
    std::string other;
    // The new thread starts with an empty text, and its own failed SetColor does not change this
    // thread's text, so the last error text is kept per thread.
    std::thread([&] {
        other = halyx_GetLastErrorText();
        halyx_SetColor(&handle_, "z", halyx_color{});
    }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(halyx_GetLastErrorText(), "halyx_SetLogLevel: Invalid argument");
}

TEST_F(CApiDiagnostics, HandlerTakesTheConnectFailureLinesAndNullRestoresStandardError) {
    LogRecord record;
    ASSERT_EQ(halyx_SetLogHandler(&LogRecord::Handler, &record), HALYX_OK);
    // Both streams are captured to show that with a handler set, the failure line goes only to the
    // handler.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(halyx_Connect(&handle_, "/nonexistent/halyx-port"), HALYX_ERR_IO);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    {
        std::lock_guard lock(record.mutex);
        ASSERT_EQ(record.messages.size(), 1u);
        // The log line uses its own wording ("Failed to open serial port ... I/O error"), which
        // differs from the last error text for the same failure.
        EXPECT_EQ(record.messages[0], std::make_tuple(halyx_log_level{HALYX_LOG_ERROR}, std::string("SDK"),
                                                      std::string("Failed to open serial port "
                                                                  "/nonexistent/halyx-port: I/O error")));
    }

    // Above ERROR nothing is written anywhere.
    ASSERT_EQ(halyx_SetLogLevel(HALYX_LOG_FATAL), HALYX_OK);
    EXPECT_EQ(halyx_Connect(&handle_, "/nonexistent/halyx-port"), HALYX_ERR_IO);
    EXPECT_EQ(record.messages.size(), 1u);

    ASSERT_EQ(halyx_SetLogLevel(HALYX_LOG_WARNING), HALYX_OK);
    // Removing the handler sends lines back to standard error, in the format "[tag] text" with a
    // newline.
    ASSERT_EQ(halyx_SetLogHandler(nullptr, nullptr), HALYX_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(halyx_Connect(&handle_, "/nonexistent/halyx-port"), HALYX_ERR_IO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDK] Failed to open serial port /nonexistent/halyx-port: I/O error\n");
}

TEST_F(CApiDiagnostics, LogLevelAcceptsExactlyTheNamedLevels) {
    const std::vector<std::pair<halyx_log_level, halyx_error>> cases = {
        {HALYX_LOG_VERBOSE, HALYX_OK}, {HALYX_LOG_FATAL, HALYX_OK}, {HALYX_LOG_NONE, HALYX_OK},
        {-1, HALYX_ERR_INVALID_ARGUMENT}, {HALYX_LOG_NONE + 1, HALYX_ERR_INVALID_ARGUMENT},
    };
    // VERBOSE through NONE are accepted; -1 and NONE + 1, just outside that range, are refused.
    for (const auto& [level, code] : cases) EXPECT_EQ(halyx_SetLogLevel(level), code) << level;
}

}  // namespace
}  // namespace halyx::test
