// Art-Net 4: ArtDmx, ArtSync and ArtPoll are parsed, every other packet of
// the protocol is recognised and ignored, and ArtPollReply is built so that
// consoles discover the node and each of its output ports. Every field is
// checked against the datagram before use; a malformed datagram gives a
// Refusal. Pure functions, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "protocol/refusal.h"

namespace halyx::bridge {

inline constexpr uint16_t kArtNetDefaultPort = 6454;
inline constexpr uint16_t kArtNetProtocolVersion = 14;  // the lowest accepted
inline constexpr uint16_t kArtNetMaxPortAddress = 0x7FFF;
inline constexpr std::size_t kArtDmxMinLength = 2, kArtDmxMaxLength = 512;
inline constexpr std::size_t kArtDmxHeaderSize = 18;
inline constexpr std::size_t kArtPollReplySize = 239;

// Operation codes (little-endian on the wire).
inline constexpr uint16_t kArtOpPoll = 0x2000;
inline constexpr uint16_t kArtOpPollReply = 0x2100;
inline constexpr uint16_t kArtOpDmx = 0x5000;
inline constexpr uint16_t kArtOpNzs = 0x5100;
inline constexpr uint16_t kArtOpSync = 0x5200;

// ArtPoll flags.
inline constexpr uint8_t kArtPollReplyOnChange = 0x02;
inline constexpr uint8_t kArtPollTargeted = 0x20;

struct ArtDmx {
    uint8_t sequence = 0;  // 0 = sequencing not used
    uint8_t physical = 0;
    uint16_t portAddress = 0;  // 15-bit Net:SubNet:Universe
    std::span<const uint8_t> data;  // view into the datagram, 2..512 bytes, even
};

struct ArtSync {};

struct ArtPoll {
    uint8_t flags = 0;
    // Targeted mode: answer only for ports inside [targetBottom, targetTop].
    // Fields missing from a short ArtPoll read as 0.
    bool targeted = false;
    uint16_t targetTop = 0;
    uint16_t targetBottom = 0;
};

// A valid Art-Net packet of an operation the bridge does not act on.
struct ArtIgnored {
    uint16_t opcode = 0;
};

// Parses one datagram. Refusals: kTooShort, kBadIdentifier (no "Art-Net"
// identifier), kBadVersion (protocol version below 14), kBadUniverse (an
// ArtDmx Net field above 0x7F), kBadLength (ArtDmx length odd, outside
// 2..512 or past the end of the datagram), kBadStartCode (ArtNzs: DMX with a
// non-zero start code), kUnsupported (an operation code Art-Net 4 does not
// define). ArtPollReply carries no version field and is ignored unchecked.
std::variant<ArtDmx, ArtSync, ArtPoll, ArtIgnored, Refusal> ParseArtNet(std::span<const uint8_t> datagram);

// Port-address from its parts: Net (7 bits), SubNet and Universe (4 bits each).
constexpr uint16_t ArtPortAddress(uint8_t net, uint8_t subNet, uint8_t universe) {
    return static_cast<uint16_t>((net & 0x7F) << 8 | (subNet & 0x0F) << 4 | (universe & 0x0F));
}

struct ArtPollReplyInfo {
    std::array<uint8_t, 4> ip{};
    uint16_t port = kArtNetDefaultPort;
    std::string shortName;   // up to 17 bytes are sent
    std::string longName;    // up to 63 bytes are sent
    std::string nodeReport;  // up to 63 bytes are sent
    std::array<uint8_t, 6> mac{};
    std::vector<uint16_t> portAddresses;  // output ports; entries above 0x7FFF are left out
    uint16_t firmwareVersion = 0;
    uint16_t oem = 0;
    uint16_t estaManufacturer = 0;
};

// One ArtPollReply per output port, BindIndex 1..n (at most 255), each
// describing a single DMX512 output port. With no ports, one reply without
// ports, so the node itself is still discovered. Each reply is
// kArtPollReplySize bytes.
std::vector<std::vector<uint8_t>> BuildArtPollReplies(const ArtPollReplyInfo& info);

}  // namespace halyx::bridge
