// Where a zone's pixels sit in the DMX-style protocols, and the automatic
// layout of zones given without a place: DDP offsets one after the other in
// one pixel space, each zone starting a new E1.31 universe and a new Art-Net
// port-address and spanning as many as it needs, whole pixels per universe
// (170 RGB pixels from channel 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_config.h"

namespace halyx::bridge {

// Whole pixels in one universe from `channel` (1-based) on.
constexpr uint32_t PixelsFromChannel(uint16_t channel) {
    return channel == 0 || channel > kDmxChannels ? 0 : (kDmxChannels - (channel - 1u)) / kBytesPerPixel;
}
inline constexpr uint32_t kPixelsPerUniverse = PixelsFromChannel(1);
static_assert(kPixelsPerUniverse == 170);

// One universe's share of a zone.
struct Segment {
    uint32_t universe = 0;    // may exceed the protocol's range: see LayOut
    uint16_t channel = 1;     // of the zone's first pixel in this universe
    uint32_t firstPixel = 0;  // in the zone
    uint32_t pixels = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The universes a zone of `leds` pixels placed at `mapping` covers, in order.
std::vector<Segment> Segments(const DmxMapping& mapping, uint32_t leds);

// Places every zone marked autoLayout, in the order of the devices and their
// zones, counting from config.firstUniverse and config.firstArtNetPort, and
// checks that every zone fits its protocol's universe range. Empty on
// success, else one line naming the zone and the reason.
std::string LayOut(BridgeConfig& config);

}  // namespace halyx::bridge
