// Many devices at once: each on its own pseudo-terminal, served by an
// in-process fake device, driven through the C interface by its own host
// thread. Reports frames per second delivered whole to the devices and the
// frames lost (calls that returned 0 whose frame never arrived), plus the
// single-device SetColor rate and what idle connected handles cost.
//
// Only the C interface is used, so this file also builds against earlier
// versions of the library for before/after figures.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "support/fake_device.h"
#include "support/pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t kLeds = 300;
constexpr int kFramesPerRound = 20;  // per device and iteration
constexpr uint8_t kCommandTransmission = 3;
constexpr const char* kZone = "strip";
// How long to wait for frames still on their way before counting them lost.
constexpr auto kArrivalBound = 5s;

struct Link {
    std::unique_ptr<halyx::test::PtyPair> pty = std::make_unique<halyx::test::PtyPair>();
    std::unique_ptr<halyx::test::FakeDevice> device = std::make_unique<halyx::test::FakeDevice>();
    ts_base_t handle{};
    halyx_direct_led* strip = nullptr;
    bool connected = false;
};

// N connected devices; false from Ok() when any could not be connected.
class Rig {
public:
    explicit Rig(int devices) : links_(static_cast<std::size_t>(devices)) {
        for (Link& link : links_) {
            link.device->AttachPty(link.pty->master());
            if (halyx_CreateTessaron(&link.handle) != HALYX_OK) continue;
            link.connected = halyx_ConnectWithBaud(&link.handle, link.pty->slavePath().c_str(), 115200) == HALYX_OK &&
                             halyx_DirectLEDCreate(&link.handle, kZone, kLeds, 0, &link.strip) == HALYX_OK;
        }
    }

    ~Rig() {
        for (Link& link : links_) {
            if (link.strip != nullptr) halyx_DirectLEDDestroy(link.strip);
            halyx_DestroyTessaron(&link.handle);
            link.device->DetachPty();
        }
    }

    bool Ok() const {
        return std::all_of(links_.begin(), links_.end(), [](const Link& l) { return l.connected; });
    }

    std::vector<Link>& Links() { return links_; }

    // Commands each device received so far.
    static std::size_t Commands(const Link& link) {
        std::size_t n = 0;
        for (const auto& t : link.device->Received()) n += t.type == kCommandTransmission ? 1 : 0;
        return n;
    }

    // Waits until every device holds at least `expected[i]` commands, or the
    // bound passes; returns the commands that arrived.
    uint64_t WaitForArrivals(const std::vector<std::size_t>& expected) {
        const auto deadline = Clock::now() + kArrivalBound;
        for (;;) {
            uint64_t arrived = 0;
            bool all = true;
            for (std::size_t i = 0; i < links_.size(); ++i) {
                const std::size_t n = Commands(links_[i]);
                arrived += n;
                all = all && n >= expected[i];
            }
            if (all || Clock::now() > deadline) return arrived;
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    std::vector<Link> links_;
};

std::vector<halyx_color> RandomFrame(uint32_t seed) {
    std::vector<halyx_color> colors(kLeds);
    uint32_t x = seed * 2654435761u + 1;
    for (halyx_color& c : colors) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = halyx_color{static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16)};
    }
    return colors;
}

// Each iteration: every device's thread sends kFramesPerRound 300-LED frames
// (halyx_DirectLEDUpdate, random pixels), then the clock runs on until the
// devices hold every frame reported sent (or the arrival bound passes).
void BM_StreamDirectFrames(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Rig rig(devices);
    if (!rig.Ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<std::vector<halyx_color>> frames;
    for (uint32_t i = 0; i < 64; ++i) frames.push_back(RandomFrame(i));

    uint64_t reported = 0;
    uint64_t arrived = 0;
    uint64_t failed = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        for (Link& link : rig.Links()) {
            link.device->ClearReceived();
            link.device->SendHeartBeat(1);  // keeps the links live between rounds
        }
        std::vector<std::size_t> sentPerDevice(static_cast<std::size_t>(devices), 0);
        std::atomic<uint64_t> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> senders;
        for (int d = 0; d < devices; ++d) {
            senders.emplace_back([&, d] {
                Link& link = rig.Links()[static_cast<std::size_t>(d)];
                for (int f = 0; f < kFramesPerRound; ++f) {
                    const auto& colors = frames[(round + static_cast<uint32_t>(d * 7 + f)) % frames.size()];
                    if (halyx_DirectLEDUpdate(link.strip, colors.data(), colors.size()) == HALYX_OK) {
                        ++sentPerDevice[static_cast<std::size_t>(d)];
                    } else {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& t : senders) t.join();
        const uint64_t got = rig.WaitForArrivals(sentPerDevice);
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        for (std::size_t n : sentPerDevice) reported += n;
        arrived += got;
        failed += failures;
        ++round;
    }
    state.counters["delivered_fps"] = benchmark::Counter(static_cast<double>(arrived), benchmark::Counter::kIsRate);
    state.counters["reported_sent"] = static_cast<double>(reported);
    state.counters["lost"] = static_cast<double>(reported > arrived ? reported - arrived : 0);
    state.counters["calls_failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_StreamDirectFrames)->Arg(1)->Arg(8)->Arg(32)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// SetColor calls per second on one device (the device reads at pty speed).
void BM_SetColor(benchmark::State& state) {
    Rig rig(1);
    if (!rig.Ok()) {
        state.SkipWithError("connect failed");
        return;
    }
    Link& link = rig.Links()[0];
    uint64_t calls = 0;
    uint64_t failed = 0;
    uint8_t v = 0;
    for (auto _ : state) {
        if (calls % 4096 == 0) link.device->SendHeartBeat(1);
        ++v;
        if (halyx_SetColor(&link.handle, kZone, halyx_color{v, 0, 0}) != HALYX_OK) ++failed;
        ++calls;
    }
    state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
    state.counters["calls_failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_SetColor)->UseRealTime();

// Threads of this process, by id.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        }
        closedir(dir);
    }
    return ids;
}

// Nanoseconds a thread of this process has run (scheduler statistics).
uint64_t RunNanoseconds(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

// 32 handles connected and idle: the threads each adds, and the processor
// time those threads use over the window, as a share of one core per handle.
void BM_IdleHandles(benchmark::State& state) {
    constexpr int kHandles = 32;
    const auto window = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<halyx::test::PtyPair>> ptys;
        std::vector<std::unique_ptr<halyx::test::FakeDevice>> fakes;
        for (int i = 0; i < kHandles; ++i) {
            ptys.push_back(std::make_unique<halyx::test::PtyPair>());
            fakes.push_back(std::make_unique<halyx::test::FakeDevice>());
            fakes.back()->AttachPty(ptys.back()->master());
        }
        const std::set<std::string> before = Threads();
        std::vector<ts_base_t> handles(kHandles);
        bool ok = true;
        for (int i = 0; i < kHandles; ++i) {
            ok = ok && halyx_CreateTessaron(&handles[static_cast<std::size_t>(i)]) == HALYX_OK &&
                 halyx_ConnectWithBaud(&handles[static_cast<std::size_t>(i)], ptys[static_cast<std::size_t>(i)]->slavePath().c_str(),
                                       115200) == HALYX_OK;
        }
        std::vector<std::string> added;
        for (const std::string& tid : Threads()) {
            if (before.count(tid) == 0) added.push_back(tid);
        }
        std::map<std::string, uint64_t> start;
        for (const std::string& tid : added) start[tid] = RunNanoseconds(tid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(window);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        uint64_t used = 0;
        for (const std::string& tid : added) used += RunNanoseconds(tid) - start[tid];
        state.SetIterationTime(seconds);
        if (!ok) state.SkipWithError("connect failed");
        state.counters["threads_per_handle"] = static_cast<double>(added.size()) / kHandles;
        state.counters["idle_cpu_pct_per_handle"] = 100.0 * static_cast<double>(used) / 1e9 / seconds / kHandles;
        for (ts_base_t& h : handles) halyx_DestroyTessaron(&h);
        for (auto& fake : fakes) fake->DetachPty();
    }
}
BENCHMARK(BM_IdleHandles)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Resident size of this process in KiB (VmRSS), or -1.
long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            in >> kb;
            return kb;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

// One device floods module data at full line speed (one named module plus a
// stream of new module identifiers) for the given number of seconds while
// the application reads none of it: the process's resident size after a
// warm-up second and at the end.
void BM_ModuleFloodResidentSize(benchmark::State& state) {
    const auto duration = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        Rig rig(1);
        if (!rig.Ok()) {
            state.SkipWithError("connect failed");
            return;
        }
        Link& link = rig.Links()[0];
        const uint16_t imu = 0x1234;
        const auto start = Clock::now();
        long warmKb = -1;
        long maxKb = 0;
        uint64_t bytes = 0;
        uint32_t i = 0;
        while (Clock::now() - start < duration) {
            const halyx::test::Bytes record(1000, static_cast<uint8_t>(i));
            const auto stray = static_cast<uint16_t>(0x8000 + (i & 0x7FFF));
            link.device->SendModuleData(
                halyx::test::ModuleDataPayload(imu, record, {{stray, halyx::test::Bytes(100, 0x5A)}}));
            bytes += 1100;
            ++i;
            if (i % 256 == 0) {
                const long kb = ResidentKb();
                maxKb = std::max(maxKb, kb);
                if (warmKb < 0 && Clock::now() - start > 1s) warmKb = kb;
            }
        }
        const long endKb = ResidentKb();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["rss_after_1s_kb"] = static_cast<double>(warmKb);
        state.counters["rss_end_kb"] = static_cast<double>(endKb);
        state.counters["rss_max_kb"] = static_cast<double>(std::max(maxKb, endKb));
        state.counters["module_mb_sent"] = static_cast<double>(bytes) / 1e6;
    }
}
BENCHMARK(BM_ModuleFloodResidentSize)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
