// Devices that come and go, with halyx-sim behind --link paths: the port
// watcher following a simulator through unplugs (on this machine through
// inotify on /dev/pts), and the reconnection policy with two simulators of
// different identifiers swapped behind one link.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "tools/sim_process.h"
#include "support/port_event_checks.h"

namespace {

using halyx::test::SimProcess;
using namespace std::chrono_literals;

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("halyx-watch-test-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

std::string LinkTarget(const std::string& link) { return std::filesystem::read_symlink(link).string(); }

// Every change a C watcher reported, as "+name" / "-name".
struct WatchLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    bool badRecord = false;

    static void Callback(const halyx_port_event* event, void* user) {
        auto* self = static_cast<WatchLog*>(user);
        std::lock_guard lock(self->mutex);
        self->badRecord |= event->size != sizeof(halyx_port_event);
        std::string line(1, event->change == HALYX_PORT_ADDED ? '+' : '-');
        line += event->port.name;
        self->lines.push_back(std::move(line));
        self->cv.notify_all();
    }
    bool WaitFor(const std::string& line, std::ptrdiff_t n = 1) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return std::count(lines.begin(), lines.end(), line) >= n; });
    }
    // The changes of one port, in order.
    std::vector<std::string> Of(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<std::string> of;
        for (const std::string& line : lines) {
            if (line.substr(1) == name) of.push_back(line);
        }
        return of;
    }
};

TEST(SimPortWatch, FollowsTheDeviceThroughUnplugAndReplugBehindItsLink) {
    const std::string link = TempPath("watch-link");
    const RemovedAtEnd linkCleanup{link};
    std::optional<SimProcess> sim(std::in_place, std::vector<std::string>{"--link", link, "--unplug-ms", "300",
                                                                          "--heartbeat-ms", "0"});
    const std::string first = LinkTarget(link);

    WatchLog log;
    halyx_port_watch* watch = nullptr;
    ASSERT_EQ(halyx_WatchPorts(&WatchLog::Callback, &log, &watch), HALYX_OK);
    ASSERT_TRUE(log.WaitFor("+" + first));  // present at the start

    ASSERT_EQ(::kill(sim->Pid(), SIGUSR2), 0);  // unplugged: link and terminal go
    ASSERT_TRUE(log.WaitFor("-" + first));
    ASSERT_TRUE(sim->WaitForLine("PLUG port=", 5s));
    const std::string second = LinkTarget(link);
    const std::ptrdiff_t nth = second == first ? 2 : 1;  // the number is often free again
    ASSERT_TRUE(log.WaitFor("+" + second, nth));

    sim.reset();  // quits: the link goes, then the terminal
    ASSERT_TRUE(log.WaitFor("-" + second, nth));
    EXPECT_EQ(halyx_StopWatchingPorts(watch), HALYX_OK);
    EXPECT_FALSE(log.badRecord);
    halyx::test::ExpectEachCameAndWent([&](const std::string& name) { return log.Of(name); }, first, second);
}

// The connection-state callback's reports, and the library's warnings.
struct LinkLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bool> states;
    std::vector<std::string> warnings;

    static void OnState(bool connected, void* user) {
        auto* self = static_cast<LinkLog*>(user);
        std::lock_guard lock(self->mutex);
        self->states.push_back(connected);
        self->cv.notify_all();
    }
    static void OnLog(halyx_log_level level, const char* tag, const char* text, void* user) {
        auto* self = static_cast<LinkLog*>(user);
        if (level != HALYX_LOG_WARNING || std::string(text).find("Reconnection refused") == std::string::npos) return;
        std::lock_guard lock(self->mutex);
        self->warnings.push_back(std::string(tag) + ": " + text);
    }
    // Waits for the `n`-th report (1-based); its value.
    std::optional<bool> WaitForReport(std::size_t n) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 15s, [&] { return states.size() >= n; })) return std::nullopt;
        return states[n - 1];
    }
    std::size_t Reports() {
        std::lock_guard lock(mutex);
        return states.size();
    }
};

std::string ConnectedIdentifier(ts_base_t* handle) {
    halyx_device_info info{};
    info.size = sizeof info;
    if (halyx_GetDeviceInfo(handle, &info) != HALYX_OK) return "(not connected)";
    return info.identifier;
}

// A handle connected to "RECON-1" through a link; the device is unplugged
// and "RECON-2" takes its place behind the same link, then leaves, and
// "RECON-1" comes back.
TEST(SimReconnectPolicy, AnyDeviceTakesTheStrangerSameDeviceWaitsForItsOwn) {
    for (const halyx_reconnect_policy policy : {HALYX_RECONNECT_ANY_DEVICE, HALYX_RECONNECT_SAME_DEVICE}) {
        SCOPED_TRACE(policy);
        const std::string link = TempPath("policy-link");
        const RemovedAtEnd linkCleanup{link};
        LinkLog log;  // outlives the handle, whose Disconnect reports to it
        ASSERT_EQ(halyx_SetLogHandler(&LinkLog::OnLog, &log), HALYX_OK);
        // A watcher in the process: attempts start when a port appears.
        halyx_port_watch* watch = nullptr;
        ASSERT_EQ(halyx_WatchPorts([](const halyx_port_event*, void*) {}, nullptr, &watch), HALYX_OK);

        ts_base_t handle{};
        ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
        halyx_SetConnectionStateCallback(&handle, &LinkLog::OnState, &log);
        ASSERT_EQ(halyx_SetAutoReconnect(&handle, true), HALYX_OK);
        ASSERT_EQ(halyx_SetReconnectPolicy(&handle, policy), HALYX_OK);
        {
            SimProcess own({"--link", link, "--id", "RECON-1", "--heartbeat-ms", "100"});
            ASSERT_EQ(halyx_Connect(&handle, link.c_str()), HALYX_OK);
            ASSERT_EQ(log.WaitForReport(1), std::optional<bool>(true));  // the device's Connected event
        }
        ASSERT_EQ(log.WaitForReport(2), std::optional<bool>(false));

        {
            SimProcess stranger({"--link", link, "--id", "RECON-2", "--heartbeat-ms", "100"});
            if (policy == HALYX_RECONNECT_ANY_DEVICE) {
                ASSERT_EQ(log.WaitForReport(3), std::optional<bool>(true));
                EXPECT_EQ(ConnectedIdentifier(&handle), "RECON-2");
            } else {
                // An application that keeps sending meanwhile: between the
                // stranger's handshake and its refusal the link must not
                // count as up, or a command would reach the wrong device.
                std::atomic<bool> stop{false};
                std::atomic<int> sentOrUp{0};
                std::thread sender([&] {
                    while (!stop) {
                        if (halyx_IsConnected(&handle)) ++sentOrUp;
                        if (halyx_SetColor(&handle, "desk", {1, 2, 3}) == HALYX_OK) ++sentOrUp;
                    }
                });
                // Asked at least twice, refused each time, warned once.
                EXPECT_TRUE(stranger.WaitForLine("REQ Handshake", 10s));
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (stranger.CountLines("REQ Handshake") < 2 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(10ms);
                }
                stop = true;
                sender.join();
                EXPECT_GE(stranger.CountLines("REQ Handshake"), 2u);
                EXPECT_EQ(log.Reports(), 2u);
                EXPECT_EQ(sentOrUp.load(), 0);
                EXPECT_EQ(stranger.CountLines("CMD SetColor"), 0u);
                EXPECT_FALSE(halyx_IsConnected(&handle));
                EXPECT_EQ(halyx_SetColor(&handle, "desk", {1, 2, 3}), HALYX_ERR_NOT_CONNECTED);
            }
        }
        if (policy == HALYX_RECONNECT_ANY_DEVICE) {
            ASSERT_EQ(log.WaitForReport(4), std::optional<bool>(false));
        }

        {
            SimProcess own({"--link", link, "--id", "RECON-1", "--heartbeat-ms", "100"});
            const std::size_t upAt = policy == HALYX_RECONNECT_ANY_DEVICE ? 5 : 3;
            ASSERT_EQ(log.WaitForReport(upAt), std::optional<bool>(true));
            EXPECT_EQ(ConnectedIdentifier(&handle), "RECON-1");
            EXPECT_EQ(halyx_SetColor(&handle, "desk", {4, 5, 6}), HALYX_OK);
            EXPECT_TRUE(own.WaitForLine("CMD SetColor zone=desk color=4,5,6", 2s));
            halyx_Disconnect(&handle);
        }
        halyx_DestroyTessaron(&handle);
        EXPECT_EQ(halyx_StopWatchingPorts(watch), HALYX_OK);
        ASSERT_EQ(halyx_SetLogHandler(nullptr, nullptr), HALYX_OK);
        std::lock_guard lock(log.mutex);
        if (policy == HALYX_RECONNECT_ANY_DEVICE) {
            EXPECT_TRUE(log.warnings.empty());
        } else {
            EXPECT_EQ(log.warnings,
                      std::vector<std::string>{"BaseHalyxDevice: Reconnection refused: device ID=RECON-2 is not the "
                                               "device connected first (ID=RECON-1); still looking"});
        }
    }
}

}  // namespace
