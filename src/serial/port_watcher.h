#pragma once

// Reports serial ports as they come and go: first every port present, each
// as added, then each change the system announces, as added or removed. The
// logic here (pairing, settling, stopping) is apart from the system's
// monitor (port_monitor.h), so tests run it with a monitor of their own.
//
// Threads: the watcher has a thread of its own, which lists the ports,
// waits on the monitor and calls the callback, one change at a time, in
// order. Stop may be called from any thread, the callback's included; once
// it returns, the callback is not called again (a call in progress on
// another thread has ended; from inside the callback, that call is the
// last). Stop waits for a callback in progress on another thread, so the
// callback must not wait for a thread that is stopping this watcher.
//
// Pairing: each port reported added is reported removed once, with the same
// facts, before it is reported again. A port is known by its name; one that
// is listed under the same name with another identity (kind, USB ids,
// serial number), or that the system says went away and came back between
// two listings, is reported removed and then added again.
//
// Settling: a port is reported added only once the monitor finds its node
// ready to be opened. Until then it is looked at again every
// PortWatcherTiming::retryMs for PortWatcherTiming::retryForMs after it was
// first listed, and after that at each change the system announces (a port
// this process may never open is not reported).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/port_list.h"
#include "serial/port_monitor.h"

namespace halyx::internal {

enum class PortChangeKind { Added, Removed };

struct PortChange {
    PortChangeKind kind = PortChangeKind::Added;
    PortRecord port;
};

struct PortWatcherTiming {
    // A listed port whose node is not ready yet is looked at again this
    // often...
    int retryMs = 20;
    // ...for this long after it was first listed.
    int retryForMs = 2000;
    // A listing that failed is tried again after this long.
    int listRetryMs = 1000;
};

class PortWatcher {
public:
    using Callback = std::function<void(const PortChange&)>;
    static constexpr const char* kTag = "PortWatcher";

    // Starts the watcher's thread with `monitor` (not null). Throws
    // std::system_error when the thread cannot be started.
    PortWatcher(std::unique_ptr<IPortMonitor> monitor, Callback callback, PortWatcherTiming timing = {});
    // Stops (see Stop).
    ~PortWatcher();

    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // Ends the watching; see the thread notes above. Later calls do nothing.
    // Not to be called from two threads at once.
    void Stop();

private:
    // What the thread uses: it holds a reference, so a watcher stopped (and
    // destroyed) from inside its callback is left behind by a thread that
    // still finishes that call.
    struct Shared {
        std::unique_ptr<IPortMonitor> monitor;
        Callback callback;
        PortWatcherTiming timing;
        std::atomic<bool> stopping{false};
        std::mutex mutex;  // for `stopped` waits after the monitor failed
        std::condition_variable stopped;
    };

    static void Run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace halyx::internal
