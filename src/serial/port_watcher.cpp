#include "serial/port_watcher.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/logger.h"
#include "serial/port_arrivals.h"

namespace halyx::internal {
namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Facts that tell one device from another behind the same name. Texts that
// only describe it (alias, manufacturer, product) may be filled in later by
// the system and do not make it another port.
bool SameIdentity(const PortRecord& a, const PortRecord& b) {
    return a.kind == b.kind && a.vendorId == b.vendorId && a.productId == b.productId &&
           a.interfaceNumber == b.interfaceNumber && a.serialNumber == b.serialNumber;
}

// The watcher thread's state: reported and pending ports, and delivery.
class Reconciler {
public:
    Reconciler(const std::atomic<bool>& stopping, const PortWatcher::Callback& callback,
               const PortWatcherTiming& timing)
        : stopping_(stopping), callback_(callback), timing_(timing) {}

    // Compares a fresh listing with what was reported: removals are
    // delivered at once, new ports wait in `pending_` for Settle.
    void Reconcile(const std::vector<PortRecord>& listed, const std::vector<std::string>& removedNodes) {
        const int64_t now = NowMs();
        const auto wentAway = [&](const std::string& name) {
            return std::find(removedNodes.begin(), removedNodes.end(), name) != removedNodes.end();
        };
        std::map<std::string, const PortRecord*> byName;
        for (const PortRecord& port : listed) byName.emplace(port.name, &port);

        for (auto it = reported_.begin(); it != reported_.end();) {
            const auto found = byName.find(it->first);
            if (found != byName.end() && SameIdentity(*found->second, it->second) && !wentAway(it->first)) {
                ++it;
                continue;
            }
            PortChange change{PortChangeKind::Removed, std::move(it->second)};
            it = reported_.erase(it);
            Deliver(change);
        }
        std::erase_if(pending_, [&](const Pending& p) {
            const auto found = byName.find(p.port.name);
            return found == byName.end() || !SameIdentity(*found->second, p.port);
        });
        for (const PortRecord& port : listed) {
            if (reported_.count(port.name) != 0) continue;
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& p) { return p.port.name == port.name; });
            if (it == pending_.end()) {
                pending_.push_back(Pending{port, now});
            } else {
                it->port = port;  // the newest facts
                if (wentAway(port.name)) it->sinceMs = now;
            }
        }
    }

    // Reports the pending ports whose nodes are ready, in listing order.
    void Settle(IPortMonitor& monitor) {
        for (std::size_t i = 0; i < pending_.size() && !stopping_.load(std::memory_order_acquire);) {
            if (!monitor.Ready(pending_[i].port)) {
                ++i;
                continue;
            }
            PortChange change{PortChangeKind::Added, std::move(pending_[i].port)};
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            reported_.emplace(change.port.name, change.port);
            // Ports present at the start are no news to a session waiting
            // for its device.
            if (listed_) AnnouncePortArrival();
            Deliver(change);
        }
        listed_ = true;
    }

    // True once the ports present at the start have been looked at.
    bool Listed() const { return listed_; }

    // True while some pending port is still inside its retry time.
    bool Retrying() const {
        const int64_t now = NowMs();
        return std::any_of(pending_.begin(), pending_.end(),
                           [&](const Pending& p) { return now - p.sinceMs < timing_.retryForMs; });
    }

private:
    struct Pending {
        PortRecord port;
        int64_t sinceMs = 0;  // first listed (or seen to come back)
    };

    void Deliver(const PortChange& change) {
        if (stopping_.load(std::memory_order_acquire)) return;
        try {
            callback_(change);
        } catch (const std::exception& e) {
            GetLogger().LogError(PortWatcher::kTag, "Port change callback failed: %s", e.what());
        } catch (...) {
            GetLogger().LogError(PortWatcher::kTag, "Port change callback failed");
        }
    }

    const std::atomic<bool>& stopping_;
    const PortWatcher::Callback& callback_;
    const PortWatcherTiming& timing_;
    std::map<std::string, PortRecord> reported_;
    std::vector<Pending> pending_;  // listing order
    bool listed_ = false;
};

}  // namespace

PortWatcher::PortWatcher(std::unique_ptr<IPortMonitor> monitor, Callback callback, PortWatcherTiming timing)
    : shared_(std::make_shared<Shared>()) {
    shared_->monitor = std::move(monitor);
    shared_->callback = std::move(callback);
    shared_->timing = timing;
    thread_ = std::thread([shared = shared_] { Run(shared); });
}

PortWatcher::~PortWatcher() { Stop(); }

void PortWatcher::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping.store(true, std::memory_order_release);
    }
    shared_->stopped.notify_all();
    shared_->monitor->Interrupt();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Inside the callback: the thread returns from it, sees the stop
        // and ends by itself, holding what it still uses.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void PortWatcher::Run(const std::shared_ptr<Shared>& shared) {
    IPortMonitor& monitor = *shared->monitor;
    const PortWatcherTiming& timing = shared->timing;
    Reconciler state(shared->stopping, shared->callback, timing);
    std::vector<std::string> removedNodes;
    bool listNeeded = true;
    int64_t listRetryAtMs = -1;

    while (!shared->stopping.load(std::memory_order_acquire)) {
        if (listNeeded) {
            std::vector<PortRecord> ports;
            if (monitor.List(ports)) {
                state.Reconcile(ports, removedNodes);
                removedNodes.clear();
                listRetryAtMs = -1;
            } else {
                // Nothing is reported removed on a listing that failed.
                listRetryAtMs = NowMs() + timing.listRetryMs;
            }
            listNeeded = false;
        }
        state.Settle(monitor);

        int timeoutMs = state.Retrying() ? timing.retryMs : -1;
        if (listRetryAtMs >= 0) {
            const int untilList = static_cast<int>(std::max<int64_t>(0, listRetryAtMs - NowMs()));
            timeoutMs = timeoutMs < 0 ? untilList : std::min(timeoutMs, untilList);
        }
        NodeChanges changes;
        const MonitorWake wake = monitor.Wait(timeoutMs, changes);
        removedNodes.insert(removedNodes.end(), changes.removed.begin(), changes.removed.end());
        if (wake == MonitorWake::Changed) listNeeded = true;
        // A session waiting for its device tries at once, alongside the
        // listing (which takes a while); a port not ready yet is announced
        // again once it is reported.
        if (changes.appeared && state.Listed()) AnnouncePortArrival();
        if (wake == MonitorWake::TimedOut && listRetryAtMs >= 0 && NowMs() >= listRetryAtMs) listNeeded = true;
        if (wake == MonitorWake::Failed) {
            GetLogger().LogError(kTag, "The system's port monitor failed; no further port changes are reported");
            std::unique_lock lock(shared->mutex);
            shared->stopped.wait(lock, [&] { return shared->stopping.load(std::memory_order_acquire); });
        }
    }
}

}  // namespace halyx::internal
