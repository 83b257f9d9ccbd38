// Module data: the dispatcher (listener ids, registration with the device,
// its polling thread, pending records and batching) and the facade's own
// per-module queues, with module data sent by the pseudo-terminal peer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cpp_api/cpp_api_test_util.h"

namespace halyx::test {
namespace {

using modules::ModuleDataDispatcher;
using modules::ModuleDataEntry;

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Collects the batches a listener receives.
class Batches {
public:
    ModuleDataDispatcher::Listener Listener() {
        return [this](const std::vector<ModuleDataEntry>& batch) {
            std::vector<Bytes> copy;
            for (const ModuleDataEntry& e : batch) {
                EXPECT_EQ(e.size, e.data.size());
                copy.push_back(e.data);
            }
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(copy));
        };
    }

    std::vector<std::vector<Bytes>> Get() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return batches_.size();
    }

    bool WaitFor(std::size_t count) {
        return WaitUntil([&] { return Count() >= count; });
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<Bytes>> batches_;
};

TEST(DispatcherWithoutHandle, HandsOutNoIdsAndNeverPolls) {
    device::BaseTessaronVariant facade;
    ModuleDataDispatcher& dispatcher = facade.GetModuleDispatcher();
    EXPECT_EQ(&facade.GetModuleDispatcher(), &dispatcher);
    bool called = false;
    EXPECT_EQ(dispatcher.RegisterListener("m", [&](const std::vector<ModuleDataEntry>&) { called = true; }), 0u);
    dispatcher.Start();
    EXPECT_FALSE(dispatcher.IsPolling());
    EXPECT_TRUE(dispatcher.FetchEntries("m").empty());
    dispatcher.UnregisterListener("m", 1);
    EXPECT_FALSE(called);
}

TEST(DispatcherSettings, PollIntervalIsAtLeastOneMillisecond) {
    device::BaseTessaronVariant facade;
    ModuleDataDispatcher& dispatcher = facade.GetModuleDispatcher();
    EXPECT_EQ(dispatcher.GetPollIntervalMs(), 10);
    for (const auto& [in, out] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {25, 25}, {1, 1}}) {
        dispatcher.SetPollIntervalMs(in);
        EXPECT_EQ(dispatcher.GetPollIntervalMs(), out) << in;
    }
}

class Dispatcher : public ConnectedFacade {
protected:
    void SetUp() override {
        ConnectedFacade::SetUp();
        dispatcher_ = &device_->GetModuleDispatcher();
    }

    // Whether the C interface still has a registration for `module` (this
    // removes it when there is one).
    bool TakeRegistration(const char* module) {
        return halyx_UnregisterModule(device_->GetCBasePtr(), module) == HALYX_OK;
    }

    // Leaves record [2] of module "b" pending with no listener: during one
    // polling pass, the listener of "a" (polled first) removes the only
    // listener of "b", whose record the same pass still delivers.
    void MakePendingRecordForB(Batches& a, Batches& b) {
        std::atomic<uint64_t> idB{0};
        ASSERT_EQ(dispatcher_->RegisterListener("a",
                                                [&, inner = a.Listener()](const std::vector<ModuleDataEntry>& batch) {
                                                    dispatcher_->UnregisterListener("b", idB.load());
                                                    inner(batch);
                                                }),
                  1u);
        idB = dispatcher_->RegisterListener("b", b.Listener());
        ASSERT_EQ(idB.load(), 2u);
        // Poll by hand on this thread from here on, so both records are taken
        // in one pass.
        dispatcher_->Stop();
        ASSERT_FALSE(dispatcher_->IsPolling());
        const uint64_t before = TransmissionsReceived();
        ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"a", {1}}, {"b", {2}}})));
        // A pass that ran while the records were being stored could find
        // "a" still empty and "b" already there: poll only once the
        // transmission has arrived and its handling has had time to end.
        ASSERT_TRUE(WaitUntil([&] { return TransmissionsReceived() > before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(kStoreSettleMs));
        device_->PollModules();
        ASSERT_EQ(a.Count(), 1u);
        EXPECT_EQ(b.Count(), 0u);
        EXPECT_FALSE(TakeRegistration("b"));
    }

    uint64_t TransmissionsReceived() const {
        halyx_link_stats stats{};
        stats.size = sizeof stats;
        EXPECT_EQ(device_->GetLinkStats(stats), HALYX_OK);
        return stats.transmissionsReceived;
    }

    // The received transmission is counted just before it is handed on.
    static constexpr int kStoreSettleMs = 100;
    ModuleDataDispatcher* dispatcher_ = nullptr;
};

TEST_F(Dispatcher, ListenerIdsCountUpAcrossModulesAndAreNeverReused) {
    Batches sink;
    EXPECT_EQ(dispatcher_->RegisterListener("a", sink.Listener()), 1u);
    EXPECT_EQ(dispatcher_->RegisterListener("", sink.Listener()), 0u);
    EXPECT_EQ(dispatcher_->RegisterListener("b", sink.Listener()), 2u);
    EXPECT_EQ(dispatcher_->RegisterListener("b", ModuleDataDispatcher::Listener{}), 0u);
    EXPECT_EQ(dispatcher_->RegisterListener("a", sink.Listener()), 3u);
    dispatcher_->UnregisterListener("b", 2);
    EXPECT_EQ(dispatcher_->RegisterListener("b", sink.Listener()), 4u);
}

TEST_F(Dispatcher, FirstListenerRegistersAndStartsPollingAndAllListenersGetTheBatch) {
    EXPECT_FALSE(dispatcher_->IsPolling());
    Batches first, second;
    ASSERT_NE(dispatcher_->RegisterListener("temp", first.Listener()), 0u);
    EXPECT_TRUE(dispatcher_->IsPolling());
    ASSERT_NE(dispatcher_->RegisterListener("temp", second.Listener()), 0u);

    // Nobody polls by hand: the dispatcher's thread delivers.
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"temp", {1, 2, 3}}, {"other", {9}}, {"temp", {4}}})));
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(second.WaitFor(1));
    const std::vector<std::vector<Bytes>> expected = {{{1, 2, 3}}, {{4}}};
    ASSERT_TRUE(first.WaitFor(2));
    ASSERT_TRUE(second.WaitFor(2));
    EXPECT_EQ(first.Get(), expected);
    EXPECT_EQ(second.Get(), expected);
}

TEST_F(Dispatcher, ASecondListenerDoesNotRegisterTheModuleAgain) {
    Batches dispatched;
    ASSERT_NE(dispatcher_->RegisterListener("t", dispatched.Listener()), 0u);
    // The facade's cache registers "t" later and so receives its data...
    std::atomic<int> cached{0};
    device_->RegisterModule("t", [&](const std::vector<uint8_t>&) { ++cached; });
    // ...and a further dispatcher listener must not take it back.
    ASSERT_NE(dispatcher_->RegisterListener("t", dispatched.Listener()), 0u);
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"t", {7}}})));
    ASSERT_TRUE(WaitUntil([&] { return cached.load() == 1; }));
    EXPECT_EQ(dispatched.Count(), 0u);
}

TEST_F(Dispatcher, RemovingTheLastListenerUnregistersButPollingGoesOn) {
    Batches sink;
    const uint64_t a = dispatcher_->RegisterListener("m", sink.Listener());
    const uint64_t b = dispatcher_->RegisterListener("m", sink.Listener());
    dispatcher_->UnregisterListener("m", 999);  // unknown id: nothing changes
    dispatcher_->UnregisterListener("", a);
    dispatcher_->UnregisterListener("m", 0);
    dispatcher_->UnregisterListener("m", a);
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {5}}})));
    ASSERT_TRUE(sink.WaitFor(1));  // one listener left
    EXPECT_EQ(sink.Get(), (std::vector<std::vector<Bytes>>{{{5}}}));

    dispatcher_->UnregisterListener("m", b);
    EXPECT_FALSE(TakeRegistration("m"));
    EXPECT_TRUE(dispatcher_->IsPolling());
    // The thread still polls: the facade's queue for another module fills
    // without anyone polling by hand.
    std::vector<uint8_t> out;
    EXPECT_EQ(device_->GetLatestModuleData("n", out), HALYX_ERR_TIMEOUT);
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"n", {6, 6}}})));
    EXPECT_TRUE(WaitUntil([&] { return device_->GetLatestModuleData("n", out) == HALYX_OK; }));
    EXPECT_EQ(out, (Bytes{6, 6}));
}

TEST_F(Dispatcher, ARecordWithoutListenerStaysPendingAndIsFetchedOnce) {
    Batches a, b;
    MakePendingRecordForB(a, b);
    EXPECT_TRUE(dispatcher_->FetchEntries("").empty());
    EXPECT_TRUE(dispatcher_->FetchEntries("unknown").empty());
    const std::vector<ModuleDataEntry> pending = dispatcher_->FetchEntries("b");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].data, Bytes{2});
    EXPECT_EQ(pending[0].size, 1u);
    EXPECT_TRUE(dispatcher_->FetchEntries("b").empty());
}

TEST_F(Dispatcher, PendingRecordsComeWithTheNextBatchInArrivalOrder) {
    Batches a, b;
    MakePendingRecordForB(a, b);
    Batches later;
    ASSERT_EQ(dispatcher_->RegisterListener("b", later.Listener()), 3u);
    EXPECT_TRUE(dispatcher_->IsPolling());
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"b", {3}}})));
    ASSERT_TRUE(later.WaitFor(1));
    EXPECT_EQ(later.Get(), (std::vector<std::vector<Bytes>>{{{2}, {3}}}));
    EXPECT_EQ(b.Count(), 0u);
}

TEST_F(Dispatcher, ListenersMayCallBackButNotStopTheirOwnThread) {
    std::atomic<int> stopError{0};
    std::atomic<uint64_t> nestedId{0};
    Batches nested;
    ASSERT_NE(dispatcher_->RegisterListener("m",
                                            [&](const std::vector<ModuleDataEntry>&) {
                                                try {
                                                    dispatcher_->Stop();
                                                } catch (const std::system_error& e) {
                                                    stopError = e.code().value();
                                                }
                                                if (nestedId == 0) {
                                                    nestedId = dispatcher_->RegisterListener("x", nested.Listener());
                                                }
                                                (void)dispatcher_->FetchEntries("m");
                                            }),
              0u);
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {1}}})));
    ASSERT_TRUE(WaitUntil([&] { return nestedId.load() != 0; }));
    EXPECT_EQ(stopError.load(), static_cast<int>(std::errc::resource_deadlock_would_occur));
    EXPECT_TRUE(dispatcher_->IsPolling());
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"x", {2}}})));
    EXPECT_TRUE(nested.WaitFor(1));
}

TEST_F(Dispatcher, DisconnectStopsPollingAndKeepsListeners) {
    Batches sink;
    ASSERT_NE(dispatcher_->RegisterListener("m", sink.Listener()), 0u);
    dispatcher_->SetPollIntervalMs(1000000);  // a long pause must not hold up the stop
    device_->Disconnect();
    EXPECT_FALSE(dispatcher_->IsPolling());
    ASSERT_EQ(device_->Connect(peer_->Port()), HALYX_OK);
    dispatcher_->SetPollIntervalMs(5);
    dispatcher_->Start();
    EXPECT_TRUE(dispatcher_->IsPolling());
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {8}}})));
    EXPECT_TRUE(sink.WaitFor(1));
}

TEST_F(Dispatcher, DestroyingThePollingDeviceIsClean) {
    Batches sink;
    ASSERT_NE(dispatcher_->RegisterListener("m", sink.Listener()), 0u);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {static_cast<uint8_t>(i)}}})));
    ASSERT_TRUE(sink.WaitFor(1));
    device_.reset();
    dispatcher_ = nullptr;
}

// ------------------------------------------------------- facade module cache

TEST_F(ConnectedFacade, ModuleQueueHandsOutPayloadsOldestFirstThenTimeout) {
    std::vector<uint8_t> out = {0xEE};
    EXPECT_EQ(device_->GetLatestModuleData("", out), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device_->GetLatestModuleData("m", out), HALYX_ERR_TIMEOUT);  // registers "m"
    std::atomic<int> callbacks{0};
    device_->RegisterModule("m", [&](const std::vector<uint8_t>& payload) {
        if (!payload.empty()) ++callbacks;
    });
    device_->RegisterModule("m", {});  // keeps the callback above
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {1}}, {"m", {2, 2}}, {"m", {3, 3, 3}}})));
    ASSERT_TRUE(WaitUntil([&] {
        device_->PollModules();
        return callbacks.load() == 3;
    }));
    for (const Bytes& expected : {Bytes{1}, Bytes{2, 2}, Bytes{3, 3, 3}}) {
        ASSERT_EQ(device_->GetLatestModuleData("m", out), HALYX_OK);
        EXPECT_EQ(out, expected);
    }
    EXPECT_EQ(device_->GetLatestModuleData("m", out), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(out, (Bytes{3, 3, 3}));
}

// A module whose cache nobody reads keeps its newest payloads, within the
// cap; the older ones are dropped with one warning and counted in the link
// statistics.
TEST_F(ConnectedFacade, ModuleCacheNobodyReadsKeepsTheNewestWithinItsCap) {
    constexpr int kBatches = 3;
    constexpr int kPerBatch = 200;  // each batch fits the session's queue, all of them not the cache
    constexpr int kTotal = kBatches * kPerBatch;
    constexpr int kCap = static_cast<int>(device::BaseTessaronVariant::kModuleCacheRecordsPerModule);
    static_assert(kTotal > kCap);
    std::atomic<int> seen{0};
    device_->RegisterModule("m", [&](const std::vector<uint8_t>&) { ++seen; });
    testing::internal::CaptureStdout();
    for (int b = 0; b < kBatches; ++b) {
        std::vector<std::pair<std::string, Bytes>> records;
        for (int i = 0; i < kPerBatch; ++i) {
            const int n = b * kPerBatch + i;
            records.push_back({"m", {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}});
        }
        ASSERT_TRUE(peer_->Command(ModuleDataCommand(records)));
        ASSERT_TRUE(WaitUntil([&] {
            device_->PollModules();
            return seen.load() == (b + 1) * kPerBatch;
        }));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(log, "cached data is not being read"), 1u) << log;

    std::vector<uint8_t> out;
    int n = kTotal - kCap;
    while (device_->GetLatestModuleData("m", out) == HALYX_OK) {
        EXPECT_EQ(out, (Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}));
        ++n;
    }
    EXPECT_EQ(n, kTotal);
    halyx_link_stats stats{};
    ASSERT_EQ(device_->GetLinkStats(stats), HALYX_OK);
    EXPECT_EQ(stats.moduleRecordsDropped, static_cast<uint64_t>(kTotal - kCap));
}

TEST_F(ConnectedFacade, DisconnectEmptiesTheModuleCacheAndTheNextReadRegistersAgain) {
    std::atomic<int> callbacks{0};
    device_->RegisterModule("m", [&](const std::vector<uint8_t>&) { ++callbacks; });
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {4}}})));
    ASSERT_TRUE(WaitUntil([&] {
        device_->PollModules();
        return callbacks.load() == 1;
    }));
    device_->Disconnect();
    EXPECT_NE(halyx_UnregisterModule(device_->GetCBasePtr(), "m"), HALYX_OK);  // already unregistered

    ASSERT_EQ(device_->Connect(peer_->Port()), HALYX_OK);
    std::vector<uint8_t> out;
    EXPECT_EQ(device_->GetLatestModuleData("m", out), HALYX_ERR_TIMEOUT);  // [4] is gone
    ASSERT_TRUE(peer_->Command(ModuleDataCommand({{"m", {5}}})));
    // The callback kept across the disconnect runs again.
    ASSERT_TRUE(WaitUntil([&] {
        device_->PollModules();
        return callbacks.load() == 2;
    }));
    ASSERT_EQ(device_->GetLatestModuleData("m", out), HALYX_OK);
    EXPECT_EQ(out, Bytes{5});
}

}  // namespace
}  // namespace halyx::test
