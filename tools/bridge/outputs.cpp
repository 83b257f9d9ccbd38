#include "outputs.h"

namespace halyx::bridge {
namespace {

// Same sender for the log: its port may change from packet to packet.
bool SameSender(const Source& a, const Source& b) {
    return a.protocol == b.protocol && a.ip == b.ip && a.priority == b.priority;
}

}  // namespace

void Outputs::Replaced(const ZoneRoute& zone, const FrameSlots::Replaced& replaced) {
    if (!replaced.frame) return;
    Bump(zone.stats->superseded);
    if (replaced.syncId != 0) skew_.Abandon(replaced.syncId);
}

void Outputs::Deliver(std::size_t z, std::span<const uint8_t> pixels, const FrameMeta& meta) {
    ZoneRoute& zone = zones_[z];
    Bump(zone.stats->received);
    std::optional<Source>& last = sources_[z];
    if (!last || !SameSender(*last, meta.source)) {
        std::string line = "SOURCE zone=" + zone.name + " protocol=" + std::string(ProtocolName(meta.source.protocol)) +
                           " address=" + FormatAddress(meta.source.ip, meta.source.port);
        if (meta.source.priority >= 0) line += " priority=" + std::to_string(meta.source.priority);
        log_.Line(line);
    }
    last = meta.source;
    zone.stats->SetSource(meta.source);
    if (meta.syncId != 0) skew_.Expect(meta.syncId);
    Replaced(zone, zone.slots->Put(zone.slot, pixels, meta));
}

void Outputs::DataLost(std::size_t z) {
    ZoneRoute& zone = zones_[z];
    sources_[z].reset();
    Replaced(zone, zone.slots->PutLoss(zone.slot));
}

}  // namespace halyx::bridge
