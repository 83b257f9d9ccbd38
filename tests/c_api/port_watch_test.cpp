// halyx_WatchPorts / halyx_StopWatchingPorts through the public header:
// argument checks, the record a pseudo-terminal is reported with, and a
// watcher stopped from inside its own callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halyx/halyx.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

void Ignore(const halyx_port_event*, void*) {}

TEST(PortWatch, ArgumentsAreCheckedFirst) {
    halyx_port_watch* watch = nullptr;
    EXPECT_EQ(halyx_WatchPorts(nullptr, nullptr, &watch), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_WatchPorts(&Ignore, nullptr, nullptr), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(watch, nullptr);
    EXPECT_EQ(halyx_StopWatchingPorts(nullptr), HALYX_ERR_INVALID_ARGUMENT);
}

// The record of one port's changes, copied during the callback.
struct Seen {
    uint32_t size = 0;
    halyx_port_change change = 0;
    std::string name, alias, serial;
    halyx_port_kind kind = -1;
    uint16_t vendorId = 1;
    int32_t interfaceNumber = 0;
};

struct Collector {
    std::string name;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Seen> seen;

    static void Callback(const halyx_port_event* event, void* user) {
        auto* self = static_cast<Collector*>(user);
        if (self->name != event->port.name) return;  // other programs' terminals
        std::lock_guard lock(self->mutex);
        self->seen.push_back(Seen{event->size, event->change, event->port.name, event->port.alias,
                                  event->port.serialNumber, event->port.kind, event->port.vendorId,
                                  event->port.interfaceNumber});
        self->cv.notify_all();
    }
    bool WaitForCount(std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return seen.size() >= n; });
    }
};

TEST(PortWatch, APseudoTerminalIsReportedAddedThenRemovedWithTheListingsFacts) {
    auto pty = std::make_unique<halyx::test::PtyPair>();
    Collector collector;
    collector.name = pty->slavePath();
    halyx_port_watch* watch = nullptr;
    ASSERT_EQ(halyx_WatchPorts(&Collector::Callback, &collector, &watch), HALYX_OK);
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(collector.WaitForCount(1));
    pty.reset();
    ASSERT_TRUE(collector.WaitForCount(2));
    ASSERT_EQ(halyx_StopWatchingPorts(watch), HALYX_OK);
    for (std::size_t i = 0; i < 2; ++i) {
        const Seen& s = collector.seen[i];
        EXPECT_EQ(s.size, sizeof(halyx_port_event));
        EXPECT_EQ(s.change, i == 0 ? HALYX_PORT_ADDED : HALYX_PORT_REMOVED);
        EXPECT_EQ(s.kind, HALYX_PORT_KIND_PTY);
        EXPECT_EQ(s.alias, "");
        EXPECT_EQ(s.serial, "");
        EXPECT_EQ(s.vendorId, 0);
        EXPECT_EQ(s.interfaceNumber, -1);
    }
}

// The callback stops its own watcher at the first change: no change follows,
// though several ports are present.
TEST(PortWatch, StoppedFromInsideItsCallbackNothingFollows) {
    const halyx::test::PtyPair first, second;
    struct State {
        halyx_port_watch* watch = nullptr;
        std::mutex mutex;  // held while halyx_WatchPorts sets `watch`
        std::atomic<int> calls{0};
        std::atomic<halyx_error> stopped{-1};
    } state;
    auto callback = [](const halyx_port_event*, void* user) {
        auto* s = static_cast<State*>(user);
        ++s->calls;
        halyx_error result = -1;
        {
            std::lock_guard lock(s->mutex);
            if (s->watch != nullptr) result = halyx_StopWatchingPorts(std::exchange(s->watch, nullptr));
        }
        // The last use of `state`, which the test then lets go.
        if (result != -1) s->stopped = result;
    };
    {
        std::lock_guard lock(state.mutex);
        ASSERT_EQ(halyx_WatchPorts(callback, &state, &state.watch), HALYX_OK);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (state.stopped.load() == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state.stopped.load(), HALYX_OK);
    // The second port would be reported right after the first call.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(state.calls.load(), 1);
}

}  // namespace
