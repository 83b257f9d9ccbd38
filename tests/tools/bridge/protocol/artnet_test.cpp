// Art-Net parsing (ArtDmx, ArtSync, ArtPoll, ignored and unknown operations,
// every refusal and the DMX length boundaries) and the per-port
// ArtPollReply builder.
#include <gtest/gtest.h>

#include <string>

#include "packets.h"
#include "protocol/artnet.h"

namespace halyx::bridge {
namespace {

using test::ArtDmx;
using test::ArtHeader;
using test::Ramp;
using Result = std::variant<bridge::ArtDmx, ArtSync, ArtPoll, ArtIgnored, Refusal>;

Result Parse(const std::vector<uint8_t>& bytes) { return ParseArtNet(bytes); }

std::string Outcome(const Result& r) {
    if (const auto* refusal = std::get_if<Refusal>(&r)) return std::string(RefusalName(*refusal));
    if (std::holds_alternative<bridge::ArtDmx>(r)) return "dmx";
    if (std::holds_alternative<ArtSync>(r)) return "sync";
    if (std::holds_alternative<ArtPoll>(r)) return "poll";
    return "ignored " + std::to_string(std::get<ArtIgnored>(r).opcode);
}

TEST(ArtNet, ParsesArtDmxAtItsLengthBoundaries) {
    const struct {
        const char* name;
        uint16_t portAddress;
        std::size_t length;
        std::size_t trailing;
    } cases[] = {
        {"two channels, port-address 0", 0x0000, 2, 0},
        {"a full universe, highest port-address", 0x7FFF, 512, 0},
        {"Net 1, SubNet 2, Universe 3", 0x0123, 510, 0},
        {"bytes after the data are ignored", 0x0010, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = ArtDmx(c.portAddress, Ramp(c.length), 9, 2);
        bytes.resize(bytes.size() + c.trailing, 0xEE);
        const Result r = Parse(bytes);
        const auto* p = std::get_if<bridge::ArtDmx>(&r);
        ASSERT_NE(p, nullptr) << Outcome(r);
        EXPECT_EQ(p->portAddress, c.portAddress);
        EXPECT_EQ(p->sequence, 9);
        EXPECT_EQ(p->physical, 2);
        EXPECT_EQ(std::vector<uint8_t>(p->data.begin(), p->data.end()), Ramp(c.length));
        EXPECT_EQ(p->data.data(), bytes.data() + 18);
    }
}

TEST(ArtNet, ParsesSyncPollAndIgnoredOperations) {
    std::vector<uint8_t> targeted = ArtHeader(0x2000, 22);
    targeted[12] = 0x20 | 0x02;
    test::Be16(targeted, 14, 0x0200);  // top
    test::Be16(targeted, 16, 0x0100);  // bottom
    std::vector<uint8_t> pollWithFlags = ArtHeader(0x2000, 14);
    pollWithFlags[12] = 0x02;
    std::vector<uint8_t> oldPollReply = ArtHeader(0x2100, 207);
    oldPollReply[10] = 10;  // the IP address where other packets have the version
    oldPollReply[11] = 0;

    EXPECT_EQ(Outcome(Parse(ArtHeader(0x5200, 14))), "sync");
    EXPECT_EQ(Outcome(Parse(ArtHeader(0x6000, 107))), "ignored " + std::to_string(0x6000));
    EXPECT_EQ(Outcome(Parse(ArtHeader(0x9700, 19))), "ignored " + std::to_string(0x9700));
    EXPECT_EQ(Outcome(Parse(oldPollReply)), "ignored " + std::to_string(0x2100));

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t flags;
        bool targeted;
        uint16_t top, bottom;
    } polls[] = {
        {"shortest poll", ArtHeader(0x2000, 12), 0, false, 0, 0},
        {"poll with flags", pollWithFlags, 0x02, false, 0, 0},
        {"targeted poll", targeted, 0x22, true, 0x0200, 0x0100},
    };
    for (const auto& c : polls) {
        SCOPED_TRACE(c.name);
        const Result r = Parse(c.bytes);
        const auto* p = std::get_if<ArtPoll>(&r);
        ASSERT_NE(p, nullptr) << Outcome(r);
        EXPECT_EQ(p->flags, c.flags);
        EXPECT_EQ(p->targeted, c.targeted);
        EXPECT_EQ(p->targetTop, c.top);
        EXPECT_EQ(p->targetBottom, c.bottom);
    }
}

TEST(ArtNet, RefusesMalformedPackets) {
    std::vector<uint8_t> badId = ArtDmx(1, Ramp(2));
    badId[7] = '!';
    std::vector<uint8_t> oldVersion = ArtDmx(1, Ramp(2));
    oldVersion[11] = 13;
    std::vector<uint8_t> netHighBit = ArtDmx(1, Ramp(2));
    netHighBit[15] = 0x80;
    const auto withLength = [](unsigned length, std::size_t present) {
        std::vector<uint8_t> p = ArtDmx(1, Ramp(present));
        test::Be16(p, 16, length);
        return p;
    };
    const std::vector<uint8_t> noOpCode = ArtHeader(0x5000, 12);
    std::vector<uint8_t> nzs = ArtDmx(1, Ramp(4));
    nzs[8] = 0x00;
    nzs[9] = 0x51;

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        Refusal expected;
    } cases[] = {
        {"empty", {}, Refusal::kTooShort},
        {"no op code", std::vector<uint8_t>(noOpCode.begin(), noOpCode.begin() + 9), Refusal::kTooShort},
        {"no version", ArtHeader(0x5000, 11), Refusal::kTooShort},
        {"identifier", badId, Refusal::kBadIdentifier},
        {"version 13", oldVersion, Refusal::kBadVersion},
        {"ArtDmx without its length", ArtHeader(0x5000, 17), Refusal::kTooShort},
        {"Net above 0x7F", netHighBit, Refusal::kBadUniverse},
        {"length 0", withLength(0, 0), Refusal::kBadLength},
        {"length 1", withLength(1, 2), Refusal::kBadLength},
        {"odd length", withLength(3, 4), Refusal::kBadLength},
        {"length 514", withLength(514, 514), Refusal::kBadLength},
        {"length past the datagram", withLength(6, 4), Refusal::kBadLength},
        {"ArtNzs", nzs, Refusal::kBadStartCode},
        {"ArtSync cut short", ArtHeader(0x5200, 13), Refusal::kTooShort},
        {"unknown op code", ArtHeader(0x1234, 40), Refusal::kUnsupported},
        {"op code read big-endian", ArtHeader(0x0050, 40), Refusal::kUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(Parse(c.bytes)), RefusalName(c.expected));
    }
}

TEST(ArtNet, PortAddressFromItsParts) {
    EXPECT_EQ(ArtPortAddress(0, 0, 0), 0);
    EXPECT_EQ(ArtPortAddress(1, 2, 3), 0x0123);
    EXPECT_EQ(ArtPortAddress(0x7F, 0xF, 0xF), 0x7FFF);
}

ArtPollReplyInfo Info() {
    ArtPollReplyInfo info;
    info.ip = {192, 0, 2, 7};
    info.shortName = "halyx bridge with a long short name";
    info.longName = std::string(80, 'L');
    info.nodeReport = "#0001 [0001] ok";
    info.mac = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    info.firmwareVersion = 0x0402;
    return info;
}

std::string Text(const std::vector<uint8_t>& r, std::size_t at, std::size_t size) {
    const auto begin = r.begin() + static_cast<std::ptrdiff_t>(at);
    return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(size), 0));
}

TEST(ArtPollReply, OneReplyPerOutputPort) {
    ArtPollReplyInfo info = Info();
    info.portAddresses = {0x0001, 0x0123, 0x8000, 0x7FFF};  // 0x8000 is no port-address
    const auto replies = BuildArtPollReplies(info);
    ASSERT_EQ(replies.size(), 3u);
    const uint16_t expected[] = {0x0001, 0x0123, 0x7FFF};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& r = replies[i];
        ASSERT_EQ(r.size(), 239u);
        EXPECT_EQ(Outcome(Parse(r)), "ignored " + std::to_string(0x2100));
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 10, r.begin() + 14), (std::vector<uint8_t>{192, 0, 2, 7}));
        EXPECT_EQ(r[14], 0x36);  // port 6454, low byte first
        EXPECT_EQ(r[15], 0x19);
        EXPECT_EQ(r[16], 0x04);
        EXPECT_EQ(r[17], 0x02);
        const uint16_t port = static_cast<uint16_t>((r[18] & 0x7F) << 8 | (r[19] & 0x0F) << 4 | (r[190] & 0x0F));
        EXPECT_EQ(port, expected[i]);
        EXPECT_EQ(r[172] << 8 | r[173], 1);  // one port
        EXPECT_EQ(r[174], 0x80);             // DMX512 output
        EXPECT_EQ(r[175], 0);
        EXPECT_EQ(Text(r, 26, 18), "halyx bridge with");  // 17 bytes and the NUL
        EXPECT_EQ(Text(r, 44, 64), std::string(63, 'L'));
        EXPECT_EQ(Text(r, 108, 64), "#0001 [0001] ok");
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 201, r.begin() + 207),
                  (std::vector<uint8_t>{2, 0, 0, 0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 207, r.begin() + 211), (std::vector<uint8_t>{192, 0, 2, 7}));
        EXPECT_EQ(r[211], i + 1);  // BindIndex
        EXPECT_NE(r[212] & 0x08, 0);  // 15-bit port-addresses
    }
}

TEST(ArtPollReply, WithoutPortsTheNodeIsStillAnnounced) {
    const auto replies = BuildArtPollReplies(Info());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0][172] << 8 | replies[0][173], 0);
    EXPECT_EQ(replies[0][174], 0);
    EXPECT_EQ(replies[0][211], 1);
}

TEST(ArtPollReply, BindIndexStopsAt255) {
    ArtPollReplyInfo info = Info();
    for (uint16_t a = 0; a < 300; ++a) info.portAddresses.push_back(a);
    const auto replies = BuildArtPollReplies(info);
    ASSERT_EQ(replies.size(), 255u);
    EXPECT_EQ(replies.back()[211], 255);
}

}  // namespace
}  // namespace halyx::bridge
