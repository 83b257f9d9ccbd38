#include "frame_assembler.h"

#include <algorithm>

namespace halyx::bridge {

FrameAssembler::FrameAssembler(const Router& router, std::vector<std::chrono::milliseconds> lossTimeouts,
                               FrameSink& sink)
    : router_(router), sink_(sink), zones_(router.ZoneCount()) {
    for (std::size_t z = 0; z < zones_.size(); ++z) {
        zones_[z].pixels.assign(router.ZoneBytes(z), 0);
        zones_[z].staged.pixels.assign(router.ZoneBytes(z), 0);
        zones_[z].e131Seen.assign(router.SegmentCount(z, Protocol::kE131), false);
        zones_[z].artnetSeen.assign(router.SegmentCount(z, Protocol::kArtNet), false);
        zones_[z].lossTimeout = z < lossTimeouts.size() ? lossTimeouts[z] : std::chrono::milliseconds(0);
    }
}

void FrameAssembler::Touch(Zone& zone, Clock::time_point now) {
    zone.streaming = true;
    zone.lastData = now;
}

void FrameAssembler::Ddp(uint32_t offset, std::span<const uint8_t> data, bool push, const Source& source,
                         Clock::time_point now) {
    const bool synchronised = push || SyncModeOn(lastPush_, now);
    if (push) lastPush_ = now;
    router_.Ddp(offset, data.size(), ddpTargets_);
    for (const DdpTarget& target : ddpTargets_) {
        Zone& zone = zones_[target.zone];
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(target.dataOffset), target.bytes,
                    zone.pixels.begin() + static_cast<std::ptrdiff_t>(target.zoneOffset));
        Touch(zone, now);
        if (!synchronised) {
            Complete(target.zone, source, now, nullptr);
        } else if (!zone.ddpWritten) {
            zone.ddpWritten = true;
            ddpWritten_.push_back(target.zone);
        }
    }
    if (!push) return;
    const SyncKey key{Protocol::kDdp, 0};
    for (std::size_t z : ddpWritten_) {
        zones_[z].ddpWritten = false;
        Complete(z, source, now, &key);
    }
    ddpWritten_.clear();
    Release(key, now);
}

void FrameAssembler::Dmx(Protocol protocol, uint16_t universe, std::span<const uint8_t> channels,
                         uint16_t syncUniverse, const Source& source, Clock::time_point now) {
    SyncKey key{protocol, syncUniverse};
    const bool staged = protocol == Protocol::kArtNet ? SyncModeOn(lastArtSync_, now) : syncUniverse != 0;
    if (protocol == Protocol::kArtNet) key.universe = 0;
    for (const DmxTarget& target : router_.Dmx(protocol, universe)) {
        Zone& zone = zones_[target.zone];
        std::vector<bool>& seen = protocol == Protocol::kE131 ? zone.e131Seen : zone.artnetSeen;
        if (seen[target.index] && !target.last) Complete(target.zone, source, now, staged ? &key : nullptr);
        // Whole pixels from the segment's first channel, as far as the
        // packet carries them; the rest keeps what it had.
        const std::size_t first = target.segment.channel - 1u;
        const std::size_t wanted = std::size_t{target.segment.pixels} * kBytesPerPixel;
        const std::size_t available = channels.size() > first ? channels.size() - first : 0;
        const std::size_t bytes = std::min(wanted, available - available % kBytesPerPixel);
        std::copy_n(channels.begin() + static_cast<std::ptrdiff_t>(std::min(first, channels.size())), bytes,
                    zone.pixels.begin() + static_cast<std::ptrdiff_t>(target.segment.firstPixel * kBytesPerPixel));
        Touch(zone, now);
        seen[target.index] = true;
        if (target.last) Complete(target.zone, source, now, staged ? &key : nullptr);
    }
}

void FrameAssembler::Complete(std::size_t z, const Source& source, Clock::time_point now, const SyncKey* key) {
    Zone& zone = zones_[z];
    std::fill(zone.e131Seen.begin(), zone.e131Seen.end(), false);
    std::fill(zone.artnetSeen.begin(), zone.artnetSeen.end(), false);
    if (key == nullptr) {
        sink_.Deliver(z, zone.pixels, FrameMeta{now, source, 0});
        return;
    }
    Staged& staged = zone.staged;
    if (staged.present) {
        sink_.Superseded(z);
    } else {
        staged.since = now;
    }
    staged.present = true;
    staged.key = *key;
    std::copy(zone.pixels.begin(), zone.pixels.end(), staged.pixels.begin());
    staged.meta = FrameMeta{now, source, 0};
}

void FrameAssembler::Release(const SyncKey& key, Clock::time_point now) {
    const uint64_t syncId = nextSyncId_;
    bool any = false;
    for (std::size_t z = 0; z < zones_.size(); ++z) {
        Staged& staged = zones_[z].staged;
        if (!staged.present || !(staged.key == key)) continue;
        staged.present = false;
        sink_.Deliver(z, staged.pixels, FrameMeta{now, staged.meta.source, syncId});
        any = true;
    }
    if (!any) return;
    ++nextSyncId_;
    sink_.SyncReleased(syncId);
}

void FrameAssembler::Sync(Protocol protocol, uint16_t syncUniverse, Clock::time_point now) {
    if (protocol == Protocol::kArtNet) {
        lastArtSync_ = now;
        syncUniverse = 0;
    }
    Release(SyncKey{protocol, syncUniverse}, now);
}

void FrameAssembler::Lose(std::size_t z) {
    Zone& zone = zones_[z];
    zone.streaming = false;
    zone.staged.present = false;
    std::fill(zone.e131Seen.begin(), zone.e131Seen.end(), false);
    std::fill(zone.artnetSeen.begin(), zone.artnetSeen.end(), false);
    if (zone.ddpWritten) {
        zone.ddpWritten = false;
        std::erase(ddpWritten_, z);
    }
    sink_.DataLost(z);
}

void FrameAssembler::StreamEnded(uint16_t universe) {
    for (const DmxTarget& target : router_.Dmx(Protocol::kE131, universe)) {
        if (zones_[target.zone].streaming) Lose(target.zone);
    }
}

void FrameAssembler::Tick(Clock::time_point now) {
    for (std::size_t z = 0; z < zones_.size(); ++z) {
        Zone& zone = zones_[z];
        if (zone.streaming && now - zone.lastData > zone.lossTimeout) {
            Lose(z);
            continue;
        }
        Staged& staged = zone.staged;
        if (staged.present && now - staged.since > kSyncWaitLimit) {
            staged.present = false;
            sink_.Deliver(z, staged.pixels, staged.meta);
        }
    }
}

}  // namespace halyx::bridge
