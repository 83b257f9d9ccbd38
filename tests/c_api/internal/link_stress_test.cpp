// Reconnection under load: two threads send, one polls, the device is
// unplugged every few hundred milliseconds, the application disconnects,
// connects and switches automatic reconnection now and then, and each round
// ends by destroying the handle while the device is still talking. The
// connection-state callback must hear each change once and in order, and the
// link must come back once the unplugging stops. Built into its own program
// (label "stress") and run by every test suite, the sanitizer ones included.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "c_api/device_internal.h"
#include "halyx/halyx.h"
#include "support/fake_device.h"

namespace {

using halyx::internal::BaseHalyxDevice;
using halyx::test::FakeDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr auto kChaos = 1500ms;  // per round
constexpr auto kWait = 10s;      // generous: only detects hangs
constexpr uint64_t kLeds = 60;

// What the callback heard, with the application's connects and disconnects
// marked where they began and ended.
class Journal {
public:
    enum class Kind { Up, Down, ConnectBegin, DisconnectBegin, DisconnectEnd };

    static void Callback(bool connected, void* user) {
        static_cast<Journal*>(user)->Add(connected ? Kind::Up : Kind::Down);
    }
    void Add(Kind kind) {
        std::lock_guard lock(mutex_);
        entries_.push_back(kind);
    }
    std::vector<Kind> Entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t Reports() {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (Kind k : entries_) n += (k == Kind::Up || k == Kind::Down) ? 1 : 0;
        return n;
    }
    bool LastReportIsUp() {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (*it == Kind::Up) return true;
            if (*it == Kind::Down) return false;
        }
        return false;
    }

    // Empty when every report is a change from the one before, except where
    // the application's own disconnect is told (always), or a connect made
    // the session forget what it had told. Else the first offending spot.
    std::string CheckEachChangeOnce() {
        const std::vector<Kind> e = Entries();
        // The report an explicit disconnect made: the last one inside its
        // begin/end marks.
        std::vector<bool> fromDisconnect(e.size(), false);
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] != Kind::DisconnectBegin) continue;
            std::size_t last = e.size();
            std::size_t j = i + 1;
            for (; j < e.size() && e[j] != Kind::DisconnectEnd; ++j) {
                if (e[j] == Kind::Up || e[j] == Kind::Down) last = j;
            }
            if (last == e.size() || e[last] != Kind::Down) return "a disconnect was not told at " + std::to_string(i);
            fromDisconnect[last] = true;
        }
        std::optional<Kind> previous;
        bool connectSince = false;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] == Kind::ConnectBegin) connectSince = true;
            if (e[i] != Kind::Up && e[i] != Kind::Down) continue;
            if (previous == e[i] && !fromDisconnect[i] && !connectSince) {
                return std::string("repeated ") + (e[i] == Kind::Up ? "up" : "down") + " at " + std::to_string(i);
            }
            previous = e[i];
            connectSince = false;
        }
        return {};
    }

private:
    std::mutex mutex_;
    std::vector<Kind> entries_;
};

// The device answers each handshake and then announces itself, as a real
// one does.
void AnswerLikeADevice(FakeDevice& fake) {
    fake.SetResponder([](FakeDevice& device, uint8_t type, uint32_t id) {
        if (type != 0) return false;
        halyx::internal::Response::ResponseHandshakeInfo info{};
        info.status = 1;
        std::memcpy(info.deviceId, "stress", 6);
        info.versionMajor = BaseHalyxDevice::kDriverVersion;
        const auto* raw = reinterpret_cast<const uint8_t*>(&info);
        device.SendResponse(type, id, halyx::test::Bytes(raw, raw + sizeof info));
        device.SendEvent(static_cast<uint32_t>(halyx::internal::Eventing::EventType::Connected));
        return true;
    });
}

bool Connect(ts_base_t* handle, FakeDevice& fake) {
    BaseHalyxDevice* session = halyx::internal::SessionOf(halyx::internal::DeviceOf(handle));
    return session != nullptr && session->Connect(fake.CreateHostLink(), [&fake] { return fake.CreateHostLink(); });
}

bool Until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kWait;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool ExpectedSendResult(halyx_error e) {
    return e == HALYX_OK || e == HALYX_ERR_NOT_CONNECTED || e == HALYX_ERR_IO || e == HALYX_ERR_TIMEOUT;
}

TEST(LinkStress, UnplugsDisconnectsAndDestroyUnderLoadKeepEachChangeOnce) {
    FakeDevice fake;  // outlives every handle, which hold its links
    AnswerLikeADevice(fake);
    halyx_SetLogLevel(HALYX_LOG_NONE);
    std::mt19937 rng(25);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Journal journal;
        ts_base_t handle{};
        ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
        halyx_SetConnectionStateCallback(&handle, &Journal::Callback, &journal);
        ASSERT_EQ(halyx_SetAutoReconnect(&handle, true), HALYX_OK);
        journal.Add(Journal::Kind::ConnectBegin);
        ASSERT_TRUE(Connect(&handle, fake));

        std::atomic<bool> stop{false};
        std::atomic<bool> deviceQuiet{false};
        std::atomic<int> unexpected{0};
        std::atomic<uint64_t> sentOk{0};
        std::vector<std::thread> threads;
        // The device talks all the time, also while the handle is destroyed.
        std::thread talker([&] {
            for (uint8_t i = 0; !deviceQuiet.load(); ++i) {
                fake.SendHeartBeat(1);
                fake.SendEvent(256, {i});
                if (i == 0) fake.ClearReceived();
                std::this_thread::sleep_for(2ms);
            }
        });
        for (int s = 0; s < 2; ++s) {
            threads.emplace_back([&, s] {
                halyx_direct_led* led = nullptr;
                if (halyx_DirectLEDCreate(&handle, s == 0 ? "desk" : "shelf", kLeds, 10, &led) != HALYX_OK) {
                    ++unexpected;
                    return;
                }
                std::vector<uint8_t> frame(3 * kLeds);
                for (uint32_t n = 0; !stop.load(); ++n) {
                    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(n + i);
                    const halyx_error a = halyx_DirectLEDUpdateRaw(led, frame.data(), frame.size());
                    const halyx_error b = halyx_SetColor(&handle, "desk", {static_cast<uint8_t>(n), 0, 0});
                    if (!ExpectedSendResult(a) || !ExpectedSendResult(b)) ++unexpected;
                    if (a == HALYX_OK) ++sentOk;
                    std::this_thread::sleep_for(1ms);
                }
                halyx_DirectLEDDestroy(led);
            });
        }
        threads.emplace_back([&] {  // poller
            halyx_event events[16];
            while (!stop.load()) {
                int32_t count = 0;
                if (halyx_GetEvents(&handle, events, 16, &count) != HALYX_OK) ++unexpected;
                (void)halyx_IsConnected(&handle);
                halyx_event latest{};
                (void)halyx_GetLatestEvent(&handle, &latest);
                halyx_link_stats stats{};
                stats.size = sizeof stats;
                if (halyx_GetLinkStats(&handle, &stats) != HALYX_OK) ++unexpected;
                std::this_thread::sleep_for(2ms);
            }
        });
        // Unplugs every 100 to 300 ms; now and then the application
        // disconnects and connects again, or switches reconnection.
        const auto until = Clock::now() + kChaos;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 200));
            fake.HangUpHostLink();
            switch (rng() % 6) {
                case 0:
                    journal.Add(Journal::Kind::DisconnectBegin);
                    ASSERT_EQ(halyx_Disconnect(&handle), HALYX_OK);
                    journal.Add(Journal::Kind::DisconnectEnd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 50));
                    journal.Add(Journal::Kind::ConnectBegin);
                    EXPECT_TRUE(Connect(&handle, fake));
                    break;
                case 1: ASSERT_EQ(halyx_SetAutoReconnect(&handle, false), HALYX_OK); break;
                case 2: ASSERT_EQ(halyx_SetAutoReconnect(&handle, true), HALYX_OK); break;
                default: break;
            }
        }
        // Quiet now: with reconnection on the link comes back by itself.
        ASSERT_EQ(halyx_SetAutoReconnect(&handle, true), HALYX_OK);
        EXPECT_TRUE(Until([&] { return journal.LastReportIsUp() && halyx_IsConnected(&handle); }))
            << "the link did not come back";
        stop.store(true);
        for (std::thread& t : threads) t.join();

        halyx_DestroyTessaron(&handle);  // the device is still talking
        deviceQuiet.store(true);
        talker.join();

        EXPECT_EQ(unexpected.load(), 0);
        EXPECT_GT(sentOk.load(), 0u);
        EXPECT_GE(journal.Reports(), 3u);  // the unplugs were heard
        EXPECT_EQ(journal.CheckEachChangeOnce(), "");
    }
    halyx_SetLogLevel(HALYX_LOG_WARNING);
}

}  // namespace
