// E1.31 source arbitration for one universe: the sequence window with its
// wrap-around, priority take-over and hand-back after the time-out, equal
// priorities, stream termination, the source limit; and the sequence check
// of synchronisation packets.
#include <gtest/gtest.h>

#include "protocol/e131_arbiter.h"

namespace halyx::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Verdict = UniverseArbiter::Verdict;

TEST(E131Sequence, WindowOfTwentyBehindWithWrapAround) {
    const struct {
        uint8_t last, next;
        bool outOfSequence;
    } cases[] = {
        {10, 11, false},  {10, 10, true},   {10, 9, true},    {10, 247, true},  // 19 behind
        {10, 246, false},                                                      // 20 behind: a new run
        {255, 0, false},  {0, 255, true},   {250, 5, false},  {5, 250, true},
        {0, 128, false},  {0, 127, false},  {128, 0, false},  {200, 181, true}, {200, 180, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOutOfSequence(c.last, c.next), c.outOfSequence)
            << static_cast<int>(c.last) << " then " << static_cast<int>(c.next);
    }
}

class Arbiter : public ::testing::Test {
protected:
    static E131Data Packet(uint8_t who, uint8_t priority, uint8_t sequence, bool terminated = false) {
        E131Data p;
        p.cid.fill(who);
        p.sourceName = "source " + std::to_string(who);
        p.priority = priority;
        p.sequence = sequence;
        p.streamTerminated = terminated;
        p.universe = 1;
        return p;
    }
    Verdict Offer(uint8_t who, uint8_t priority, uint8_t sequence, Clock::duration at, bool terminated = false) {
        return arbiter.Offer(Packet(who, priority, sequence, terminated), "10.0.0." + std::to_string(who) + ":5568",
                             t0 + at);
    }
    std::string Current() const {
        const auto c = arbiter.CurrentSource();
        return c ? c->sourceName + "@" + std::to_string(c->priority) : "none";
    }

    UniverseArbiter arbiter;
    Clock::time_point t0 = Clock::now();
};

TEST_F(Arbiter, DropsLatePacketsOfOneSourceAcrossTheWrap) {
    EXPECT_EQ(Offer(1, 100, 254, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 255, 1ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 0, 2ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 255, 3ms), Verdict::kDropSequence);
    EXPECT_EQ(Offer(1, 100, 0, 4ms), Verdict::kDropSequence);
    EXPECT_EQ(Offer(1, 100, 1, 5ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 200, 6ms), Verdict::kAccept);  // far behind: the sender restarted
}

TEST_F(Arbiter, SequencesAreKeptPerSource) {
    EXPECT_EQ(Offer(1, 100, 50, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 100, 40, 1ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 51, 2ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 100, 41, 3ms), Verdict::kAccept);
}

TEST_F(Arbiter, HigherPriorityTakesOverAndHandsBackAfterTheTimeOut) {
    EXPECT_EQ(Offer(1, 100, 1, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 150, 1, 10ms), Verdict::kAccept);
    EXPECT_EQ(Current(), "source 2@150");
    EXPECT_EQ(Offer(1, 100, 2, 20ms), Verdict::kDropLowerPriority);
    // Source 2 falls silent after 10 ms; it still owns the universe up to
    // and including the time-out.
    EXPECT_EQ(Offer(1, 100, 3, 10ms + 2500ms), Verdict::kDropLowerPriority);
    EXPECT_EQ(Current(), "source 2@150");
    EXPECT_EQ(Offer(1, 100, 4, 10ms + 2501ms), Verdict::kAccept);
    EXPECT_EQ(Current(), "source 1@100");
    EXPECT_FALSE(arbiter.Expire(t0 + 10ms + 2501ms));  // source 1 is still there
    EXPECT_EQ(arbiter.SourceCount(), 1u);
    // Source 2 comes back and takes over again.
    EXPECT_EQ(Offer(2, 150, 2, 3s), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 5, 3s + 1ms), Verdict::kDropLowerPriority);
}

TEST_F(Arbiter, EqualPrioritiesTheLatestPacketWins) {
    EXPECT_EQ(Offer(1, 100, 1, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 100, 1, 1ms), Verdict::kAccept);
    EXPECT_EQ(Current(), "source 2@100");
    EXPECT_EQ(Offer(1, 100, 2, 2ms), Verdict::kAccept);
    EXPECT_EQ(Current(), "source 1@100");
    EXPECT_EQ(Offer(3, 90, 1, 3ms), Verdict::kDropLowerPriority);
    EXPECT_EQ(Current(), "source 1@100");
}

TEST_F(Arbiter, ASourceLoweringItsPriorityLosesTheUniverse) {
    EXPECT_EQ(Offer(1, 150, 1, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 100, 1, 1ms), Verdict::kDropLowerPriority);
    EXPECT_EQ(Offer(1, 50, 2, 2ms), Verdict::kDropLowerPriority);
    EXPECT_EQ(Offer(2, 100, 2, 3ms), Verdict::kAccept);
}

TEST_F(Arbiter, StreamTerminatedRemovesTheSourceAtOnce) {
    EXPECT_EQ(Offer(1, 100, 1, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 150, 1, 1ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 150, 2, 2ms, /*terminated=*/true), Verdict::kSourceTerminated);
    EXPECT_EQ(Current(), "none");
    EXPECT_EQ(Offer(1, 100, 2, 3ms), Verdict::kAccept);  // no wait for a time-out
    // The sender repeats its termination; the source stays forgotten.
    EXPECT_EQ(Offer(2, 150, 3, 4ms, true), Verdict::kSourceTerminated);
    EXPECT_EQ(arbiter.SourceCount(), 1u);
    EXPECT_EQ(Offer(1, 100, 3, 5ms, true), Verdict::kSourceTerminated);
    EXPECT_FALSE(arbiter.HasSource());
    // Already reported by the verdict: the time-out has nothing left to report.
    EXPECT_FALSE(arbiter.Expire(t0 + 10s));
}

TEST_F(Arbiter, ALateTerminationIsDroppedAsOutOfSequence) {
    EXPECT_EQ(Offer(1, 100, 10, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 9, 1ms, true), Verdict::kDropSequence);
    EXPECT_TRUE(arbiter.HasSource());
}

TEST_F(Arbiter, ExpireReportsTheLossOfTheLastSourceOnce) {
    EXPECT_FALSE(arbiter.Expire(t0));  // never had one
    EXPECT_EQ(Offer(1, 100, 1, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(2, 120, 1, 1s), Verdict::kAccept);
    EXPECT_FALSE(arbiter.Expire(t0 + 2500ms));
    EXPECT_FALSE(arbiter.Expire(t0 + 2501ms));  // source 1 gone, source 2 left
    EXPECT_EQ(arbiter.SourceCount(), 1u);
    EXPECT_TRUE(arbiter.Expire(t0 + 1s + 2501ms));
    EXPECT_FALSE(arbiter.HasSource());
    EXPECT_EQ(Current(), "none");
    EXPECT_FALSE(arbiter.Expire(t0 + 5s));
}

TEST_F(Arbiter, ASourceBackAfterTheTimeOutStartsAfresh) {
    EXPECT_EQ(Offer(1, 100, 100, 0ms), Verdict::kAccept);
    EXPECT_EQ(Offer(1, 100, 95, 1s), Verdict::kDropSequence);
    EXPECT_EQ(Offer(1, 100, 95, 3s + 1ms), Verdict::kAccept);  // silent for more than 2.5 s
}

TEST_F(Arbiter, CurrentSourceCarriesAddressNameAndPriority) {
    EXPECT_FALSE(arbiter.CurrentSource().has_value());
    EXPECT_EQ(Offer(7, 123, 1, 0ms), Verdict::kAccept);
    const auto c = arbiter.CurrentSource();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->address, "10.0.0.7:5568");
    EXPECT_EQ(c->sourceName, "source 7");
    EXPECT_EQ(c->priority, 123);
}

TEST_F(Arbiter, LimitsTheNumberOfSources) {
    for (uint8_t who = 1; who <= UniverseArbiter::kMaxSources; ++who) {
        EXPECT_EQ(Offer(who, 100, 1, std::chrono::milliseconds(who)), Verdict::kAccept);
    }
    EXPECT_EQ(Offer(200, 200, 1, 100ms), Verdict::kDropSourceLimit);
    EXPECT_EQ(Offer(1, 100, 2, 200ms), Verdict::kAccept);  // known sources still get through
    // Once the others have timed out there is room again.
    EXPECT_EQ(Offer(200, 200, 1, 2600ms), Verdict::kAccept);
    EXPECT_EQ(arbiter.SourceCount(), 2u);  // source 1 (seen at 200 ms) and the newcomer
}

TEST(SyncSequence, DropsLateSyncPacketsPerSourceAndAddress) {
    SyncSequenceFilter filter;
    const auto t0 = Clock::now();
    const auto sync = [](uint8_t who, uint16_t address, uint8_t sequence) {
        E131Sync s;
        s.cid.fill(who);
        s.syncUniverse = address;
        s.sequence = sequence;
        return s;
    };
    EXPECT_TRUE(filter.Accept(sync(1, 10, 255), t0));
    EXPECT_TRUE(filter.Accept(sync(1, 10, 0), t0 + 1ms));
    EXPECT_FALSE(filter.Accept(sync(1, 10, 0), t0 + 2ms));
    EXPECT_FALSE(filter.Accept(sync(1, 10, 250), t0 + 3ms));
    EXPECT_TRUE(filter.Accept(sync(1, 11, 250), t0 + 4ms));  // other address, own numbers
    EXPECT_TRUE(filter.Accept(sync(2, 10, 250), t0 + 5ms));  // other source
    EXPECT_TRUE(filter.Accept(sync(1, 10, 250), t0 + 3s));   // after the time-out: afresh
    filter.Expire(t0 + 6s);
    EXPECT_EQ(filter.Size(), 0u);
}

TEST(SyncSequence, StaysBoundedUnderManySources) {
    SyncSequenceFilter filter;
    const auto t0 = Clock::now();
    for (unsigned i = 0; i < 2 * SyncSequenceFilter::kMaxEntries; ++i) {
        E131Sync s;
        s.cid.fill(static_cast<uint8_t>(i));
        s.cid[0] = static_cast<uint8_t>(i >> 8);
        s.syncUniverse = 1;
        EXPECT_TRUE(filter.Accept(s, t0));
    }
    EXPECT_EQ(filter.Size(), SyncSequenceFilter::kMaxEntries);
}

}  // namespace
}  // namespace halyx::bridge
