// How often this machine takes a CPU away from a thread that never blocks:
// one thread per CPU, pinned to it, reads the clock in a tight loop for S
// seconds and counts the gaps between two reads longer than 0.5, 1 and 2 ms.
// A gap is time the thread did not run although it was always ready:
// another task (a kernel thread, another process) had the CPU, or the
// virtual CPU itself was not running. bridge_bench's tail figures (p99
// latency, sync skew) cannot be smaller than what this shows for the machine
// they are taken on.
//
//   cpu_stall_probe [SECONDS]
//
// A plain program, not Google Benchmark: its figures are counts of events.
#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr double kDefaultSeconds = 10;
// Gap lengths counted, in milliseconds; the first is also the least a gap
// must last to be added to the time lost.
constexpr std::array<double, 3> kGapLimitsMs = {0.5, 1.0, 2.0};

struct CpuFigures {
    std::array<int, kGapLimitsMs.size()> gaps{};
    double longestMs = 0;
    double lostMs = 0;
};

CpuFigures Spin(int cpu, Clock::duration span) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
        std::fprintf(stderr, "cpu_stall_probe: cannot pin a thread to CPU %d; its figures are of any CPU\n", cpu);
    }
    CpuFigures figures;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    while (last - start < span) {
        const Clock::time_point now = Clock::now();
        const double gap = Milliseconds(now - last).count();
        last = now;
        if (gap <= kGapLimitsMs.front()) continue;
        figures.lostMs += gap;
        if (gap > figures.longestMs) figures.longestMs = gap;
        for (std::size_t i = 0; i < kGapLimitsMs.size(); ++i) {
            if (gap > kGapLimitsMs[i]) ++figures.gaps[i];
        }
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
    if (argc > 2 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<CpuFigures> figures(static_cast<std::size_t>(cpus));
    std::vector<std::thread> threads;
    for (int cpu = 0; cpu < cpus; ++cpu) {
        threads.emplace_back([&figures, cpu, span] { figures[static_cast<std::size_t>(cpu)] = Spin(cpu, span); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int cpu = 0; cpu < cpus; ++cpu) {
        const CpuFigures& f = figures[static_cast<std::size_t>(cpu)];
        std::string counts;
        for (std::size_t i = 0; i < kGapLimitsMs.size(); ++i) {
            counts += (i == 0 ? "" : ", ") + std::string("> ") + std::to_string(kGapLimitsMs[i]).substr(0, 3) +
                      " ms: " + std::to_string(f.gaps[i]) + " (" +
                      std::to_string(static_cast<double>(f.gaps[i]) / seconds).substr(0, 4) + "/s)";
        }
        std::printf("cpu %d over %.0f s: gaps %s; longest %.2f ms; %.1f ms lost\n", cpu, seconds, counts.c_str(),
                    f.longestMs, f.lostMs);
    }
    return 0;
}
