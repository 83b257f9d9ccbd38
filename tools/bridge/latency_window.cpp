#include "latency_window.h"

#include <algorithm>
#include <vector>

namespace halyx::bridge {
namespace {

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile of sorted values.
Clock::duration Percentile(const std::vector<Clock::duration>& sorted, double fraction) {
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

void LatencyWindow::DropOld(Clock::time_point now) {
    while (!samples_.empty() && now - samples_.front().at > kSpan) samples_.pop_front();
}

void LatencyWindow::Add(Clock::time_point at, Clock::duration value) {
    std::lock_guard lock(mutex_);
    DropOld(at);
    if (samples_.size() == kMaxSamples) samples_.pop_front();
    samples_.push_back({at, value});
}

LatencyWindow::Summary LatencyWindow::Summarise(Clock::time_point now) {
    std::vector<Clock::duration> values;
    {
        std::lock_guard lock(mutex_);
        DropOld(now);
        values.reserve(samples_.size());
        for (const Sample& s : samples_) values.push_back(s.value);
    }
    Summary out;
    out.count = values.size();
    const double seconds = std::chrono::duration<double>(std::min<Clock::duration>(now - start_, kSpan)).count();
    out.perSecond = seconds > 0 ? static_cast<double>(values.size()) / seconds : 0;
    if (values.empty()) return out;
    std::sort(values.begin(), values.end());
    out.p50Ms = Milliseconds(Percentile(values, 0.50));
    out.p99Ms = Milliseconds(Percentile(values, 0.99));
    out.maxMs = Milliseconds(values.back());
    return out;
}

}  // namespace halyx::bridge
