// The port watcher's event logic driven by a scripted monitor: the initial
// listing, pairing of added and removed, settling of ports whose node is
// not ready, and stopping (from inside the callback, and while a change is
// being delivered). Runs on every platform (under Wine too).
#include "serial/port_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/port_arrivals.h"

namespace halyx::internal {
namespace {

using namespace std::chrono_literals;

// What a test scripts, shared between the test and the monitor the watcher
// owns.
struct Script {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<PortRecord> ports;
    std::set<std::string> notReady;
    bool listFails = false;
    int changes = 0;  // announced and not yet taken by a wait
    bool appeared = false;
    std::vector<std::string> removedNodes;
    bool interrupted = false;
    bool destroyed = false;
    int lists = 0;         // List calls so far
    int endlessWaits = 0;  // waits without a time limit so far

    // Replaces the ports and announces a change: nodes that went away, and
    // whether one appeared.
    void Announce(std::vector<PortRecord> now, std::vector<std::string> removed = {}, bool nodeAppeared = true) {
        {
            std::lock_guard lock(mutex);
            ports = std::move(now);
            removedNodes.insert(removedNodes.end(), removed.begin(), removed.end());
            appeared |= nodeAppeared;
            ++changes;
        }
        cv.notify_all();
    }
    void SetReady(const std::string& name, bool ready) {
        std::lock_guard lock(mutex);
        if (ready) {
            notReady.erase(name);
        } else {
            notReady.insert(name);
        }
    }
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, condition);
    }
};

class ScriptedMonitor final : public IPortMonitor {
public:
    explicit ScriptedMonitor(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedMonitor() override {
        {
            std::lock_guard lock(script_->mutex);
            script_->destroyed = true;
        }
        script_->cv.notify_all();
    }

    bool List(std::vector<PortRecord>& out) override {
        std::lock_guard lock(script_->mutex);
        ++script_->lists;
        script_->cv.notify_all();
        out = script_->ports;
        return !script_->listFails;
    }
    bool Ready(const PortRecord& port) override {
        std::lock_guard lock(script_->mutex);
        return script_->notReady.count(port.name) == 0;
    }
    MonitorWake Wait(int timeoutMs, NodeChanges& changes) override {
        std::unique_lock lock(script_->mutex);
        const auto woken = [&] { return script_->interrupted || script_->changes > 0; };
        if (timeoutMs < 0) {
            ++script_->endlessWaits;
            script_->cv.notify_all();
            script_->cv.wait(lock, woken);
        } else if (!script_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken)) {
            return MonitorWake::TimedOut;
        }
        if (script_->interrupted) return MonitorWake::Interrupted;
        script_->changes = 0;
        changes.appeared = std::exchange(script_->appeared, false);
        changes.removed = std::move(script_->removedNodes);
        script_->removedNodes.clear();
        return MonitorWake::Changed;
    }
    void Interrupt() override {
        {
            std::lock_guard lock(script_->mutex);
            script_->interrupted = true;
        }
        script_->cv.notify_all();
    }

private:
    std::shared_ptr<Script> script_;
};

PortRecord Usb(std::string name, std::string serial, std::string alias = {}) {
    PortRecord port;
    port.name = std::move(name);
    port.alias = std::move(alias);
    port.kind = PortKind::Usb;
    port.vendorId = 0x2e8a;
    port.productId = 0x000a;
    port.interfaceNumber = 0;
    port.serialNumber = std::move(serial);
    return port;
}

PortRecord Pty(std::string name) {
    PortRecord port;
    port.name = std::move(name);
    port.kind = PortKind::PseudoTerminal;
    return port;
}

// "+name" for added, "-name" for removed; the facts of each change kept too.
struct Heard {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<PortChange> changes;

    PortWatcher::Callback Callback() {
        return [this](const PortChange& change) {
            std::lock_guard lock(mutex);
            lines.push_back((change.kind == PortChangeKind::Added ? "+" : "-") + change.port.name);
            changes.push_back(change);
            cv.notify_all();
        };
    }
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return lines.size() >= count; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// A watcher on a scripted monitor, with the timing the tests want: short
// retries, so that settling shows within a test's patience.
struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Heard heard;
    std::unique_ptr<PortWatcher> watcher;

    explicit Fixture(std::vector<PortRecord> initial, std::set<std::string> notReady = {},
                     PortWatcherTiming timing = {5, 200, 20}) {
        script->ports = std::move(initial);
        script->notReady = std::move(notReady);
        watcher = std::make_unique<PortWatcher>(std::make_unique<ScriptedMonitor>(script), heard.Callback(), timing);
    }
};

TEST(PortWatcher, ReportsEveryPresentPortOnceAsAddedInListingOrder) {
    Fixture f({Pty("/dev/pts/3"), Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")});
    ASSERT_TRUE(f.heard.WaitForCount(3));
    // A change that changes nothing reports nothing.
    f.script->Announce(f.script->ports);
    f.script->Announce(f.script->ports);
    ASSERT_TRUE(f.script->WaitFor([&] { return f.script->changes == 0; }));
    f.watcher->Stop();
    EXPECT_EQ(f.heard.Lines(), (std::vector<std::string>{"+/dev/pts/3", "+/dev/ttyACM0", "+/dev/ttyACM1"}));
}

// One listing after another: what each step reports.
TEST(PortWatcher, ChangesArePairedAndRemovalsComeFirst) {
    struct Case {
        const char* what;
        std::vector<PortRecord> before;
        std::vector<PortRecord> after;
        std::vector<std::string> removedNodes;
        std::vector<std::string> expected;  // after the initial adds
    };
    const std::vector<Case> cases = {
        {"a port goes", {Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")}, {Usb("/dev/ttyACM1", "B2")}, {},
         {"-/dev/ttyACM0"}},
        {"a port comes", {Usb("/dev/ttyACM1", "B2")}, {Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")}, {},
         {"+/dev/ttyACM0"}},
        {"one goes, another comes", {Usb("/dev/ttyACM0", "A1")}, {Usb("/dev/ttyACM1", "B2")}, {},
         {"-/dev/ttyACM0", "+/dev/ttyACM1"}},
        {"another device under the same name", {Usb("/dev/ttyACM0", "A1")}, {Usb("/dev/ttyACM0", "B2")}, {},
         {"-/dev/ttyACM0", "+/dev/ttyACM0"}},
        {"gone and back between two listings", {Pty("/dev/pts/4")}, {Pty("/dev/pts/4")}, {"/dev/pts/4"},
         {"-/dev/pts/4", "+/dev/pts/4"}},
        {"the system names a node that is no port", {Pty("/dev/pts/4")}, {Pty("/dev/pts/4")}, {"/dev/pts/9"}, {}},
        {"only the alias appears", {Usb("/dev/ttyACM0", "A1")},
         {Usb("/dev/ttyACM0", "A1", "/dev/serial/by-id/usb-Maker_Board_A1-if00")}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.before);
        ASSERT_TRUE(f.heard.WaitForCount(c.before.size()));
        f.script->Announce(c.after, c.removedNodes);
        ASSERT_TRUE(f.heard.WaitForCount(c.before.size() + c.expected.size()));
        // Nothing beyond: the watcher has waited again after this change.
        f.script->Announce(c.after);
        ASSERT_TRUE(f.script->WaitFor([&] { return f.script->changes == 0; }));
        f.watcher->Stop();
        const std::vector<std::string> lines = f.heard.Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(c.before.size()), lines.end()),
                  c.expected);
    }
}

TEST(PortWatcher, RemovedCarriesTheFactsItWasAddedWith) {
    Fixture f({Usb("/dev/ttyACM0", "A1")});
    ASSERT_TRUE(f.heard.WaitForCount(1));
    f.script->Announce({Usb("/dev/ttyACM0", "B2")});
    ASSERT_TRUE(f.heard.WaitForCount(3));
    f.watcher->Stop();
    EXPECT_EQ(f.heard.changes[1].kind, PortChangeKind::Removed);
    EXPECT_EQ(f.heard.changes[1].port.serialNumber, "A1");
    EXPECT_EQ(f.heard.changes[2].port.serialNumber, "B2");
}

TEST(PortWatcher, APortIsReportedOnlyOnceItsNodeIsReady) {
    // Not ready at first: looked at again every 5 ms, without any change
    // being announced, and reported as soon as it is ready.
    Fixture f({Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")}, {"/dev/ttyACM0"});
    ASSERT_TRUE(f.heard.WaitForCount(1));
    EXPECT_EQ(f.heard.Lines(), std::vector<std::string>{"+/dev/ttyACM1"});
    f.script->SetReady("/dev/ttyACM0", true);
    ASSERT_TRUE(f.heard.WaitForCount(2));
    EXPECT_EQ(f.heard.Lines()[1], "+/dev/ttyACM0");

    // A port that goes before it was ever ready was never there.
    f.script->SetReady("/dev/ttyACM2", false);
    f.script->Announce({Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2"), Usb("/dev/ttyACM2", "C3")});
    f.script->Announce({Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")});
    f.script->Announce({Usb("/dev/ttyACM0", "A1")});
    ASSERT_TRUE(f.heard.WaitForCount(3));
    f.watcher->Stop();
    EXPECT_EQ(f.heard.Lines(), (std::vector<std::string>{"+/dev/ttyACM1", "+/dev/ttyACM0", "-/dev/ttyACM1"}));
}

TEST(PortWatcher, AfterItsRetryTimeAPortIsLookedAtOnlyAtTheNextChange) {
    // Retries for 30 ms only.
    Fixture f({Usb("/dev/ttyACM0", "A1")}, {"/dev/ttyACM0"}, PortWatcherTiming{5, 30, 20});
    // Past the retry time the watcher waits for the system without a limit;
    // a node that gets ready meanwhile is not noticed.
    ASSERT_TRUE(f.script->WaitFor([&] { return f.script->endlessWaits > 0; }));
    f.script->SetReady("/dev/ttyACM0", true);
    EXPECT_TRUE(f.heard.Lines().empty());
    f.script->Announce(f.script->ports);  // e.g. its permissions changed
    ASSERT_TRUE(f.heard.WaitForCount(1));
    f.watcher->Stop();
    EXPECT_EQ(f.heard.Lines(), std::vector<std::string>{"+/dev/ttyACM0"});
}

TEST(PortWatcher, AFailedListingRemovesNothingAndIsTriedAgain) {
    Fixture f({Usb("/dev/ttyACM0", "A1")});
    ASSERT_TRUE(f.heard.WaitForCount(1));
    int listsBefore = 0;
    {
        std::lock_guard lock(f.script->mutex);
        f.script->listFails = true;
        listsBefore = f.script->lists;
    }
    f.script->Announce({});  // a listing that failed and found nothing
    ASSERT_TRUE(f.script->WaitFor([&] { return f.script->lists > listsBefore; }));
    {
        std::lock_guard lock(f.script->mutex);
        f.script->listFails = false;
        f.script->ports = {Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")};
    }
    // No change announced: the watcher lists again by itself after 20 ms.
    ASSERT_TRUE(f.heard.WaitForCount(2));
    f.watcher->Stop();
    EXPECT_EQ(f.heard.Lines(), (std::vector<std::string>{"+/dev/ttyACM0", "+/dev/ttyACM1"}));
}

TEST(PortWatcher, NodesAppearingAfterTheInitialListingAreAnnouncedToWaitingSessions) {
    std::atomic<int> arrivals{0};
    PortArrivalSubscription subscription([&] { ++arrivals; });
    Fixture f({Usb("/dev/ttyACM0", "A1"), Usb("/dev/ttyACM1", "B2")});
    ASSERT_TRUE(f.heard.WaitForCount(2));
    EXPECT_EQ(arrivals.load(), 0);  // present at the start: no news
    f.script->Announce({Usb("/dev/ttyACM0", "A1")}, {"/dev/ttyACM1"}, false);
    ASSERT_TRUE(f.heard.WaitForCount(3));
    EXPECT_EQ(arrivals.load(), 0);  // only a removal
    f.script->Announce({Usb("/dev/ttyACM0", "A1"), Pty("/dev/pts/7")});
    ASSERT_TRUE(f.heard.WaitForCount(4));
    f.watcher->Stop();
    // Once when the system says a node appeared (before the listing), once
    // when the port is reported.
    EXPECT_EQ(arrivals.load(), 2);
}

TEST(PortWatcher, StoppedAndDestroyedFromInsideTheCallbackThatCallIsTheLast) {
    auto script = std::make_shared<Script>();
    script->ports = {Pty("/dev/pts/1"), Pty("/dev/pts/2"), Pty("/dev/pts/3")};
    std::mutex mutex;
    std::unique_ptr<PortWatcher> watcher;
    std::atomic<int> calls{0};
    std::atomic<bool> returnedInside{false};
    {
        // Held while the watcher is made, so the callback sees it set.
        std::lock_guard lock(mutex);
        watcher = std::make_unique<PortWatcher>(
            std::make_unique<ScriptedMonitor>(script),
            [&](const PortChange&) {
                ++calls;
                std::lock_guard inner(mutex);
                watcher.reset();  // Stop, then the destructor, on the watcher's own thread
                returnedInside = true;
            });
    }
    // The thread ends by itself and releases the monitor.
    ASSERT_TRUE(script->WaitFor([&] { return script->destroyed; }));
    EXPECT_TRUE(returnedInside.load());
    EXPECT_EQ(calls.load(), 1);
}

TEST(PortWatcher, StopWaitsForTheChangeBeingDeliveredAndNothingFollows) {
    auto script = std::make_shared<Script>();
    script->ports = {Pty("/dev/pts/1"), Pty("/dev/pts/2")};
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false, release = false, callbackDone = false;
    std::atomic<int> calls{0};
    PortWatcher watcher(std::make_unique<ScriptedMonitor>(script), [&](const PortChange&) {
        ++calls;
        std::unique_lock lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        callbackDone = true;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return inside; }));
    }
    bool doneWhenStopReturned = false;
    std::thread stopper([&] {
        watcher.Stop();
        std::lock_guard lock(mutex);
        doneWhenStopReturned = callbackDone;
    });
    // Stop has begun (it interrupts the monitor first) while the callback
    // still runs; only then is the callback let go.
    ASSERT_TRUE(script->WaitFor([&] { return script->interrupted; }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_TRUE(doneWhenStopReturned);
    EXPECT_EQ(calls.load(), 1);  // the second port is not reported
}

// Many watchers started and stopped from several threads, some from inside
// their callbacks, while the ports keep changing (for ThreadSanitizer).
TEST(PortWatcher, StartAndStopFromManyThreadsWhilePortsChange) {
    auto script = std::make_shared<Script>();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        std::mt19937 random(7);
        while (!done.load()) {
            std::vector<PortRecord> ports;
            for (int i = 0; i < 6; ++i) {
                if (random() % 2 != 0) ports.push_back(Pty("/dev/pts/" + std::to_string(i)));
            }
            std::vector<std::string> removed;
            if (random() % 4 == 0) removed.push_back("/dev/pts/" + std::to_string(random() % 6));
            script->Announce(std::move(ports), std::move(removed));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                // Each watcher has a monitor of its own on the shared script
                // (the script's interrupt flag is per monitor here).
                auto own = std::make_shared<Script>();
                {
                    std::lock_guard lock(script->mutex);
                    own->ports = script->ports;
                }
                std::mutex mutex;
                std::unique_ptr<PortWatcher> watcher;
                const bool stopInside = (round + t) % 3 == 0;
                {
                    std::lock_guard lock(mutex);
                    watcher = std::make_unique<PortWatcher>(
                        std::make_unique<ScriptedMonitor>(own),
                        [&, stopInside](const PortChange&) {
                            ++delivered;
                            if (!stopInside) return;
                            std::lock_guard inner(mutex);
                            watcher.reset();
                        },
                        PortWatcherTiming{1, 20, 5});
                }
                for (int i = 0; i < 5; ++i) {
                    std::vector<PortRecord> ports;
                    {
                        std::lock_guard lock(script->mutex);
                        ports = script->ports;
                    }
                    own->Announce(std::move(ports));
                    std::this_thread::sleep_for(1ms);
                }
                std::unique_ptr<PortWatcher> stopping;
                {
                    std::lock_guard lock(mutex);
                    stopping = std::move(watcher);
                }
                stopping.reset();
                ASSERT_TRUE(own->WaitFor([&] { return own->destroyed; }));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    done = true;
    changer.join();
    EXPECT_GT(delivered.load(), 0);
}

}  // namespace
}  // namespace halyx::internal
