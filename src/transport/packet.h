#pragma once

#include <cstddef>
#include <cstdint>

namespace halyx::internal {

// Largest packet (header plus body) and largest body.
inline constexpr std::size_t kMaxPacketSize = 253;
inline constexpr std::size_t kPacketHeaderSize = 4;
inline constexpr std::size_t kMaxBodyLength = kMaxPacketSize - kPacketHeaderSize;  // 249

// 4-byte packet header; on the wire: id (16-bit little-endian), length, reserved.
struct PacketHeader {
    uint16_t id = 0;        // index of the packet within its transmission
    uint8_t length = 0;     // body bytes that follow, 0..249
    uint8_t reserved = 0;   // sent as 0, ignored on receipt
};

// A packet: header and a fixed body of which the first header.length bytes count.
template <typename THeader>
struct TPacket {
    THeader header{};
    uint8_t body[kMaxBodyLength]{};
};

using Packet = TPacket<PacketHeader>;

}  // namespace halyx::internal
