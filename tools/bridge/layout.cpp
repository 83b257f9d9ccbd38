#include "layout.h"

#include "protocol/e131.h"

namespace halyx::bridge {
namespace {

std::string ZonePath(std::size_t device, std::size_t zone) {
    return "devices[" + std::to_string(device) + "].zones[" + std::to_string(zone) + "]";
}

uint32_t LastUniverse(const DmxMapping& mapping, uint32_t leds) { return Segments(mapping, leds).back().universe; }

}  // namespace

std::vector<Segment> Segments(const DmxMapping& mapping, uint32_t leds) {
    std::vector<Segment> out;
    uint32_t universe = mapping.universe;
    uint16_t channel = mapping.channel;
    for (uint32_t placed = 0; placed < leds; ++universe, channel = 1) {
        const uint32_t pixels = std::min(PixelsFromChannel(channel), leds - placed);
        out.push_back({universe, channel, placed, pixels});
        placed += pixels;
    }
    return out;
}

std::string LayOut(BridgeConfig& config) {
    uint32_t ddp = 0;
    uint32_t universe = config.firstUniverse;
    uint32_t artnet = config.firstArtNetPort;
    for (std::size_t d = 0; d < config.devices.size(); ++d) {
        for (std::size_t z = 0; z < config.devices[d].zones.size(); ++z) {
            ZoneSpec& zone = config.devices[d].zones[z];
            if (zone.autoLayout) {
                zone.ddpOffset = ddp;
                ddp += zone.leds;
                if (universe <= kE131MaxUniverse) zone.e131 = DmxMapping{static_cast<uint16_t>(universe), 1};
                universe += (zone.leds + kPixelsPerUniverse - 1) / kPixelsPerUniverse;
                if (artnet <= kMaxArtNetPortAddress) zone.artnet = DmxMapping{static_cast<uint16_t>(artnet), 1};
                artnet += (zone.leds + kPixelsPerUniverse - 1) / kPixelsPerUniverse;
                if (!zone.e131 || !zone.artnet) {
                    return ZonePath(d, z) + ": no universe left for zone \"" + zone.name + "\"";
                }
            }
            if (zone.e131 && LastUniverse(*zone.e131, zone.leds) > kE131MaxUniverse) {
                return ZonePath(d, z) + ": zone \"" + zone.name + "\" runs past E1.31 universe " +
                       std::to_string(kE131MaxUniverse);
            }
            if (zone.artnet && LastUniverse(*zone.artnet, zone.leds) > kMaxArtNetPortAddress) {
                return ZonePath(d, z) + ": zone \"" + zone.name + "\" runs past Art-Net port-address " +
                       std::to_string(kMaxArtNetPortAddress);
            }
        }
    }
    return {};
}

}  // namespace halyx::bridge
