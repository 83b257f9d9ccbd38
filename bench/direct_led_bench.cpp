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

#include "direct_frames.h"
#include "halyx/halyx.h"

namespace {

using halyx::bench::kFrameBytes;
using halyx::bench::kFrames;
using halyx::bench::kFullEvery;
using halyx::bench::kLeds;
using halyx::bench::MakeFrames;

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
