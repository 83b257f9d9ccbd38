// How far apart the devices finish writing the frames of one
// synchronisation: from the first device done to the last.
//
// Thread contract: locked; Expect and Released from the receiving thread,
// Written and Abandon from the device writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "latency_window.h"

namespace halyx::bridge {

class SyncSkew {
public:
    // Synchronisations followed at once; an older one is given up.
    static constexpr std::size_t kMaxOpen = 64;

    // A frame of sync `id` was handed to a device.
    void Expect(uint64_t id);
    // Every frame of sync `id` has been handed out.
    void Released(uint64_t id);
    // Device `device` finished writing one frame of sync `id` at `at`.
    void Written(uint64_t id, std::size_t device, Clock::time_point at);
    // A frame of sync `id` will not be written (replaced or dropped): the
    // sync is left out of the figures.
    void Abandon(uint64_t id);

    struct Summary {
        uint64_t measured = 0;   // syncs written whole, with two or more devices
        uint64_t abandoned = 0;  // syncs with a frame not written
        LatencyWindow::Summary skew;
    };
    Summary Summarise(Clock::time_point now);

private:
    struct Open {
        std::size_t outstanding = 0;
        bool released = false;
        std::map<std::size_t, Clock::time_point> deviceDone;  // last frame written per device
    };
    void Finish(std::map<uint64_t, Open>::iterator it, Clock::time_point at);

    std::mutex mutex_;
    std::map<uint64_t, Open> open_;
    uint64_t measured_ = 0;
    uint64_t abandoned_ = 0;
    LatencyWindow skews_;
};

}  // namespace halyx::bridge
