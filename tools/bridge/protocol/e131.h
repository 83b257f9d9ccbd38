// E1.31 (streaming DMX over ACN): data, synchronisation and universe
// discovery packets. The three layers' flags-and-length fields, vectors and
// fixed fields are checked against the datagram before anything is read from
// it; a malformed datagram gives a Refusal. Pure functions, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "protocol/refusal.h"

namespace halyx::bridge {

inline constexpr uint16_t kE131DefaultPort = 5568;
inline constexpr uint16_t kE131MinUniverse = 1, kE131MaxUniverse = 63999;
inline constexpr uint8_t kE131MaxPriority = 200;
inline constexpr uint8_t kE131DefaultPriority = 100;
inline constexpr std::size_t kE131MaxSlots = 512;
// A data packet is 126 bytes of headers and start code plus up to 512 slots;
// a synchronisation packet is always 49 bytes; a discovery packet 120 bytes
// plus two per listed universe.
inline constexpr std::size_t kE131DataHeaderSize = 126;
inline constexpr std::size_t kE131MaxDataPacketSize = kE131DataHeaderSize + kE131MaxSlots;
inline constexpr std::size_t kE131SyncPacketSize = 49;
inline constexpr std::size_t kE131DiscoveryHeaderSize = 120;
inline constexpr std::size_t kE131MaxDiscoveryUniverses = 512;

using Cid = std::array<uint8_t, 16>;

struct E131Data {
    Cid cid{};
    std::string sourceName;  // up to the first NUL of its 64-byte field
    uint8_t priority = kE131DefaultPriority;
    uint16_t syncUniverse = 0;  // 0 = not synchronised
    uint8_t sequence = 0;
    bool preview = false;
    bool streamTerminated = false;
    bool forceSync = false;
    uint16_t universe = 0;
    std::span<const uint8_t> channels;  // slots after the start code, 0..512; view into the datagram
};

struct E131Sync {
    Cid cid{};
    uint8_t sequence = 0;
    uint16_t syncUniverse = 0;
};

// A valid universe discovery packet: accepted and otherwise ignored.
struct E131Discovery {};

// Parses one datagram. Refusals: kTooShort, kBadIdentifier (preamble,
// post-amble or ACN packet identifier), kBadLength (a layer's flags are not
// 0x7 or its length disagrees with the datagram, property count, more than
// 512 slots), kBadVector (a layer's vector, or the DMP address type, first
// address or increment), kBadUniverse (universe outside 1..63999,
// synchronisation address outside 0..63999, or 0 in a synchronisation
// packet), kBadPriority (above 200), kBadStartCode (non-zero start code).
std::variant<E131Data, E131Sync, E131Discovery, Refusal> ParseE131(std::span<const uint8_t> datagram);

// Multicast group of a universe: 239.255.hi.lo.
std::array<uint8_t, 4> E131MulticastGroup(uint16_t universe);

}  // namespace halyx::bridge
