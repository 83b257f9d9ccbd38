// The newest-wins hand-over between the receiving thread and one device's
// writer: one slot per zone holding only the newest frame (or data-loss
// request) not yet taken. A sender faster than the device's line replaces
// what waits instead of queueing it, so nothing builds up.
//
// Thread contract: Put, PutLoss and Wake from any thread; Take from the
// device's writer only. One mutex guards the slots.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "frame_types.h"

namespace halyx::bridge {

class FrameSlots {
public:
    struct Entry {
        enum class Kind : uint8_t { kNone, kFrame, kDataLoss };
        Kind kind = Kind::kNone;
        std::vector<uint8_t> pixels;
        FrameMeta meta;
    };

    // What a Put replaced: an untaken frame (superseded), with its sync id.
    struct Replaced {
        bool frame = false;
        uint64_t syncId = 0;
    };

    explicit FrameSlots(std::size_t zones) : slots_(zones) {}

    Replaced Put(std::size_t zone, std::span<const uint8_t> pixels, const FrameMeta& meta);
    Replaced PutLoss(std::size_t zone);

    // Waits up to `timeout` for a pending entry or a Wake, then swaps every
    // pending entry into `out` (resized to the zone count; entries without
    // news come back as kNone). The buffers travel back and forth, so a
    // steady stream allocates nothing. True when something was taken.
    bool Take(std::vector<Entry>& out, std::chrono::milliseconds timeout);

    // Ends the current or next Take early.
    void Wake();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> slots_;
    bool pending_ = false;
    bool woken_ = false;
};

}  // namespace halyx::bridge
