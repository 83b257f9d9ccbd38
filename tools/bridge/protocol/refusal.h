// Why a received datagram was dropped. The daemon counts refusals per
// protocol and cause; RefusalName gives the text used in its logs and status.
#pragma once

#include <cstdint>
#include <string_view>

namespace halyx::bridge {

enum class Refusal : uint8_t {
    kTooShort,        // shorter than the fixed part of its packet kind
    kBadIdentifier,   // not a packet of the protocol the port speaks
    kBadVersion,      // protocol version the parser does not understand
    kBadVector,       // a layer's vector or another fixed format field is wrong
    kBadLength,       // a length field disagrees with the datagram or its range
    kBadUniverse,     // universe, synchronisation address or port-address out of range
    kBadStartCode,    // DMX data with a non-zero start code (not pixel data)
    kUnsupported,     // well-formed, but a kind of packet the bridge does not handle
    kOutOfSequence,   // older than the last packet of the same source
    kLowerPriority,   // a source of higher priority owns the universe
    kPreview,         // marked as preview data, not for live output
    kForeignNetwork,  // sender outside the configured source networks
    kBadPriority,     // E1.31 priority above 200
    kCount
};

// snake_case name of a refusal ("too_short", "foreign_network", ...);
// "unknown" for values outside the enumeration.
std::string_view RefusalName(Refusal refusal);

}  // namespace halyx::bridge
