// 16-bit identifiers that zones, groups, animations, sequences and modules
// travel under: the last two bytes of the MD5 digest of the name text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "halyx/md5.hpp"

namespace halyx {

// Identifier of a name: digest byte 14 x 256 + digest byte 15.
constexpr uint16_t NameId(std::string_view name) {
    const Md5Digest digest = Md5(name);
    return static_cast<uint16_t>((digest[14] << 8) | digest[15]);
}

// The identifier as it appears on the wire: little-endian, so digest byte 15
// comes first, then digest byte 14.
constexpr std::array<uint8_t, 2> NameIdBytes(std::string_view name) {
    const uint16_t id = NameId(name);
    return {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
}

}  // namespace halyx
