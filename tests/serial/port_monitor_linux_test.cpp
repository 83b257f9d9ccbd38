// The Linux port monitor: inotify on directories (links made and removed,
// a directory that appears later), interruption, and the port watcher on
// the system monitor following pseudo-terminals as they come and go, also
// while watchers are started and stopped from several threads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.h"
#include "support/port_event_checks.h"
#include "serial/port_monitor.h"
#include "serial/port_watcher.h"

#ifdef __linux__

namespace halyx::internal {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("halyx-monitor-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::unique_ptr<IPortMonitor> DirectoryMonitor(std::vector<std::string> directories) {
    std::string error;
    auto monitor = MakeLinuxPortMonitor(LinuxMonitorSources{false, std::move(directories)}, error);
    EXPECT_TRUE(monitor) << error;
    return monitor;
}

TEST(LinuxPortMonitor, LinksMadeAndRemovedInAWatchedDirectoryWakeIt) {
    TempDir dir;
    auto monitor = DirectoryMonitor({dir.path.string()});
    ASSERT_TRUE(monitor);
    NodeChanges changes;
    EXPECT_EQ(monitor->Wait(0, changes), MonitorWake::TimedOut);

    const fs::path link = dir.path / "usb-Maker_Board_A1-if00";
    fs::create_symlink("/dev/null", link);
    EXPECT_EQ(monitor->Wait(5000, changes), MonitorWake::Changed);
    EXPECT_TRUE(changes.appeared);
    EXPECT_TRUE(changes.removed.empty());

    changes = {};
    fs::remove(link);
    EXPECT_EQ(monitor->Wait(5000, changes), MonitorWake::Changed);
    EXPECT_FALSE(changes.appeared);
    EXPECT_EQ(changes.removed, std::vector<std::string>{link.string()});
}

TEST(LinuxPortMonitor, ADirectoryThatAppearsLaterIsWatchedFromTheNextWait) {
    TempDir dir;
    const fs::path byId = dir.path / "by-id";
    auto monitor = DirectoryMonitor({byId.string()});
    ASSERT_TRUE(monitor);
    NodeChanges changes;
    fs::create_directory(byId);
    EXPECT_EQ(monitor->Wait(0, changes), MonitorWake::TimedOut);
    fs::create_symlink("/dev/null", byId / "link");
    EXPECT_EQ(monitor->Wait(5000, changes), MonitorWake::Changed);
}

TEST(LinuxPortMonitor, InterruptEndsTheWaitInProgressAndEveryLaterOne) {
    TempDir dir;
    auto monitor = DirectoryMonitor({dir.path.string()});
    ASSERT_TRUE(monitor);
    NodeChanges changes;
    std::thread interrupter([&] {
        std::this_thread::sleep_for(20ms);
        monitor->Interrupt();
    });
    EXPECT_EQ(monitor->Wait(-1, changes), MonitorWake::Interrupted);
    interrupter.join();
    EXPECT_EQ(monitor->Wait(-1, changes), MonitorWake::Interrupted);
}

// Every change a watcher reports, as "+name" / "-name".
class ChangeLog {
public:
    PortWatcher::Callback Callback() {
        return [this](const PortChange& change) {
            std::lock_guard lock(mutex_);
            lines_.push_back((change.kind == PortChangeKind::Added ? "+" : "-") + change.port.name);
            if (change.port.kind != PortKind::PseudoTerminal) lines_.back() += " (not a pty)";
            cv_.notify_all();
        };
    }
    // Waits for the `n`-th `line`; the changes of other ports (other
    // programs open terminals too) are passed over.
    bool WaitFor(const std::string& line, std::ptrdiff_t n = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 5s, [&] { return std::count(lines_.begin(), lines_.end(), line) >= n; });
    }
    std::vector<std::string> LinesOf(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> of;
        for (const std::string& line : lines_) {
            if (line.compare(1, name.size() + 1, name + " ") == 0 || line.substr(1) == name) of.push_back(line);
        }
        return of;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

TEST(SystemPortWatcher, FollowsPseudoTerminalsComingAndGoing) {
    std::string error;
    auto monitor = MakeSystemPortMonitor(error);
    ASSERT_TRUE(monitor) << error;
    auto present = std::make_unique<test::PtyPair>();
    const std::string first = present->slavePath();
    ChangeLog log;
    PortWatcher watcher(std::move(monitor), log.Callback());
    // Present at the start: reported by the initial listing.
    ASSERT_TRUE(log.WaitFor("+" + first));
    present.reset();
    ASSERT_TRUE(log.WaitFor("-" + first));

    auto later = std::make_unique<test::PtyPair>();
    const std::string second = later->slavePath();
    const std::ptrdiff_t nth = first == second ? 2 : 1;
    ASSERT_TRUE(log.WaitFor("+" + second, nth));
    later.reset();
    ASSERT_TRUE(log.WaitFor("-" + second, nth));
    watcher.Stop();
    test::ExpectEachCameAndWent([&](const std::string& name) { return log.LinesOf(name); }, first, second);
}

// Several threads start and stop watchers on the system monitor while
// another opens and closes pseudo-terminals (for ThreadSanitizer).
TEST(SystemPortWatcher, StartAndStopFromSeveralThreadsWhilePortsComeAndGo) {
    // Present throughout, so that every watcher has something to report
    // once its first listing is done.
    const test::PtyPair steady;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done.load()) {
            test::PtyPair pty;
            std::this_thread::sleep_for(3ms);
        }
    });
    std::atomic<int> changes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 6; ++round) {
                std::string error;
                auto monitor = MakeSystemPortMonitor(error);
                ASSERT_TRUE(monitor) << error;
                std::atomic<bool> heard{false};
                PortWatcher watcher(std::move(monitor), [&](const PortChange&) {
                    ++changes;
                    heard = true;
                });
                // Most are stopped while they list or wait; the first of
                // each thread after it has reported something.
                while (round == 0 && !heard.load()) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + round));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    done = true;
    churn.join();
    EXPECT_GT(changes.load(), 0);
}

}  // namespace
}  // namespace halyx::internal

#endif  // __linux__
