// The assembler's frames handed to the device writers: each zone's frame
// into its device's newest-wins slot, counted; synchronised frames followed
// for the skew figure; a change of a zone's sender logged.
//
// Thread contract: called on the receiving thread only (as the assembler's
// sink); the slots and counters it touches are thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "frame_assembler.h"
#include "frame_slots.h"
#include "log.h"
#include "stats.h"
#include "sync_skew.h"

namespace halyx::bridge {

struct ZoneRoute {
    FrameSlots* slots = nullptr;  // of the zone's device
    std::size_t slot = 0;         // the zone's index on its device
    ZoneStats* stats = nullptr;
    std::string name;
};

class Outputs : public FrameSink {
public:
    Outputs(std::vector<ZoneRoute> zones, SyncSkew& skew, Log& log)
        : zones_(std::move(zones)), sources_(zones_.size()), skew_(skew), log_(log) {}

    void Deliver(std::size_t zone, std::span<const uint8_t> pixels, const FrameMeta& meta) override;
    void SyncReleased(uint64_t syncId) override { skew_.Released(syncId); }
    void Superseded(std::size_t zone) override { Bump(zones_[zone].stats->superseded); }
    void DataLost(std::size_t zone) override;

private:
    void Replaced(const ZoneRoute& zone, const FrameSlots::Replaced& replaced);

    std::vector<ZoneRoute> zones_;
    std::vector<std::optional<Source>> sources_;  // last logged sender per zone
    SyncSkew& skew_;
    Log& log_;
};

}  // namespace halyx::bridge
