// DDP: pixel data written to a byte offset of the display buffer, flushed
// by the push flag, plus JSON status/config/control queries. Every field is
// checked against the datagram before it is used; a malformed datagram gives
// a Refusal. Pure functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/refusal.h"

namespace halyx::bridge {

inline constexpr uint16_t kDdpDefaultPort = 4048;

// Wire layout: flags, sequence, data type, destination, offset (32 bits,
// big-endian), length (16 bits, big-endian), then a 4-byte timecode when the
// timecode flag is set, then the data.
inline constexpr std::size_t kDdpHeaderSize = 10;
inline constexpr std::size_t kDdpTimecodeSize = 4;
inline constexpr uint8_t kDdpVersionMask = 0xC0;
inline constexpr uint8_t kDdpVersion1 = 0x40;
inline constexpr uint8_t kDdpFlagTimecode = 0x10;
inline constexpr uint8_t kDdpFlagStorage = 0x08;
inline constexpr uint8_t kDdpFlagReply = 0x04;
inline constexpr uint8_t kDdpFlagQuery = 0x02;
inline constexpr uint8_t kDdpFlagPush = 0x01;
inline constexpr uint8_t kDdpSequenceMask = 0x0F;  // 1..15, 0 = not used

// Destinations.
inline constexpr uint8_t kDdpDestinationDisplay = 1;    // the default output
inline constexpr uint8_t kDdpDestinationControl = 246;  // JSON control, read/write
inline constexpr uint8_t kDdpDestinationConfig = 250;   // JSON config, read/write
inline constexpr uint8_t kDdpDestinationStatus = 251;   // JSON status, read only
inline constexpr uint8_t kDdpDestinationDmx = 254;      // DMX transit
inline constexpr uint8_t kDdpDestinationAll = 255;

// Largest JSON answer that fits one UDP datagram after the header.
inline constexpr std::size_t kDdpMaxReplyData = 65507 - kDdpHeaderSize;

struct DdpPacket {
    bool push = false;
    bool query = false;  // a read request (never set together with reply)
    bool reply = false;
    bool storage = false;  // data names a stored item instead of carrying pixels
    bool timecode = false;
    uint8_t sequence = 0;
    uint8_t dataType = 0;  // raw; see DecodeDdpDataType
    uint8_t destination = 0;
    uint32_t offset = 0;  // bytes
    // View into the datagram: the data field of a write or reply; for a query
    // the optional hint text that follows its header.
    std::span<const uint8_t> data;
    uint16_t length = 0;        // the length field; for a query the number of bytes asked for
    uint32_t timecodeValue = 0; // when timecode is set: 16.16 seconds of NTP time
};

// Parses one datagram. Refusals: kTooShort (under 10 bytes, or under 14 with
// the timecode flag), kBadVersion (version bits other than 1), kBadLength
// (a write whose length field exceeds the bytes present, or whose offset plus
// length passes 2^32). Bytes after the declared data are ignored. A packet
// with the reply flag is never a query, whatever its query bit says.
std::variant<DdpPacket, Refusal> ParseDdp(std::span<const uint8_t> datagram);

// True for the destinations answered with JSON (control, config, status).
bool IsDdpJsonDestination(uint8_t destination);

// The answer to a query: reply and push flags, the query's sequence and
// destination, offset 0 and the JSON text as data. An empty text makes the
// "nothing to read" answer (length 0). Returns an empty vector when the text
// does not fit one datagram (more than kDdpMaxReplyData bytes).
std::vector<uint8_t> BuildDdpReply(const DdpPacket& query, std::string_view json);

// The data type byte: C R TTT SSS (customer-defined bit, reserved bit, type,
// size of one pixel element).
enum class DdpColorType : uint8_t { kUndefined = 0, kRgb = 1, kHsl = 2, kRgbw = 3, kGrayscale = 4, kOther = 5 };
struct DdpDataType {
    bool customerDefined = false;
    DdpColorType color = DdpColorType::kUndefined;
    uint8_t bitsPerElement = 0;  // 1, 4, 8, 16, 24 or 32; 0 = undefined
};
DdpDataType DecodeDdpDataType(uint8_t dataType);

}  // namespace halyx::bridge
