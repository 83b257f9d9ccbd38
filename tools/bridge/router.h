// Which zones a packet's data belongs to: the DDP pixel space (byte ranges)
// and the universes of E1.31 and Art-Net. Built once from the zones; read
// only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "bridge_config.h"
#include "frame_types.h"
#include "layout.h"

namespace halyx::bridge {

// A zone's share of one universe.
struct DmxTarget {
    std::size_t zone = 0;
    Segment segment;
    std::size_t index = 0;  // of the segment within the zone
    bool last = false;      // the zone's last segment
};

// A zone's share of a DDP packet: `bytes` bytes from `dataOffset` in the
// packet's data go to `zoneOffset` in the zone's frame.
struct DdpTarget {
    std::size_t zone = 0;
    std::size_t zoneOffset = 0;
    std::size_t dataOffset = 0;
    std::size_t bytes = 0;
};

class Router {
public:
    // `zones` in the order of the devices and their zones; the index is the
    // zone's number everywhere in the bridge.
    explicit Router(const std::vector<ZoneSpec>& zones);

    std::size_t ZoneCount() const { return zoneBytes_.size(); }
    std::size_t ZoneBytes(std::size_t zone) const { return zoneBytes_[zone]; }

    // The zones overlapping `length` data bytes written at byte `offset`.
    void Ddp(uint64_t offset, std::size_t length, std::vector<DdpTarget>& out) const;

    // The zone shares of a universe (E1.31) or port-address (Art-Net).
    std::span<const DmxTarget> Dmx(Protocol protocol, uint16_t universe) const;
    // Segments of a zone in a protocol (0 when it has no place there).
    std::size_t SegmentCount(std::size_t zone, Protocol protocol) const;
    // Every universe with a zone in it, ascending.
    std::vector<uint16_t> Universes(Protocol protocol) const;
    // Bytes of the DDP pixel space that some zone covers.
    uint64_t DdpLength() const { return ddpEnd_; }

private:
    struct DdpZone {
        std::size_t zone;
        uint64_t start;  // byte offset in the pixel space
        uint64_t bytes;
    };
    using DmxMap = std::unordered_map<uint16_t, std::vector<DmxTarget>>;
    const DmxMap& MapOf(Protocol protocol) const { return protocol == Protocol::kE131 ? e131_ : artnet_; }

    std::vector<std::size_t> zoneBytes_;
    std::vector<DdpZone> ddp_;
    uint64_t ddpEnd_ = 0;
    DmxMap e131_;
    DmxMap artnet_;
    std::vector<std::size_t> e131Segments_;
    std::vector<std::size_t> artnetSegments_;
};

}  // namespace halyx::bridge
