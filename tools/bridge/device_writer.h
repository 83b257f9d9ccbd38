// One device's writer: a thread of its own that attaches the device when it
// appears, takes the newest frame of each of its zones and writes it through
// the library's direct-LED objects (deltas and compression apply), runs the
// data-loss actions, and after a reconnection puts every zone back with a
// full frame. A slow or stalled device holds up only its own writer.
//
// Thread contract: Start and Stop from the controlling thread; the frame
// slots are fed from the receiving thread; everything else runs on the
// writer's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bridge_config.h"
#include "device_link.h"
#include "frame_slots.h"
#include "halyx/direct_led.hpp"
#include "log.h"
#include "stats.h"
#include "sync_skew.h"

namespace halyx::bridge {

class DeviceWriter {
public:
    static constexpr std::chrono::seconds kAttachRetry{1};
    static constexpr std::chrono::milliseconds kIdleWait{100};
    // Deltas between two full frames, so a frame the device lost is not
    // carried on for long.
    static constexpr int kFullRefreshInterval = 60;

    DeviceWriter(std::size_t index, DeviceLink& link, std::vector<ZoneSpec> zones, std::vector<ZoneStats*> stats,
                 SyncSkew& skew, Log& log);
    ~DeviceWriter();
    DeviceWriter(const DeviceWriter&) = delete;
    DeviceWriter& operator=(const DeviceWriter&) = delete;

    FrameSlots& Slots() { return slots_; }

    // How long RunCommand waits for the writer to take a command.
    static constexpr std::chrono::seconds kCommandWait{1};
    // Runs `command` with the device on the writer's thread (the library
    // wants one sender per device) and returns its result. While the link is
    // down, or when the writer does not take it within kCommandWait, it is
    // refused (HALYX_ERR_NOT_CONNECTED, HALYX_ERR_TIMEOUT), never kept for
    // later. Afterwards the zone shows what the command made: its next frame
    // goes out whole and a reconnection does not paint anything over it.
    // Any thread but the writer's.
    halyx_error RunCommand(std::size_t zone, std::function<halyx_error(halyx::device::Tessaron&)> command);
    // Told, on the writer's thread, when a zone takes its first frame after
    // the start or after a data-loss action (true), and when its data-loss
    // action runs (false). An empty function removes the observer.
    void ObserveStreams(std::function<void(std::size_t zone, bool active)> observer);

    void Start();
    // Ends the thread after putting every zone to its data-loss action and
    // disconnecting the device.
    void Stop();

private:
    struct Zone {
        ZoneSpec spec;
        ZoneStats* stats = nullptr;
        std::optional<halyx::device::DirectLED> led;
        std::vector<uint8_t> last;  // the newest frame taken, written or not
        bool hasLast = false;
        bool lossShown = false;  // the data-loss action is what the zone shows
        bool needFull = true;    // the device's picture is not the last frame sent
        bool streaming = false;  // frames came since the start or the last data-loss action
        bool commanded = false;  // a RunCommand, not a frame, is what the zone shows
    };

    struct Command {
        std::size_t zone = 0;
        std::function<halyx_error(halyx::device::Tessaron&)> run;
        std::promise<halyx_error> result;
        // kPending until the writer takes it or the caller gives up on it.
        enum State : int { kPending, kTaken, kAbandoned };
        std::atomic<int> state{kPending};
    };

    void Run();
    void OnAttached();
    void CheckZones();
    void WriteFrame(Zone& zone, FrameSlots::Entry& entry);
    // The zone's stream stopped: counted, logged, and the action run.
    void ShowLoss(Zone& zone);
    void ApplyLoss(Zone& zone);
    // Puts every zone back after the device lost its picture.
    void Resume();
    bool WriteFull(Zone& zone, const std::vector<uint8_t>& pixels);
    void RunCommands();
    void NotifyStream(const Zone& zone, bool active);

    std::size_t index_;
    DeviceLink& link_;
    std::vector<Zone> zones_;
    FrameSlots slots_;
    std::vector<FrameSlots::Entry> taken_;
    SyncSkew& skew_;
    Log& log_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex commandMutex_;
    std::vector<std::shared_ptr<Command>> commands_;
    std::mutex observerMutex_;  // held while the observer runs
    std::function<void(std::size_t, bool)> streamObserver_;
};

}  // namespace halyx::bridge
