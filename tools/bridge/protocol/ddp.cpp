#include "protocol/ddp.h"

#include <algorithm>
#include <array>
#include <limits>

#include "protocol/wire.h"

namespace halyx::bridge {

namespace {

constexpr std::size_t kFlagsOffset = 0;
constexpr std::size_t kSequenceOffset = 1;
constexpr std::size_t kDataTypeOffset = 2;
constexpr std::size_t kDestinationOffset = 3;
constexpr std::size_t kOffsetOffset = 4;
constexpr std::size_t kLengthOffset = 8;
constexpr std::size_t kTimecodeOffset = 10;
static_assert(kLengthOffset + 2 == kDdpHeaderSize);
static_assert(kTimecodeOffset == kDdpHeaderSize);
static_assert(kDdpMaxReplyData <= std::numeric_limits<uint16_t>::max(), "fits the length field");

constexpr uint8_t kDataTypeCustomer = 0x80;
constexpr unsigned kDataTypeColorShift = 3;
constexpr uint8_t kDataTypeColorMask = 0x07;
constexpr uint8_t kDataTypeSizeMask = 0x07;
constexpr std::array<uint8_t, 8> kElementBits = {0, 1, 4, 8, 16, 24, 32, 0};

}  // namespace

std::variant<DdpPacket, Refusal> ParseDdp(std::span<const uint8_t> datagram) {
    if (datagram.size() < kDdpHeaderSize) return Refusal::kTooShort;
    const uint8_t flags = datagram[kFlagsOffset];
    if ((flags & kDdpVersionMask) != kDdpVersion1) return Refusal::kBadVersion;

    DdpPacket p;
    p.timecode = (flags & kDdpFlagTimecode) != 0;
    p.storage = (flags & kDdpFlagStorage) != 0;
    p.reply = (flags & kDdpFlagReply) != 0;
    p.query = !p.reply && (flags & kDdpFlagQuery) != 0;
    p.push = (flags & kDdpFlagPush) != 0;
    p.sequence = datagram[kSequenceOffset] & kDdpSequenceMask;
    p.dataType = datagram[kDataTypeOffset];
    p.destination = datagram[kDestinationOffset];
    p.offset = wire::Be32(datagram, kOffsetOffset);
    p.length = wire::Be16(datagram, kLengthOffset);

    std::size_t header = kDdpHeaderSize;
    if (p.timecode) {
        if (datagram.size() < kDdpHeaderSize + kDdpTimecodeSize) return Refusal::kTooShort;
        p.timecodeValue = wire::Be32(datagram, kTimecodeOffset);
        header += kDdpTimecodeSize;
    }
    const std::span<const uint8_t> rest = datagram.subspan(header);
    if (p.query) {
        // A query's length asks for that many bytes; what follows its header,
        // if anything, is a hint for the answer.
        p.data = rest.first(std::min<std::size_t>(rest.size(), p.length));
        return p;
    }
    if (p.length > rest.size()) return Refusal::kBadLength;
    if (p.offset > std::numeric_limits<uint32_t>::max() - p.length) return Refusal::kBadLength;
    p.data = rest.first(p.length);
    return p;
}

bool IsDdpJsonDestination(uint8_t destination) {
    return destination == kDdpDestinationControl || destination == kDdpDestinationConfig ||
           destination == kDdpDestinationStatus;
}

std::vector<uint8_t> BuildDdpReply(const DdpPacket& query, std::string_view json) {
    if (json.size() > kDdpMaxReplyData) return {};
    std::vector<uint8_t> out(kDdpHeaderSize + json.size());
    out[kFlagsOffset] = kDdpVersion1 | kDdpFlagReply | kDdpFlagPush;
    out[kSequenceOffset] = query.sequence & kDdpSequenceMask;
    out[kDataTypeOffset] = 0;
    out[kDestinationOffset] = query.destination;
    wire::PutBe32(out, kOffsetOffset, 0);
    wire::PutBe16(out, kLengthOffset, static_cast<uint16_t>(json.size()));
    std::copy(json.begin(), json.end(), out.begin() + kDdpHeaderSize);
    return out;
}

DdpDataType DecodeDdpDataType(uint8_t dataType) {
    DdpDataType t;
    t.customerDefined = (dataType & kDataTypeCustomer) != 0;
    const uint8_t color = (dataType >> kDataTypeColorShift) & kDataTypeColorMask;
    t.color = color <= static_cast<uint8_t>(DdpColorType::kGrayscale) ? static_cast<DdpColorType>(color)
                                                                       : DdpColorType::kOther;
    t.bitsPerElement = kElementBits[dataType & kDataTypeSizeMask];
    return t;
}

}  // namespace halyx::bridge
