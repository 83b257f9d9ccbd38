// Frames per second of every catalogue animation on a 300-LED strip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "animation/animation_descriptor.h"

namespace {

using halyx::internal::domain::Color;
namespace anim = halyx::internal::Animation;

constexpr std::uint16_t kLeds = 300;

void renderFrames(benchmark::State& state, const anim::AnimationDescriptor* row) {
    std::vector<Color> leds(kLeds);
    std::uint16_t step = 0;
    // Blink only draws steps 0 and 1; keep it on its own cycle.
    const std::uint16_t cycle = row->name == "Blink" ? 2 : 0;
    for (auto _ : state) {
        bool drawn = row->render(leds.data(), row->color, step, kLeds);
        benchmark::DoNotOptimize(drawn);
        benchmark::DoNotOptimize(leds.data());
        benchmark::ClobberMemory();
        ++step;
        if (cycle != 0 && step == cycle) {
            step = 0;
        }
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    for (const anim::AnimationDescriptor& row : anim::animationDescriptors) {
        benchmark::RegisterBenchmark(("Render300/" + std::string(row.name)).c_str(), renderFrames,
                                     &row);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
