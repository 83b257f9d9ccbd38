// One device of the bridge: finding it (by port, or by identifier through a
// probe), connecting with the library's automatic reconnection, following
// its link state, and what it says about itself.
//
// Thread contract: Attach, Detach, GiveUpIfGone and Device() belong to the
// device's writer thread (the library wants one sender per device). LinkUp,
// TakeReconnected and Describe may be called from any thread; the
// connection callback runs on a library thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge_config.h"
#include "frame_types.h"
#include "halyx/config.hpp"
#include "halyx/device.hpp"
#include "halyx/managers.hpp"
#include "log.h"
#include "port_finder.h"

namespace halyx::bridge {

class DeviceLink {
public:
    // A device named by identifier that stays away this long is looked for
    // on every port again (it may come back on another one).
    static constexpr std::chrono::seconds kReprobeAfter{3};
    static constexpr uint32_t kConfigTimeoutMs = 3000;

    DeviceLink(const DeviceSpec& spec, PortFinder& finder, Log& log);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    const std::string& Name() const { return name_; }

    // One attempt to find and connect the device; may take a handshake
    // time-out. Reads its identity and configuration.
    bool Attach();
    bool Attached() const { return attached_; }
    void Detach();
    // For a device named by identifier that has been down for
    // kReprobeAfter: detaches, so that the next Attach probes again.
    bool GiveUpIfGone(Clock::time_point now);

    bool LinkUp() const;
    // True once after the library brought the link back by itself.
    bool TakeReconnected() { return reconnected_.exchange(false); }
    // Called when the link goes down or comes back (from a library thread).
    void OnChange(std::function<void()> wake) {
        std::lock_guard lock(wakeMutex_);
        wake_ = std::move(wake);
    }

    halyx::device::Tessaron& Device() { return device_; }
    // The zones of the device's own configuration from the last attach.
    std::vector<halyx::config::ZoneConfig> DeviceZones() const;
    // Its sensor modules, likewise.
    std::vector<halyx::config::ModuleConfig> DeviceModules() const;

    // Told of every change of LinkUp(), and again once an attach has read
    // the device's identity, on the thread that made the change; told of
    // every event the device sends, on the library's receiving thread. An
    // empty function removes the observer; no call is running once that
    // returns.
    void ObserveLink(std::function<void(bool up)> observer);
    void ObserveEvents(std::function<void(const halyx_event&)> observer);

    struct Description {
        std::string name;
        std::string link;  // "up", "down" (reconnecting) or "absent" (not found yet)
        std::string port;
        std::string identifier;
        std::string firmware;
        uint64_t attaches = 0;
        uint64_t linkDrops = 0;
    };
    Description Describe() const;

private:
    void LinkChanged(bool up);
    void NotifyLink(bool up);

    DeviceSpec spec_;
    std::string name_;
    PortFinder& finder_;
    Log& log_;
    halyx::device::Tessaron device_;
    std::mutex wakeMutex_;
    std::function<void()> wake_;
    std::atomic<bool> attached_{false};
    bool waitingLogged_ = false;
    std::string claimedPort_;
    std::atomic<bool> up_{false};
    std::atomic<bool> reconnected_{false};
    std::atomic<int64_t> downSince_{0};  // steady clock ticks; 0: up

    mutable std::mutex mutex_;  // guards what Describe reads
    std::string port_;
    std::string identifier_;
    std::string firmware_;
    uint64_t attaches_ = 0;
    uint64_t linkDrops_ = 0;
    std::optional<halyx::config::HalyxConfiguration> config_;

    std::mutex observerMutex_;  // held while an observer runs
    std::function<void(bool)> linkObserver_;
    std::function<void(const halyx_event&)> eventObserver_;
    // After device_: destroyed first, once Detach has stopped the events.
    halyx::managers::EventManager events_;
};

}  // namespace halyx::bridge
