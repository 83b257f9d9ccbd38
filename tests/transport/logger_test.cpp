/*
 * Checks what the shared logger writes to stdout: verbose and info calls print nothing in any
 * form, and each printed line is the fixed prefix, the level name, the tag or message, a colon and
 * the text, ending in a newline.
 */
#include "transport/logger.h"

#include <gtest/gtest.h>

#include <string>

namespace halyx::internal {
namespace {

// Runs emit under gtest's stdout capture and returns all it printed; the flush pushes any
// still-buffered output into the capture before it is read back.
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

// A 700-character argument comes out as exactly 511 characters after the tag, so the cut applies
// to the text and not to the prefix and tag.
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
    // Doubles print with three decimals: 2.5 becomes 2.500.
    EXPECT_EQ(Capture([] { GetLogger().LogError("rate", 2.5); }), "[  Halyx   ] ERROR - rate: 2.500\n");
}

TEST(Logger, LevelNames) {
    EXPECT_STREQ(LogLevelName(0), "VERBOSE");
    EXPECT_STREQ(LogLevelName(4), "FATAL");
    // Indexes past FATAL and negative ones both give UNKNOWN.
    EXPECT_STREQ(LogLevelName(5), "UNKNOWN");
    EXPECT_STREQ(LogLevelName(-1), "UNKNOWN");
}

}  // namespace
}  // namespace halyx::internal
