// Reconnection figures against halyx-sim: time from the device's replug to
// the connection-state callback reporting the link up again, without and
// with a port watcher running, and the CPU the process spends while the
// port is absent. A plain program, not a Google
// Benchmark: each sample is one unplug of a separate process.
//
//     reconnect_probe build/tools/sim/halyx-sim [replugs=20] [down-ms=500]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// halyx-sim with its log lines time-stamped as they arrive.
class Sim {
public:
    Sim(const std::string& program, std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) std::exit(1);
        args.insert(args.begin(), {program, "--log"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                std::lock_guard lock(mutex_);
                lines_.push_back({line, Clock::now()});
                line.clear();
                cv_.notify_all();
            }
            close(fd);
        });
    }
    ~Sim() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        reader_.join();
    }

    pid_t Pid() const { return pid_; }

    // Arrival time of the `n`-th line (1-based) containing `part`.
    std::optional<Clock::time_point> WaitFor(const std::string& part, std::size_t n, Clock::duration timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        cv_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& [text, when] : lines_) {
                if (text.find(part) != std::string::npos && ++seen == n) {
                    at = when;
                    return true;
                }
            }
            return false;
        });
        return at;
    }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Clock::time_point>> lines_;
};

struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, Clock::time_point>> changes;

    static void Callback(bool connected, void* user) {
        auto* self = static_cast<Watch*>(user);
        std::lock_guard lock(self->mutex);
        self->changes.emplace_back(connected, Clock::now());
        self->cv.notify_all();
    }
    // First change to `state` at index `from` or later: index and time.
    std::optional<std::pair<std::size_t, Clock::time_point>> WaitFor(bool state, std::size_t from) {
        std::unique_lock lock(mutex);
        std::optional<std::pair<std::size_t, Clock::time_point>> found;
        cv.wait_for(lock, 20s, [&] {
            for (std::size_t i = from; i < changes.size(); ++i) {
                if (changes[i].first == state) {
                    found = std::make_pair(i, changes[i].second);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return changes.size();
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HALYX_SIM [replugs=20] [down-ms=500]\n", argv[0]);
        return 2;
    }
    const int replugs = argc > 2 ? std::atoi(argv[2]) : 20;
    const int downMs = argc > 3 ? std::atoi(argv[3]) : 500;
    const std::string link =
        (std::filesystem::temp_directory_path() / ("halyx-probe-" + std::to_string(getpid()))).string();
    Sim sim(argv[1], {"--link", link, "--unplug-ms", std::to_string(downMs), "--heartbeat-ms", "1000"});
    if (!sim.WaitFor("LINK ", 1, 10s)) return 1;
    halyx_SetLogLevel(HALYX_LOG_NONE);

    // The floor: a fresh connect (open, flush, handshake) to a present port.
    std::vector<double> connects;
    for (int i = 0; i < 10; ++i) {
        ts_base_t handle{};
        halyx_CreateTessaron(&handle);
        const auto start = Clock::now();
        if (halyx_Connect(&handle, link.c_str()) != HALYX_OK) return 1;
        connects.push_back(Ms(Clock::now() - start));
        halyx_DestroyTessaron(&handle);
    }

    // Replugs with reconnection on: replug -> callback true, and the CPU
    // share while the port is absent. `plugs` counts the PLUG lines so far.
    std::size_t plugs = 0;
    const auto measure = [&](std::vector<double>& latencies, std::vector<double>& cpuShares) {
        Watch watch;  // outlives the handle, which reports to it
        ts_base_t handle{};
        halyx_CreateTessaron(&handle);
        halyx_SetConnectionStateCallback(&handle, &Watch::Callback, &watch);
        halyx_SetAutoReconnect(&handle, true);
        bool ok = halyx_Connect(&handle, link.c_str()) == HALYX_OK;
        for (int i = 1; ok && i <= replugs; ++i) {
            std::this_thread::sleep_for(200ms);
            const std::size_t from = watch.Count();
            kill(sim.Pid(), SIGUSR2);
            const auto down = watch.WaitFor(false, from);
            if (!down) break;
            const double cpu0 = ProcessCpuSeconds();
            const auto plug = sim.WaitFor("PLUG port=", ++plugs, 20s);
            if (!plug) break;
            cpuShares.push_back((ProcessCpuSeconds() - cpu0) / (Ms(*plug - down->second) / 1000) * 100);
            const auto up = watch.WaitFor(true, down->first + 1);
            if (!up) break;
            latencies.push_back(Ms(up->second - *plug));
        }
        ok = ok && latencies.size() == static_cast<std::size_t>(replugs);
        halyx_DestroyTessaron(&handle);
        return ok;
    };
    std::vector<double> latencies, cpuShares;
    if (!measure(latencies, cpuShares)) return 1;

    // The same with a port watcher running: a new port starts an attempt.
    std::vector<double> watchedLatencies, watchedCpuShares;
    halyx_port_watch* portWatch = nullptr;
    if (halyx_WatchPorts([](const halyx_port_event*, void*) {}, nullptr, &portWatch) != HALYX_OK) return 1;
    if (!measure(watchedLatencies, watchedCpuShares)) return 1;
    halyx_StopWatchingPorts(portWatch);

    // Reconnection off: the hang-up releases the port; nothing runs while
    // the device is away.
    ts_base_t handle{};
    halyx_CreateTessaron(&handle);
    Watch quiet;
    halyx_SetConnectionStateCallback(&handle, &Watch::Callback, &quiet);
    if (halyx_Connect(&handle, link.c_str()) != HALYX_OK) return 1;
    std::this_thread::sleep_for(200ms);
    const std::size_t from = quiet.Count();
    kill(sim.Pid(), SIGUSR2);
    const auto down = quiet.WaitFor(false, from);
    if (!down) return 1;
    const double cpu0 = ProcessCpuSeconds();
    const auto plug = sim.WaitFor("PLUG port=", ++plugs, 20s);
    if (!plug) return 1;
    const double offShare = (ProcessCpuSeconds() - cpu0) / (Ms(*plug - down->second) / 1000) * 100;
    halyx_DestroyTessaron(&handle);

    std::sort(latencies.begin(), latencies.end());
    std::sort(watchedLatencies.begin(), watchedLatencies.end());
    std::printf("fresh connect (open + handshake), median of %zu: %.2f ms\n", connects.size(), Median(connects));
    std::printf("replug -> callback true, %zu replugs, down %d ms: median %.1f ms, min %.1f ms, max %.1f ms\n",
                latencies.size(), downMs, Median(latencies), latencies.front(), latencies.back());
    std::printf("  with a port watcher running: median %.1f ms, min %.1f ms, max %.1f ms\n",
                Median(watchedLatencies), watchedLatencies.front(), watchedLatencies.back());
    std::printf("process CPU while the port is absent, reconnection on: median %.2f %% of one core"
                " (with the watcher: %.2f %%)\n",
                Median(cpuShares), Median(watchedCpuShares));
    std::printf("process CPU while the port is absent, reconnection off: %.2f %% of one core\n", offShare);
    std::filesystem::remove(link);
    return 0;
}
