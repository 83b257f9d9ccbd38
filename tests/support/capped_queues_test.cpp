#include "support/capped_queues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halyx::internal {
namespace {

using Queues = CappedQueues<uint16_t, std::string>;
constexpr std::size_t kCharge = 10 + Queues::kRecordOverheadBytes;  // a 10-byte record

// "r7......": 9 bytes whatever the number. Built by appending: GCC 12 warns
// (-Wrestrict, falsely) on a literal + std::string at -O3.
std::string Rec(int n) {
    std::string record = "r";
    record += std::to_string(n);
    record.resize(9, '.');
    return record;
}

// Which records survive, in arrival order per key, under each cap.
TEST(CappedQueues, FullKeyDropsItsOwnOldestAndFullBytesDropTheOldestOfAll) {
    struct Push {
        uint16_t key;
        int record;
    };
    struct Case {
        const char* name;
        QueueCaps caps;
        std::vector<Push> pushes;
        std::vector<std::string> keyOne;  // what key 1 holds afterwards
        std::vector<std::string> keyTwo;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"within both caps", {4, 100 * kCharge}, {{1, 0}, {2, 1}, {1, 2}}, {Rec(0), Rec(2)}, {Rec(1)}, 0},
        {"key full: its oldest goes, the other key keeps all",
         {2, 100 * kCharge},
         {{1, 0}, {2, 1}, {1, 2}, {1, 3}, {1, 4}},
         {Rec(3), Rec(4)},
         {Rec(1)},
         2},
        {"bytes full: the oldest of all goes, whatever its key",
         {100, 3 * kCharge},
         {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {1, 4}},
         {Rec(3), Rec(4)},
         {Rec(2)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queues queues(c.caps);
        std::size_t dropped = 0;
        for (const Push& p : c.pushes) dropped += queues.Push(p.key, Rec(p.record), 10).dropped;
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_LE(queues.Bytes(), c.caps.bytesOverall);
        EXPECT_EQ(queues.Bytes(), queues.Records() * kCharge);
        std::vector<std::string> one, two;
        queues.TakeAll(1, one);
        queues.TakeAll(2, two);
        EXPECT_EQ(one, c.keyOne);
        EXPECT_EQ(two, c.keyTwo);
        EXPECT_EQ(queues.Bytes(), 0u);
        EXPECT_EQ(queues.Records(), 0u);
    }
}

// A device inventing a new key for every record cannot grow the queues past
// the byte cap, empty records included; one warning per burst of drops.
TEST(CappedQueues, EndlessNewKeysStayWithinTheByteCapAndDropsComeInBursts) {
    const QueueCaps caps{8, 50 * Queues::kRecordOverheadBytes};
    Queues queues(caps);
    int bursts = 0;
    std::size_t dropped = 0;
    for (uint32_t i = 0; i < 10000; ++i) {
        const auto result = queues.Push(static_cast<uint16_t>(i), std::string(), 0);
        dropped += result.dropped;
        bursts += result.burstStarted ? 1 : 0;
        ASSERT_LE(queues.Bytes(), caps.bytesOverall);
    }
    EXPECT_EQ(queues.Records(), 50u);
    EXPECT_EQ(dropped, 10000u - 50u);
    EXPECT_EQ(bursts, 1);

    // Reading ends the burst; the next drop starts a new one.
    std::string out;
    EXPECT_TRUE(queues.PopFront(static_cast<uint16_t>(9999), out));
    EXPECT_FALSE(queues.Push(1, std::string(), 0).burstStarted);  // fits in the freed room
    EXPECT_TRUE(queues.Push(2, std::string(), 0).burstStarted);
}

TEST(CappedQueues, PopFrontTakesTheOldestOfItsKey) {
    Queues queues({4, 100 * kCharge});
    queues.Push(7, Rec(1), 10);
    queues.Push(8, Rec(2), 10);
    queues.Push(7, Rec(3), 10);
    std::string out;
    ASSERT_TRUE(queues.PopFront(7, out));
    EXPECT_EQ(out, Rec(1));
    ASSERT_TRUE(queues.PopFront(7, out));
    EXPECT_EQ(out, Rec(3));
    EXPECT_FALSE(queues.PopFront(7, out));
    EXPECT_EQ(queues.Records(7), 0u);
    EXPECT_EQ(queues.Records(8), 1u);
    EXPECT_EQ(queues.Bytes(), kCharge);
}

}  // namespace
}  // namespace halyx::internal
