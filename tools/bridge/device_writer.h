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

    std::size_t index_;
    DeviceLink& link_;
    std::vector<Zone> zones_;
    FrameSlots slots_;
    std::vector<FrameSlots::Entry> taken_;
    SyncSkew& skew_;
    Log& log_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace halyx::bridge
