#include "router.h"

#include <algorithm>

namespace halyx::bridge {

Router::Router(const std::vector<ZoneSpec>& zones)
    : e131Segments_(zones.size(), 0), artnetSegments_(zones.size(), 0) {
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const ZoneSpec& zone = zones[z];
        zoneBytes_.push_back(std::size_t{zone.leds} * kBytesPerPixel);
        if (zone.ddpOffset) {
            ddp_.push_back({z, uint64_t{*zone.ddpOffset} * kBytesPerPixel, uint64_t{zone.leds} * kBytesPerPixel});
            ddpEnd_ = std::max(ddpEnd_, ddp_.back().start + ddp_.back().bytes);
        }
        const auto place = [&](const std::optional<DmxMapping>& mapping, DmxMap& map, std::size_t& count) {
            if (!mapping) return;
            const std::vector<Segment> segments = Segments(*mapping, zone.leds);
            count = segments.size();
            for (std::size_t i = 0; i < segments.size(); ++i) {
                // LayOut has checked that every universe fits 16 bits.
                map[static_cast<uint16_t>(segments[i].universe)].push_back(
                    {z, segments[i], i, i + 1 == segments.size()});
            }
        };
        place(zone.e131, e131_, e131Segments_[z]);
        place(zone.artnet, artnet_, artnetSegments_[z]);
    }
}

void Router::Ddp(uint64_t offset, std::size_t length, std::vector<DdpTarget>& out) const {
    out.clear();
    const uint64_t end = offset + length;
    for (const DdpZone& zone : ddp_) {
        const uint64_t from = std::max(offset, zone.start);
        const uint64_t to = std::min(end, zone.start + zone.bytes);
        if (from >= to) continue;
        out.push_back({zone.zone, static_cast<std::size_t>(from - zone.start), static_cast<std::size_t>(from - offset),
                       static_cast<std::size_t>(to - from)});
    }
}

std::span<const DmxTarget> Router::Dmx(Protocol protocol, uint16_t universe) const {
    const DmxMap& map = MapOf(protocol);
    const auto it = map.find(universe);
    if (it == map.end()) return {};
    return it->second;
}

std::size_t Router::SegmentCount(std::size_t zone, Protocol protocol) const {
    if (protocol == Protocol::kE131) return e131Segments_[zone];
    if (protocol == Protocol::kArtNet) return artnetSegments_[zone];
    return 0;
}

std::vector<uint16_t> Router::Universes(Protocol protocol) const {
    std::vector<uint16_t> out;
    for (const auto& [universe, targets] : MapOf(protocol)) out.push_back(universe);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace halyx::bridge
