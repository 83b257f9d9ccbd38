// Direct LED frames of a 300-LED zone sent to a device: the cost of one
// halyx_DirectLEDUpdateRaw call (delta encoding, compression test, framing
// and the write to the port). It is the figure the Python package's
// DirectLED.update is measured against (bench/direct_led_python.py, which
// starts halyx-sim and runs both). The device's port comes from
// HALYX_BENCH_PORT; the zone named by HALYX_BENCH_ZONE (default "strip")
// must have 300 LEDs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "halyx/halyx.h"

namespace {

constexpr uint64_t kLeds = 300;
constexpr std::size_t kFrameBytes = 3 * kLeds;
constexpr std::size_t kFrames = 64;      // cycled through, as the Python side does
constexpr int32_t kFullEvery = 50;       // a full frame after every 50 deltas

// Frame k, byte i: (7 i + 13 k) mod 256 — the same bytes the Python side makes.
std::vector<std::array<uint8_t, kFrameBytes>> MakeFrames() {
    std::vector<std::array<uint8_t, kFrameBytes>> frames(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        for (std::size_t i = 0; i < kFrameBytes; ++i) frames[k][i] = static_cast<uint8_t>(7 * i + 13 * k);
    }
    return frames;
}

void BM_DirectLEDUpdate300(benchmark::State& state) {
    const char* port = std::getenv("HALYX_BENCH_PORT");
    const char* zone = std::getenv("HALYX_BENCH_ZONE");
    if (port == nullptr) {
        state.SkipWithError("HALYX_BENCH_PORT is not set (run bench/direct_led_python.py)");
        return;
    }
    ts_base_t device{};
    halyx_CreateTessaron(&device);
    halyx_direct_led* led = nullptr;
    if (halyx_Connect(&device, port) != HALYX_OK ||
        halyx_DirectLEDCreate(&device, zone != nullptr ? zone : "strip", kLeds, kFullEvery, &led) != HALYX_OK) {
        state.SkipWithError("cannot connect to the device");
        halyx_DestroyTessaron(&device);
        return;
    }
    const auto frames = MakeFrames();
    std::size_t next = 0;
    for (auto _ : state) {
        if (halyx_DirectLEDUpdateRaw(led, frames[next].data(), kFrameBytes) != HALYX_OK) {
            state.SkipWithError("update failed");
            break;
        }
        next = (next + 1) % kFrames;
    }
    state.SetItemsProcessed(state.iterations());
    halyx_DirectLEDDestroy(led);
    halyx_DestroyTessaron(&device);
}
BENCHMARK(BM_DirectLEDUpdate300);

}  // namespace

BENCHMARK_MAIN();
