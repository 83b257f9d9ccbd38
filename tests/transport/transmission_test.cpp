#include "transport/transmission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "transport/transmission_pool.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using Transmission::TransmissionPtr;
using Transmission::TransmissionType;
using testutil::Bytes;
using testutil::LogCapture;
using TransmissionObj = Transmission::Transmission;

class TransmissionPoolTest : public testutil::PoolCheckedTest {
protected:
    TransmissionPool& pool = TransmissionPool::Instance();
};

TEST_F(TransmissionPoolTest, SizeClasses) {
    struct Case {
        std::size_t size;
        uint64_t capacity;
    };
    for (const Case& c : {Case{0, 512}, Case{12, 512}, Case{512, 512}, Case{513, 4096}, Case{4096, 4096}}) {
        SCOPED_TRACE(c.size);
        PoolSlot* slot = pool.Acquire(c.size);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->capacity, c.capacity);
        EXPECT_EQ(slot->used, c.size);
        EXPECT_EQ(slot->refCount, 1);
        EXPECT_TRUE(slot->inUse);
        EXPECT_TRUE(pool.Release(slot));
        EXPECT_FALSE(slot->inUse);
        EXPECT_EQ(slot->used, 0u);
    }
    LogCapture log;
    EXPECT_EQ(pool.Acquire(4097), nullptr);
    EXPECT_EQ(log.Take(), "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool: request too large: 4097\n");
}

TEST_F(TransmissionPoolTest, SmallRequestsFallBackToLargeSlotsThenExhaust) {
    std::vector<PoolSlot*> taken;
    for (std::size_t i = 0; i < TransmissionPool::kSmallSlotCount; ++i) {
        taken.push_back(pool.Acquire(100));
        ASSERT_NE(taken.back(), nullptr);
        ASSERT_EQ(taken.back()->capacity, 512u);
    }
    for (std::size_t i = 0; i < TransmissionPool::kLargeSlotCount; ++i) {
        taken.push_back(pool.Acquire(10));
        ASSERT_NE(taken.back(), nullptr);
        ASSERT_EQ(taken.back()->capacity, 4096u);
    }
    // All 40 distinct buffers.
    for (std::size_t i = 0; i < taken.size(); ++i)
        for (std::size_t j = i + 1; j < taken.size(); ++j) ASSERT_NE(taken[i]->buffer, taken[j]->buffer);

    LogCapture log;
    EXPECT_EQ(pool.Acquire(10), nullptr);
    EXPECT_EQ(pool.Acquire(3000), nullptr);
    EXPECT_EQ(log.Take(), "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n"
                          "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n");
    EXPECT_EQ(pool.FreeSlotCount(), 0u);
    for (PoolSlot* s : taken) EXPECT_TRUE(pool.Release(s));
}

TEST_F(TransmissionPoolTest, ReleaseCountsHoldersAndReturnsTheSameSlotUncleared) {
    EXPECT_FALSE(pool.Release(nullptr));
    PoolSlot* slot = pool.Acquire(300);
    ASSERT_NE(slot, nullptr);
    std::memset(slot->buffer, 0xA5, 300);
    slot->refCount = 2;  // a second holder
    EXPECT_FALSE(pool.Release(slot));
    EXPECT_TRUE(slot->inUse);
    EXPECT_TRUE(pool.Release(slot));

    PoolSlot* again = pool.Acquire(200);
    ASSERT_EQ(again, slot);
    EXPECT_EQ(again->buffer[0], 0xA5);
    EXPECT_EQ(again->buffer[299], 0xA5);
    EXPECT_TRUE(pool.Release(again));
}

TEST_F(TransmissionPoolTest, BuildWritesHeaderAndPayloadWithZeroReservedBytes) {
    // Leave stale bytes where the next transmission will be built.
    PoolSlot* dirty = pool.Acquire(64);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty->buffer, 0xFF, 64);
    pool.Release(dirty);

    const Bytes payload{0x10, 0x20, 0x30};
    TransmissionPtr t(TransmissionObj::Build(TransmissionType::Event, payload.data(), payload.size(), 0x0102));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Data(), dirty->buffer);
    const Bytes expected{0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x20, 0x30};
    EXPECT_EQ(Bytes(t->Data(), t->Data() + expected.size()), expected);
    EXPECT_EQ(t->TotalSize(), 15u);
    EXPECT_EQ(t->Slot()->used, 15u);
    EXPECT_EQ(uint32_t{t->Header()->dataLength}, 3u);
    EXPECT_EQ(uint32_t{t->Header()->packetCount}, 0x0102u);
    EXPECT_EQ(t->Payload(), t->Data() + 12);
    EXPECT_EQ(t->RefCount(), 1);
}

TEST_F(TransmissionPoolTest, BuildAcceptsUpTo4084PayloadBytes) {
    const Bytes payload(4085, 0x42);
    {
        TransmissionPtr t(TransmissionObj::Build(TransmissionType::File, payload.data(), 4084, 1));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->TotalSize(), 4096u);
        EXPECT_EQ(t->Slot()->capacity, 4096u);
        EXPECT_EQ(t->Payload()[4083], 0x42);
    }
    LogCapture log;
    EXPECT_EQ(TransmissionObj::Build(TransmissionType::File, payload.data(), 4085, 1), nullptr);
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool: request too large: 4097\n"
              "[  Halyx   ] ERROR - Transmission: build: pool acquire failed for 4097 bytes\n");
}

TEST_F(TransmissionPoolTest, BuildWithNullPayloadOrNoSlot) {
    TransmissionPtr t(TransmissionObj::Build(TransmissionType::Command, nullptr, 0, 1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->TotalSize(), 12u);

    std::vector<PoolSlot*> taken;
    while (PoolSlot* s = pool.FreeSlotCount() ? pool.Acquire(1) : nullptr) taken.push_back(s);
    LogCapture log;
    EXPECT_EQ(TransmissionObj::Build(TransmissionType::Command, nullptr, 0, 1), nullptr);
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n"
              "[  Halyx   ] ERROR - Transmission: build: pool acquire failed for 12 bytes\n");
    for (PoolSlot* s : taken) pool.Release(s);
}

TEST_F(TransmissionPoolTest, AccessorsNeedAFullHeader) {
    PoolSlot* slot = pool.Acquire(11);
    ASSERT_NE(slot, nullptr);
    TransmissionPtr t(TransmissionObj::FromSlot(slot));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Data(), slot->buffer);
    EXPECT_EQ(t->Header(), nullptr);
    EXPECT_EQ(t->Payload(), nullptr);
    EXPECT_EQ(t->TotalSize(), 0u);
    EXPECT_EQ(TransmissionObj::FromSlot(nullptr), nullptr);
}

TEST_F(TransmissionPoolTest, LastReleaseReturnsTheSlot) {
    TransmissionObj* t = TransmissionObj::Build(TransmissionType::Command, nullptr, 0, 1);
    ASSERT_NE(t, nullptr);
    const std::size_t freeWhileHeld = pool.FreeSlotCount();
    EXPECT_EQ(freeWhileHeld, TransmissionPool::kSlotCount - 1);
    t->AddRef();
    EXPECT_EQ(t->RefCount(), 2);
    t->Release();
    EXPECT_EQ(pool.FreeSlotCount(), freeWhileHeld);
    t->Release();
    EXPECT_EQ(pool.FreeSlotCount(), TransmissionPool::kSlotCount);
}

TEST_F(TransmissionPoolTest, ConcurrentBuildAndReleaseKeepThePoolConsistent) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> corrupted(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &corrupted] {
            Bytes payload(static_cast<std::size_t>(100 + 700 * (i % 2)), static_cast<uint8_t>(i + 1));
            for (int r = 0; r < kRounds; ++r) {
                TransmissionObj* t =
                    TransmissionObj::Build(TransmissionType::Command, payload.data(), payload.size(), 1);
                if (!t) continue;  // momentary exhaustion is allowed
                t->AddRef();
                if (std::memcmp(t->Payload(), payload.data(), payload.size()) != 0) ++corrupted[i];
                t->Release();
                t->Release();
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int c : corrupted) EXPECT_EQ(c, 0);
}

// A sender that finds every buffer taken waits for one: a release on another
// thread hands it the freed buffer, and a transmission built meanwhile lands
// in it. When nothing is released it gives up once its wait is over. Pools
// are separate: none of this touches the shared pool (the fixture checks).
TEST_F(TransmissionPoolTest, SenderWaitsForAReleaseOrGivesUp) {
    using namespace std::chrono_literals;
    TransmissionPool own;
    std::vector<PoolSlot*> taken;
    for (std::size_t i = 0; i < TransmissionPool::kLargeSlotCount; ++i) {
        taken.push_back(own.Acquire(TransmissionPool::kLargeSlotSize));
        ASSERT_NE(taken.back(), nullptr);
    }
    {
        LogCapture log;
        EXPECT_EQ(own.Acquire(TransmissionPool::kLargeSlotSize, 20ms), nullptr);
        EXPECT_NE(log.Take().find("TransmissionPool exhausted"), std::string::npos);
    }

    PoolSlot* const freed = taken.back();
    taken.pop_back();
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        own.Release(freed);
    });
    const Bytes payload(3000, 0x5C);
    TransmissionObj* t = TransmissionObj::Build(TransmissionType::Command, payload.data(), payload.size(), 1, own, 10s);
    releaser.join();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Slot(), freed);
    EXPECT_EQ(&t->Pool(), &own);
    EXPECT_EQ(std::memcmp(t->Payload(), payload.data(), payload.size()), 0);

    t->Release();
    for (PoolSlot* slot : taken) own.Release(slot);
    EXPECT_EQ(own.FreeSlotCount(), TransmissionPool::kSlotCount);
}

}  // namespace
}  // namespace halyx::internal
