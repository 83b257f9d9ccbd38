// Refusal names: one distinct snake_case name per cause, as the daemon's
// counters and logs use them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "protocol/refusal.h"

namespace halyx::bridge {
namespace {

TEST(Refusal, EveryCauseHasItsOwnSnakeCaseName) {
    std::set<std::string> seen;
    for (unsigned i = 0; i < static_cast<unsigned>(Refusal::kCount); ++i) {
        const std::string name(RefusalName(static_cast<Refusal>(i)));
        SCOPED_TRACE(name);
        EXPECT_NE(name, "unknown");
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
        EXPECT_TRUE(seen.insert(name).second);
    }
    EXPECT_EQ(RefusalName(Refusal::kTooShort), "too_short");
    EXPECT_EQ(RefusalName(Refusal::kForeignNetwork), "foreign_network");
    EXPECT_EQ(RefusalName(Refusal::kCount), "unknown");
}

}  // namespace
}  // namespace halyx::bridge
