// Samples of the last few seconds (latencies, skews): their count and
// percentiles. Bounded: the oldest sample goes when the window is full.
//
// Thread contract: locked; Add and Summary from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

#include "frame_types.h"

namespace halyx::bridge {

class LatencyWindow {
public:
    static constexpr std::chrono::seconds kSpan{5};
    // 32 devices' worth of zones at well over 60 frames/s stay in reach.
    static constexpr std::size_t kMaxSamples = 8192;

    struct Summary {
        std::size_t count = 0;       // samples in the span
        double perSecond = 0;        // count / span (the span so far, if shorter)
        double p50Ms = 0;
        double p99Ms = 0;
        double maxMs = 0;
    };

    explicit LatencyWindow(Clock::time_point start = Clock::now()) : start_(start) {}

    void Add(Clock::time_point at, Clock::duration value);
    Summary Summarise(Clock::time_point now);

private:
    struct Sample {
        Clock::time_point at;
        Clock::duration value;
    };
    void DropOld(Clock::time_point now);

    std::mutex mutex_;
    Clock::time_point start_;
    std::deque<Sample> samples_;
};

}  // namespace halyx::bridge
