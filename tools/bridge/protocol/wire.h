// Byte-order helpers for the protocol parsers and builders. Callers check
// the datagram's size against the field's offset before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace halyx::bridge::wire {

using Bytes = std::span<const uint8_t>;

inline uint16_t Be16(Bytes b, std::size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

inline uint32_t Be32(Bytes b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

inline uint16_t Le16(Bytes b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline void PutBe16(std::span<uint8_t> b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void PutBe32(std::span<uint8_t> b, std::size_t at, uint32_t v) {
    PutBe16(b, at, static_cast<uint16_t>(v >> 16));
    PutBe16(b, at + 2, static_cast<uint16_t>(v));
}

inline void PutLe16(std::span<uint8_t> b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace halyx::bridge::wire
