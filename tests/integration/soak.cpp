// Soak run: the SDK under sustained load for a set time, watching memory.
//
// A C device handle on a pseudo-terminal; four application threads send
// commands (one of them also downloads the configuration); the fake device
// sends events and module data as fast as the line takes them; a polling
// thread drains events and hands module data to callbacks; the main thread
// reconnects every couple of seconds, alternating a plain reconnect with an
// unplug and replug of the adapter.
//
// Memory: resident set size sampled once a second, compared between the end
// of the warm-up (a tenth of the run, at least 2 s) and the end. A plain
// build fails if it grew by more than kAllowedGrowthKb; an AddressSanitizer
// build instead runs LeakSanitizer at both points and fails on a leak.
//
// Duration: HALYX_SOAK_SECONDS (default 20). scripts/soak builds and runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "integration/faulty_line.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "c_api/device_internal.h"
#include "transport/transmission_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALYX_SOAK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYX_SOAK_LSAN 1
#endif
#endif
#ifdef HALYX_SOAK_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace halyx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[maybe_unused]] constexpr long kAllowedGrowthKb = 8 * 1024;

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// "none found", "LEAKS FOUND" or "not available" (no AddressSanitizer).
const char* LeakCheck() {
#ifdef HALYX_SOAK_LSAN
    return __lsan_do_recoverable_leak_check() == 0 ? "none found" : "LEAKS FOUND";
#else
    return "not available";
#endif
}

int SoakSeconds() {
    const char* text = std::getenv("HALYX_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

struct Counters {
    std::atomic<uint64_t> commands{0};
    std::atomic<uint64_t> configOk{0};
    std::atomic<uint64_t> configFailed{0};
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> moduleData{0};
    std::atomic<uint64_t> reconnects{0};
    std::atomic<uint64_t> connectRetries{0};
    std::atomic<uint64_t> sent{0};
};

void OnEvent(halyx_event*, void* user) { ++static_cast<Counters*>(user)->events; }
void OnModule(const char*, const uint8_t*, size_t, void* user) { ++static_cast<Counters*>(user)->moduleData; }

TEST(Soak, SteadyMemoryUnderLoadAndReconnects) {
    const int seconds = SoakSeconds();
    const auto warmUp = std::max(std::chrono::seconds(seconds / 10), std::chrono::seconds(2));

    FakeDevice device;
    std::string config = R"({"channels": {"a": {"length": 300, "zones": [{"id": "strip", "type": "strip", "length": 300}]}}, "team": ")";
    config += std::string(1500, 'x') + "\"}";
    device.SetConfigText(config);
    auto pty = std::make_unique<PtyPair>();
    auto line = std::make_unique<FaultyLine>(device, *pty, 7);

    Counters counters;
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    ASSERT_EQ(halyx_AddEventHandler(&handle, &OnEvent, &counters), HALYX_OK);
    ASSERT_EQ(halyx_RegisterModule(&handle, "imu", &OnModule, &counters), HALYX_OK);
    ASSERT_EQ(halyx_RegisterModule(&handle, "climate", &OnModule, &counters), HALYX_OK);
    ASSERT_EQ(halyx_ConnectWithBaud(&handle, pty->slavePath().c_str(), 115200), HALYX_OK);

    std::atomic<bool> running{true};
    std::vector<std::thread> threads;

    // Four senders.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint32_t i = 0;
            std::vector<uint8_t> raw(64 + 16 * t, static_cast<uint8_t>(t));
            while (running) {
                ++i;
                switch ((i + static_cast<uint32_t>(t)) % 4) {
                    case 0:
                        halyx_SetColor(&handle, "strip", halyx_color{uint8_t(i), uint8_t(t), 7});
                        break;
                    case 1:
                        halyx_SetAnimation(&handle, "strip", uint16_t(i % 26), halyx_color{1, 2, 3}, 20, false,
                                           false);
                        break;
                    case 2:
                        halyx_SendRawCommand(&handle, raw.data(), raw.size());
                        break;
                    default:
                        if (t == 0 && i % 40 == 3) {
                            char* text = nullptr;
                            if (halyx_RequestConfigAlloc(&handle, &text, 500) == HALYX_OK) {
                                ++counters.configOk;
                            } else {
                                ++counters.configFailed;
                            }
                            halyx_FreeString(text);
                        } else {
                            halyx_SetText(&handle, "strip", "soak", halyx_color{9, 9, 9}, 0, 50, false);
                        }
                }
                ++counters.commands;
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // The device: events and module data at a high rate, in bursts.
    threads.emplace_back([&] {
        uint32_t i = 0;
        const std::vector<uint8_t> big(900, 0x33);
        while (running) {
            ++i;
            device.SendHeartBeat(1);
            std::array<uint8_t, 18> custom{};
            custom[0] = 1;
            std::memcpy(&custom[1], &i, sizeof i);
            custom[17] = 4;
            device.SendEvent(256, custom, i % 3 == 0 ? "extra message text" : "");
            device.SendModuleData(ModuleDataPayload(NameId("imu"), {1, 2, 3, 4, 5, 6}, {{NameId("climate"), {7, 8}}}));
            if (i % 10 == 0) device.SendModuleData(ModuleDataPayload(NameId("climate"), big));
            counters.sent += 4;
            std::this_thread::sleep_for(2ms);
        }
    });

    // The application's polling: events and module data.
    threads.emplace_back([&] {
        std::vector<halyx_event> events(64);
        uint8_t latest[16];
        while (running) {
            int32_t count = 0;
            halyx_GetEvents(&handle, events.data(), 64, &count);
            halyx_PollModules(&handle);
            halyx_GetLatestData(&handle, "imu", latest, sizeof latest);
            halyx_event last;
            halyx_GetLatestEvent(&handle, &last);
            std::this_thread::sleep_for(10ms);
        }
    });

    // Main thread: reconnects, memory samples, and clearing the fake
    // device's own record of what it received (it would grow otherwise).
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long warmRss = -1;
    const char* warmLeaks = "not checked";
    auto nextReconnect = start + 2s;
    auto nextSample = start + 1s;
    int round = 0;
    std::printf("soak: %d s, warm-up %lld s\n", seconds, static_cast<long long>(warmUp.count()));
    std::printf("soak: rss at start %ld kB\n", ResidentKb());
    while (Clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        device.ClearReceived();
        const auto now = Clock::now();
        if (warmRss < 0 && now - start >= warmUp) {
            // The leak check needs memory of its own: measure after it.
            warmLeaks = LeakCheck();
            warmRss = ResidentKb();
            std::printf("soak: after warm-up rss %ld kB, leak check: %s\n", warmRss, warmLeaks);
        }
        if (now >= nextSample) {
            std::printf("soak: t=%llds rss=%ld kB events=%llu module=%llu commands=%llu config=%llu/%llu reconnects=%llu\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                        ResidentKb(), static_cast<unsigned long long>(counters.events.load()),
                        static_cast<unsigned long long>(counters.moduleData.load()),
                        static_cast<unsigned long long>(counters.commands.load()),
                        static_cast<unsigned long long>(counters.configOk.load()),
                        static_cast<unsigned long long>(counters.configOk.load() + counters.configFailed.load()),
                        static_cast<unsigned long long>(counters.reconnects.load()));
            std::fflush(stdout);
            nextSample += 1s;
        }
        if (now >= nextReconnect) {
            if (++round % 2 == 1) {
                EXPECT_EQ(halyx_Disconnect(&handle), HALYX_OK);
            } else {
                // Unplugged and plugged in again as a new terminal.
                line->Unplug();
                line.reset();
                pty = std::make_unique<PtyPair>();
                line = std::make_unique<FaultyLine>(device, *pty, 7u + static_cast<uint32_t>(round));
            }
            // A handshake can be lost like any frame (a frame the host cut
            // off at the write time-out swallows the next one on the
            // device's side); the application then tries again.
            halyx_error connected = HALYX_ERR_IO;
            for (int attempt = 0; attempt < 3 && connected != HALYX_OK; ++attempt) {
                if (attempt > 0) ++counters.connectRetries;
                connected = halyx_ConnectWithBaud(&handle, pty->slavePath().c_str(), 115200);
            }
            EXPECT_EQ(connected, HALYX_OK) << "reconnect " << round;
            if (connected != HALYX_OK) break;  // the threads are joined below
            ++counters.reconnects;
            nextReconnect = Clock::now() + 2s;
        }
    }
    running = false;
    for (auto& t : threads) t.join();
    halyx_Disconnect(&handle);
    // The session's own message buffers, all free once traffic has stopped.
    const std::size_t freeBuffers =
        halyx::internal::SessionOf(halyx::internal::DeviceOf(&handle))->FreeBufferCount();
    halyx_DestroyTessaron(&handle);
    line.reset();
    device.ClearReceived();

    const char* endLeaks = LeakCheck();
    const long endRss = ResidentKb();
    std::printf("soak: at end rss %ld kB (growth %ld kB since warm-up), leak check: %s, free pool slots %zu/%zu\n",
                endRss, endRss - warmRss, endLeaks, freeBuffers, internal::TransmissionPool::kSlotCount);
    std::printf("soak: totals events=%llu module=%llu commands=%llu config=%llu ok/%llu failed reconnects=%llu "
                "(connect retries %llu)\n",
                static_cast<unsigned long long>(counters.events.load()),
                static_cast<unsigned long long>(counters.moduleData.load()),
                static_cast<unsigned long long>(counters.commands.load()),
                static_cast<unsigned long long>(counters.configOk.load()),
                static_cast<unsigned long long>(counters.configFailed.load()),
                static_cast<unsigned long long>(counters.reconnects.load()),
                static_cast<unsigned long long>(counters.connectRetries.load()));

    EXPECT_GT(counters.events.load(), 0u);
    EXPECT_GT(counters.moduleData.load(), 0u);
    EXPECT_GT(counters.configOk.load(), 0u);
    ASSERT_GE(warmRss, 0);
#ifndef HALYX_SOAK_LSAN
    // With AddressSanitizer the resident size says little (its allocator
    // keeps freed memory in quarantine and never returns it, and every
    // reconnect's reader thread leaves bookkeeping behind); there the leak
    // checks decide and the sizes are only reported.
    EXPECT_LE(endRss - warmRss, kAllowedGrowthKb);
#endif
    EXPECT_STRNE(warmLeaks, "LEAKS FOUND");
    EXPECT_STRNE(endLeaks, "LEAKS FOUND");
    EXPECT_EQ(freeBuffers, internal::TransmissionPool::kSlotCount);
}

}  // namespace
}  // namespace halyx::test
