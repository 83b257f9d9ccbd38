// Answers to queries and polls are bounded per second.
#include <gtest/gtest.h>

#include "reply_budget.h"

namespace halyx::bridge {
namespace {

using namespace std::chrono_literals;

TEST(BridgeReplyBudget, BoundsDatagramsPerSecondAndRefillsAfterASecond) {
    ReplyBudget budget;
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(budget.Take(t0, ReplyBudget::kPerSecond - 1));
    EXPECT_FALSE(budget.Take(t0 + 10ms, 2)) << "an answer is sent whole or not at all";
    EXPECT_TRUE(budget.Take(t0 + 20ms, 1));
    EXPECT_FALSE(budget.Take(t0 + 999ms, 1));
    EXPECT_TRUE(budget.Take(t0 + 1s, ReplyBudget::kPerSecond));
    EXPECT_FALSE(budget.Take(t0 + 1500ms, 1)) << "the second started at 1 s";
}

}  // namespace
}  // namespace halyx::bridge
