#pragma once

// The direct-LED frames the frame benchmarks send: 300 LEDs, 64 frames
// cycled through, a full frame after every 50 deltas. Frame k, byte i is
// (7 i + 13 k) mod 256, the same bytes the Python benchmark makes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halyx::bench {

inline constexpr uint64_t kLeds = 300;
inline constexpr std::size_t kFrameBytes = 3 * kLeds;
inline constexpr std::size_t kFrames = 64;
inline constexpr int32_t kFullEvery = 50;

inline std::vector<std::array<uint8_t, kFrameBytes>> MakeFrames() {
    std::vector<std::array<uint8_t, kFrameBytes>> frames(kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) {
        for (std::size_t i = 0; i < kFrameBytes; ++i) frames[k][i] = static_cast<uint8_t>(7 * i + 13 * k);
    }
    return frames;
}

}  // namespace halyx::bench
