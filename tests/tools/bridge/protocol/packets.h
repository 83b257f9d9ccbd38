// Well-formed datagrams of the three protocols, laid out byte by byte here
// (not with the parsers' constants), for the tests to parse and to damage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace halyx::bridge::test {

inline void Be16(std::vector<uint8_t>& p, std::size_t at, unsigned v) {
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
}

inline std::vector<uint8_t> Ramp(std::size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// DDP: flags, sequence, type, destination, offset, length, [timecode], data.
inline std::vector<uint8_t> Ddp(uint8_t flags, uint8_t destination, uint32_t offset,
                                const std::vector<uint8_t>& data, uint8_t sequence = 3, uint8_t type = 0x0B) {
    const uint8_t header[] = {flags, sequence, type, destination,
                              static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
                              static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                              static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    // The data set byte by byte: GCC 12 warns falsely (-Warray-bounds) at -O3
    // when data is appended to a short vector, and at -O2 of a copy to its
    // end when there is no data.
    std::vector<uint8_t> p(std::begin(header), std::end(header));
    p.resize(sizeof header + data.size());
    for (std::size_t i = 0; i < data.size(); ++i) p[sizeof header + i] = data[i];
    return p;
}

inline const std::vector<uint8_t> kCidA = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                           0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};

// E1.31 root layer for a packet of `total` bytes with the given root vector.
inline std::vector<uint8_t> E131Root(std::size_t total, uint8_t rootVector, const std::vector<uint8_t>& cid) {
    std::vector<uint8_t> p(total, 0);
    p[1] = 0x10;  // preamble size; post-amble size 0
    const std::string id = "ASC-E1.17";
    std::copy(id.begin(), id.end(), p.begin() + 4);  // then three NULs
    Be16(p, 16, 0x7000 | (total - 16));
    p[21] = rootVector;
    std::copy(cid.begin(), cid.end(), p.begin() + 22);
    Be16(p, 38, 0x7000 | (total - 38));
    return p;
}

struct E131DataSpec {
    uint16_t universe = 1;
    uint8_t priority = 100;
    uint8_t sequence = 0;
    uint8_t options = 0;
    uint16_t syncUniverse = 0;
    std::vector<uint8_t> slots = Ramp(512);
    std::vector<uint8_t> cid = kCidA;
    std::string sourceName = "desk console";
};

inline std::vector<uint8_t> E131Data(const E131DataSpec& s) {
    const std::size_t total = 126 + s.slots.size();
    std::vector<uint8_t> p = E131Root(total, 0x04, s.cid);
    p[43] = 0x02;  // framing vector: data packet
    std::copy(s.sourceName.begin(), s.sourceName.end(), p.begin() + 44);
    p[108] = s.priority;
    Be16(p, 109, s.syncUniverse);
    p[111] = s.sequence;
    p[112] = s.options;
    Be16(p, 113, s.universe);
    Be16(p, 115, 0x7000 | (total - 115));
    p[117] = 0x02;  // DMP set property
    p[118] = 0xa1;
    Be16(p, 119, 0x0000);
    Be16(p, 121, 0x0001);
    Be16(p, 123, s.slots.size() + 1);
    p[125] = 0x00;  // start code
    std::copy(s.slots.begin(), s.slots.end(), p.begin() + 126);
    return p;
}

inline std::vector<uint8_t> E131Sync(uint16_t syncUniverse, uint8_t sequence, const std::vector<uint8_t>& cid = kCidA) {
    std::vector<uint8_t> p = E131Root(49, 0x08, cid);
    p[43] = 0x01;
    p[44] = sequence;
    Be16(p, 45, syncUniverse);
    return p;
}

inline std::vector<uint8_t> E131Discovery(const std::vector<uint16_t>& universes) {
    const std::size_t total = 120 + 2 * universes.size();
    std::vector<uint8_t> p = E131Root(total, 0x08, kCidA);
    p[43] = 0x02;
    const std::string name = "discovering source";
    std::copy(name.begin(), name.end(), p.begin() + 44);
    Be16(p, 112, 0x7000 | (total - 112));
    p[117] = 0x01;
    for (std::size_t i = 0; i < universes.size(); ++i) Be16(p, 120 + 2 * i, universes[i]);
    return p;
}

// Art-Net: "Art-Net\0", op code little-endian, protocol version 14 big-endian.
inline std::vector<uint8_t> ArtHeader(uint16_t opcode, std::size_t total) {
    std::vector<uint8_t> p(total, 0);
    const std::string id = "Art-Net";
    std::copy(id.begin(), id.end(), p.begin());
    p[8] = static_cast<uint8_t>(opcode);
    p[9] = static_cast<uint8_t>(opcode >> 8);
    if (total >= 12) p[11] = 14;
    return p;
}

inline std::vector<uint8_t> ArtDmx(uint16_t portAddress, const std::vector<uint8_t>& data, uint8_t sequence = 7,
                                   uint8_t physical = 1) {
    std::vector<uint8_t> p = ArtHeader(0x5000, 18 + data.size());
    p[12] = sequence;
    p[13] = physical;
    p[14] = static_cast<uint8_t>(portAddress);       // SubUni
    p[15] = static_cast<uint8_t>(portAddress >> 8);  // Net
    Be16(p, 16, data.size());
    std::copy(data.begin(), data.end(), p.begin() + 18);
    return p;
}

}  // namespace halyx::bridge::test
