#include "protocol/artnet.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "protocol/wire.h"

namespace halyx::bridge {

namespace {

constexpr std::array<uint8_t, 8> kIdentifier = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// Common header.
constexpr std::size_t kIdentifierOffset = 0;
constexpr std::size_t kOpCodeOffset = 8;
constexpr std::size_t kProtocolVersionOffset = 10;
constexpr std::size_t kVersionedHeaderSize = 12;
static_assert(kIdentifierOffset + kIdentifier.size() == kOpCodeOffset);

// ArtDmx (ArtNzs has the start code where ArtDmx has Physical).
constexpr std::size_t kDmxSequenceOffset = 12;
constexpr std::size_t kDmxPhysicalOffset = 13;
constexpr std::size_t kDmxSubUniOffset = 14;
constexpr std::size_t kDmxNetOffset = 15;
constexpr std::size_t kDmxLengthOffset = 16;
static_assert(kDmxLengthOffset + 2 == kArtDmxHeaderSize);
constexpr uint8_t kNetMask = 0x7F;

// ArtSync: header plus two auxiliary bytes.
constexpr std::size_t kSyncSize = 14;

// ArtPoll: header, flags, diagnostics priority, target port-addresses.
constexpr std::size_t kPollFlagsOffset = 12;
constexpr std::size_t kPollTargetTopOffset = 14;
constexpr std::size_t kPollTargetBottomOffset = 16;

// ArtPollReply.
constexpr std::size_t kReplyIpOffset = 10;
constexpr std::size_t kReplyPortOffset = 14;
constexpr std::size_t kReplyVersionOffset = 16;
constexpr std::size_t kReplyNetSwitchOffset = 18;
constexpr std::size_t kReplySubSwitchOffset = 19;
constexpr std::size_t kReplyOemOffset = 20;
constexpr std::size_t kReplyStatus1Offset = 23;
constexpr std::size_t kReplyEstaOffset = 24;
constexpr std::size_t kReplyShortNameOffset = 26;
constexpr std::size_t kReplyShortNameSize = 18;
constexpr std::size_t kReplyLongNameOffset = 44;
constexpr std::size_t kReplyLongNameSize = 64;
constexpr std::size_t kReplyNodeReportOffset = 108;
constexpr std::size_t kReplyNodeReportSize = 64;
constexpr std::size_t kReplyNumPortsOffset = 172;
constexpr std::size_t kReplyPortTypesOffset = 174;
constexpr std::size_t kReplyGoodInputOffset = 178;
constexpr std::size_t kReplyGoodOutputAOffset = 182;
constexpr std::size_t kReplySwInOffset = 186;
constexpr std::size_t kReplySwOutOffset = 190;
constexpr std::size_t kReplyStyleOffset = 200;
constexpr std::size_t kReplyMacOffset = 201;
constexpr std::size_t kReplyBindIpOffset = 207;
constexpr std::size_t kReplyBindIndexOffset = 211;
constexpr std::size_t kReplyStatus2Offset = 212;
constexpr std::size_t kReplyGoodOutputBOffset = 213;
constexpr std::size_t kReplyFillerOffset = 228;
constexpr std::size_t kReplyFillerSize = 11;
static_assert(kReplyShortNameOffset + kReplyShortNameSize == kReplyLongNameOffset);
static_assert(kReplyLongNameOffset + kReplyLongNameSize == kReplyNodeReportOffset);
static_assert(kReplyNodeReportOffset + kReplyNodeReportSize == kReplyNumPortsOffset);
static_assert(kReplySwOutOffset + 4 + 3 + 3 == kReplyStyleOffset, "priority, macro, remote, spare");
static_assert(kReplyMacOffset + 6 == kReplyBindIpOffset);
static_assert(kReplyFillerOffset + kReplyFillerSize == kArtPollReplySize);

constexpr uint8_t kStatus1IndicatorsNormal = 0xC0;
constexpr uint8_t kStatus1AddressesFromPanel = 0x10;  // set locally, not by ArtAddress
constexpr uint8_t kStatus2PortAddress15Bit = 0x08;
constexpr uint8_t kPortTypeDmxOutput = 0x80;  // outputs Art-Net data as DMX512
constexpr uint8_t kGoodOutputBRdmDisabled = 0x80;
constexpr uint8_t kStyleNode = 0x00;
constexpr std::size_t kMaxBindIndex = 255;

// Operation codes Art-Net 4 defines that the bridge accepts and ignores.
constexpr std::array<uint16_t, 33> kIgnoredOpCodes = {
    0x2100,  // PollReply
    0x2300,  // DiagData
    0x2400,  // Command
    0x2700,  // DataRequest
    0x2800,  // DataReply
    0x6000,  // Address
    0x7000,  // Input
    0x8000,  // TodRequest
    0x8100,  // TodData
    0x8200,  // TodControl
    0x8300,  // Rdm
    0x8400,  // RdmSub
    0x9000,  // Media
    0x9100,  // MediaPatch
    0x9200,  // MediaControl
    0x9300,  // MediaControlReply
    0x9700,  // TimeCode
    0x9800,  // TimeSync
    0x9900,  // Trigger
    0x9A00,  // Directory
    0x9B00,  // DirectoryReply
    0xA010,  // VideoSetup
    0xA020,  // VideoPalette
    0xA040,  // VideoData
    0xF000,  // MacMaster
    0xF100,  // MacSlave
    0xF200,  // FirmwareMaster
    0xF300,  // FirmwareReply
    0xF400,  // FileTnMaster
    0xF500,  // FileFnMaster
    0xF600,  // FileFnReply
    0xF800,  // IpProg
    0xF900,  // IpProgReply
};

void PutText(std::span<uint8_t> out, std::size_t at, std::size_t field, std::string_view text) {
    // The last byte of the field stays 0: texts are NUL-terminated.
    const std::size_t n = std::min(text.size(), field - 1);
    std::copy_n(text.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<uint8_t> BuildReply(const ArtPollReplyInfo& info, std::size_t bindIndex,
                                std::optional<uint16_t> portAddress) {
    std::vector<uint8_t> out(kArtPollReplySize, 0);
    std::copy(kIdentifier.begin(), kIdentifier.end(), out.begin());
    wire::PutLe16(out, kOpCodeOffset, kArtOpPollReply);
    std::copy(info.ip.begin(), info.ip.end(), out.begin() + kReplyIpOffset);
    wire::PutLe16(out, kReplyPortOffset, info.port);
    wire::PutBe16(out, kReplyVersionOffset, info.firmwareVersion);
    wire::PutBe16(out, kReplyOemOffset, info.oem);
    out[kReplyStatus1Offset] = kStatus1IndicatorsNormal | kStatus1AddressesFromPanel;
    wire::PutLe16(out, kReplyEstaOffset, info.estaManufacturer);
    PutText(out, kReplyShortNameOffset, kReplyShortNameSize, info.shortName);
    PutText(out, kReplyLongNameOffset, kReplyLongNameSize, info.longName);
    PutText(out, kReplyNodeReportOffset, kReplyNodeReportSize, info.nodeReport);
    if (portAddress) {
        const uint16_t a = *portAddress;
        out[kReplyNetSwitchOffset] = static_cast<uint8_t>(a >> 8 & kNetMask);
        out[kReplySubSwitchOffset] = static_cast<uint8_t>(a >> 4 & 0x0F);
        wire::PutBe16(out, kReplyNumPortsOffset, 1);
        out[kReplyPortTypesOffset] = kPortTypeDmxOutput;
        out[kReplyGoodInputOffset] = 0;
        out[kReplyGoodOutputAOffset] = 0;
        out[kReplySwInOffset] = 0;
        out[kReplySwOutOffset] = static_cast<uint8_t>(a & 0x0F);
        out[kReplyGoodOutputBOffset] = kGoodOutputBRdmDisabled;
    }
    out[kReplyStyleOffset] = kStyleNode;
    std::copy(info.mac.begin(), info.mac.end(), out.begin() + kReplyMacOffset);
    std::copy(info.ip.begin(), info.ip.end(), out.begin() + kReplyBindIpOffset);
    out[kReplyBindIndexOffset] = static_cast<uint8_t>(bindIndex);
    out[kReplyStatus2Offset] = kStatus2PortAddress15Bit;
    return out;
}

}  // namespace

std::variant<ArtDmx, ArtSync, ArtPoll, ArtIgnored, Refusal> ParseArtNet(std::span<const uint8_t> datagram) {
    const wire::Bytes d = datagram;
    if (d.size() < kOpCodeOffset + 2) return Refusal::kTooShort;
    if (!std::equal(kIdentifier.begin(), kIdentifier.end(), d.begin() + kIdentifierOffset)) {
        return Refusal::kBadIdentifier;
    }
    const uint16_t opcode = wire::Le16(d, kOpCodeOffset);
    if (opcode == kArtOpPollReply) return ArtIgnored{opcode};
    if (d.size() < kVersionedHeaderSize) return Refusal::kTooShort;
    if (wire::Be16(d, kProtocolVersionOffset) < kArtNetProtocolVersion) return Refusal::kBadVersion;

    switch (opcode) {
        case kArtOpDmx: {
            if (d.size() < kArtDmxHeaderSize) return Refusal::kTooShort;
            if (d[kDmxNetOffset] > kNetMask) return Refusal::kBadUniverse;
            const uint16_t length = wire::Be16(d, kDmxLengthOffset);
            if (length < kArtDmxMinLength || length > kArtDmxMaxLength || length % 2 != 0 ||
                length > d.size() - kArtDmxHeaderSize) {
                return Refusal::kBadLength;
            }
            ArtDmx p;
            p.sequence = d[kDmxSequenceOffset];
            p.physical = d[kDmxPhysicalOffset];
            p.portAddress = static_cast<uint16_t>(d[kDmxNetOffset] << 8 | d[kDmxSubUniOffset]);
            p.data = d.subspan(kArtDmxHeaderSize, length);
            return p;
        }
        case kArtOpNzs:
            if (d.size() < kArtDmxHeaderSize) return Refusal::kTooShort;
            return Refusal::kBadStartCode;
        case kArtOpSync:
            if (d.size() < kSyncSize) return Refusal::kTooShort;
            return ArtSync{};
        case kArtOpPoll: {
            // Older controllers send shorter polls; missing fields read as 0.
            const auto byte = [&](std::size_t at) -> uint8_t { return at < d.size() ? d[at] : 0; };
            ArtPoll p;
            p.flags = byte(kPollFlagsOffset);
            p.targeted = (p.flags & kArtPollTargeted) != 0;
            p.targetTop = static_cast<uint16_t>(byte(kPollTargetTopOffset) << 8 | byte(kPollTargetTopOffset + 1));
            p.targetBottom =
                static_cast<uint16_t>(byte(kPollTargetBottomOffset) << 8 | byte(kPollTargetBottomOffset + 1));
            return p;
        }
        default:
            if (std::find(kIgnoredOpCodes.begin(), kIgnoredOpCodes.end(), opcode) != kIgnoredOpCodes.end()) {
                return ArtIgnored{opcode};
            }
            return Refusal::kUnsupported;
    }
}

std::vector<std::vector<uint8_t>> BuildArtPollReplies(const ArtPollReplyInfo& info) {
    std::vector<std::vector<uint8_t>> replies;
    for (const uint16_t address : info.portAddresses) {
        if (address > kArtNetMaxPortAddress) continue;
        if (replies.size() == kMaxBindIndex) break;
        replies.push_back(BuildReply(info, replies.size() + 1, address));
    }
    if (replies.empty()) replies.push_back(BuildReply(info, 1, std::nullopt));
    return replies;
}

}  // namespace halyx::bridge
