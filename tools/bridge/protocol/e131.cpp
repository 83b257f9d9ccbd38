#include "protocol/e131.h"

#include <algorithm>

#include "protocol/wire.h"

namespace halyx::bridge {

namespace {

// Root layer.
constexpr std::size_t kPreambleSizeOffset = 0;
constexpr std::size_t kPostambleSizeOffset = 2;
constexpr std::size_t kAcnIdentifierOffset = 4;
constexpr std::size_t kRootFlagsLengthOffset = 16;
constexpr std::size_t kRootVectorOffset = 18;
constexpr std::size_t kCidOffset = 22;
// Framing layer, common to the three packet kinds.
constexpr std::size_t kFramingFlagsLengthOffset = 38;
constexpr std::size_t kFramingVectorOffset = 40;
constexpr std::size_t kCommonHeaderSize = 44;
// Data packet framing layer.
constexpr std::size_t kSourceNameOffset = 44;
constexpr std::size_t kSourceNameSize = 64;
constexpr std::size_t kPriorityOffset = 108;
constexpr std::size_t kSyncAddressOffset = 109;
constexpr std::size_t kSequenceOffset = 111;
constexpr std::size_t kOptionsOffset = 112;
constexpr std::size_t kUniverseOffset = 113;
// Data packet DMP layer.
constexpr std::size_t kDmpFlagsLengthOffset = 115;
constexpr std::size_t kDmpVectorOffset = 117;
constexpr std::size_t kDmpAddressTypeOffset = 118;
constexpr std::size_t kFirstPropertyOffset = 119;
constexpr std::size_t kAddressIncrementOffset = 121;
constexpr std::size_t kPropertyCountOffset = 123;
constexpr std::size_t kStartCodeOffset = 125;
constexpr std::size_t kSlotsOffset = 126;
// Synchronisation packet framing layer.
constexpr std::size_t kSyncSequenceOffset = 44;
constexpr std::size_t kSyncUniverseOffset = 45;
// Universe discovery layer.
constexpr std::size_t kDiscoveryLayerOffset = 112;
constexpr std::size_t kDiscoveryVectorOffset = 114;
constexpr std::size_t kDiscoveryListOffset = 120;

static_assert(kCidOffset + 16 == kFramingFlagsLengthOffset);
static_assert(kSourceNameOffset + kSourceNameSize == kPriorityOffset);
static_assert(kUniverseOffset + 2 == kDmpFlagsLengthOffset);
static_assert(kPropertyCountOffset + 2 == kStartCodeOffset);
static_assert(kSlotsOffset == kE131DataHeaderSize);
static_assert(kE131MaxDataPacketSize == 638);
static_assert(kSyncUniverseOffset + 2 + 2 == kE131SyncPacketSize, "two reserved bytes end it");
static_assert(kDiscoveryListOffset == kE131DiscoveryHeaderSize);

constexpr uint16_t kPreambleSize = 0x0010;
constexpr uint16_t kPostambleSize = 0x0000;
constexpr std::array<uint8_t, 12> kAcnIdentifier = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31,
                                                     0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};
static_assert(kAcnIdentifierOffset + kAcnIdentifier.size() == kRootFlagsLengthOffset);

constexpr uint16_t kFlagsMask = 0xF000;
constexpr uint16_t kFlags = 0x7000;
constexpr uint16_t kLengthMask = 0x0FFF;

constexpr uint32_t kVectorRootData = 0x00000004;
constexpr uint32_t kVectorRootExtended = 0x00000008;
constexpr uint32_t kVectorDataPacket = 0x00000002;
constexpr uint32_t kVectorExtendedSync = 0x00000001;
constexpr uint32_t kVectorExtendedDiscovery = 0x00000002;
constexpr uint32_t kVectorDiscoveryList = 0x00000001;
constexpr uint8_t kVectorDmpSetProperty = 0x02;
constexpr uint8_t kDmpAddressType = 0xa1;
constexpr uint16_t kFirstPropertyAddress = 0x0000;
constexpr uint16_t kAddressIncrement = 0x0001;

constexpr uint8_t kOptionPreview = 0x80;
constexpr uint8_t kOptionStreamTerminated = 0x40;
constexpr uint8_t kOptionForceSync = 0x20;

constexpr uint8_t kNullStartCode = 0x00;

// A PDU's flags-and-length: flags 0x7 and a length that reaches exactly to
// the end of the datagram.
bool PduFits(wire::Bytes d, std::size_t at) {
    const uint16_t v = wire::Be16(d, at);
    return (v & kFlagsMask) == kFlags && (v & kLengthMask) == d.size() - at;
}

bool ValidUniverse(uint16_t u) { return u >= kE131MinUniverse && u <= kE131MaxUniverse; }

Cid ReadCid(wire::Bytes d) {
    Cid cid;
    std::copy_n(d.begin() + kCidOffset, cid.size(), cid.begin());
    return cid;
}

std::variant<E131Data, E131Sync, E131Discovery, Refusal> ParseData(wire::Bytes d) {
    if (wire::Be32(d, kFramingVectorOffset) != kVectorDataPacket) return Refusal::kBadVector;
    if (d.size() < kE131DataHeaderSize) return Refusal::kTooShort;
    if (d.size() > kE131MaxDataPacketSize) return Refusal::kBadLength;
    if (!PduFits(d, kDmpFlagsLengthOffset)) return Refusal::kBadLength;
    if (d[kDmpVectorOffset] != kVectorDmpSetProperty || d[kDmpAddressTypeOffset] != kDmpAddressType ||
        wire::Be16(d, kFirstPropertyOffset) != kFirstPropertyAddress ||
        wire::Be16(d, kAddressIncrementOffset) != kAddressIncrement) {
        return Refusal::kBadVector;
    }
    // The property count covers the start code and every slot after it.
    if (wire::Be16(d, kPropertyCountOffset) != d.size() - kStartCodeOffset) return Refusal::kBadLength;

    E131Data p;
    p.priority = d[kPriorityOffset];
    if (p.priority > kE131MaxPriority) return Refusal::kBadPriority;
    p.universe = wire::Be16(d, kUniverseOffset);
    p.syncUniverse = wire::Be16(d, kSyncAddressOffset);
    if (!ValidUniverse(p.universe)) return Refusal::kBadUniverse;
    if (p.syncUniverse != 0 && !ValidUniverse(p.syncUniverse)) return Refusal::kBadUniverse;
    if (d[kStartCodeOffset] != kNullStartCode) return Refusal::kBadStartCode;

    p.cid = ReadCid(d);
    const auto name = d.subspan(kSourceNameOffset, kSourceNameSize);
    const auto end = std::find(name.begin(), name.end(), uint8_t{0});
    p.sourceName.assign(name.begin(), end);
    p.sequence = d[kSequenceOffset];
    const uint8_t options = d[kOptionsOffset];
    p.preview = (options & kOptionPreview) != 0;
    p.streamTerminated = (options & kOptionStreamTerminated) != 0;
    p.forceSync = (options & kOptionForceSync) != 0;
    p.channels = d.subspan(kSlotsOffset);
    return p;
}

std::variant<E131Data, E131Sync, E131Discovery, Refusal> ParseExtended(wire::Bytes d) {
    const uint32_t vector = wire::Be32(d, kFramingVectorOffset);
    if (vector == kVectorExtendedSync) {
        if (d.size() < kE131SyncPacketSize) return Refusal::kTooShort;
        if (d.size() > kE131SyncPacketSize) return Refusal::kBadLength;
        E131Sync s;
        s.cid = ReadCid(d);
        s.sequence = d[kSyncSequenceOffset];
        s.syncUniverse = wire::Be16(d, kSyncUniverseOffset);
        if (!ValidUniverse(s.syncUniverse)) return Refusal::kBadUniverse;
        return s;
    }
    if (vector == kVectorExtendedDiscovery) {
        if (d.size() < kE131DiscoveryHeaderSize) return Refusal::kTooShort;
        const std::size_t list = d.size() - kDiscoveryListOffset;
        if (list % 2 != 0 || list / 2 > kE131MaxDiscoveryUniverses) return Refusal::kBadLength;
        if (!PduFits(d, kDiscoveryLayerOffset)) return Refusal::kBadLength;
        if (wire::Be32(d, kDiscoveryVectorOffset) != kVectorDiscoveryList) return Refusal::kBadVector;
        return E131Discovery{};
    }
    return Refusal::kBadVector;
}

}  // namespace

std::variant<E131Data, E131Sync, E131Discovery, Refusal> ParseE131(std::span<const uint8_t> datagram) {
    const wire::Bytes d = datagram;
    if (d.size() < kRootFlagsLengthOffset) return Refusal::kTooShort;
    if (wire::Be16(d, kPreambleSizeOffset) != kPreambleSize ||
        wire::Be16(d, kPostambleSizeOffset) != kPostambleSize ||
        !std::equal(kAcnIdentifier.begin(), kAcnIdentifier.end(), d.begin() + kAcnIdentifierOffset)) {
        return Refusal::kBadIdentifier;
    }
    if (d.size() < kCommonHeaderSize) return Refusal::kTooShort;
    // Both flags-and-length fields fit in 12 bits, so a datagram longer than
    // 4095 bytes after the preamble cannot be one packet.
    if (!PduFits(d, kRootFlagsLengthOffset) || !PduFits(d, kFramingFlagsLengthOffset)) {
        return Refusal::kBadLength;
    }
    switch (wire::Be32(d, kRootVectorOffset)) {
        case kVectorRootData:
            return ParseData(d);
        case kVectorRootExtended:
            return ParseExtended(d);
        default:
            return Refusal::kBadVector;
    }
}

std::array<uint8_t, 4> E131MulticastGroup(uint16_t universe) {
    return {239, 255, static_cast<uint8_t>(universe >> 8), static_cast<uint8_t>(universe)};
}

}  // namespace halyx::bridge
