// DDP parsing: each kind of packet, every refusal, the length boundaries,
// and the answer built for a query.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "packets.h"
#include "protocol/ddp.h"

namespace halyx::bridge {
namespace {

using test::Ddp;
using test::Ramp;

std::variant<DdpPacket, Refusal> Parse(const std::vector<uint8_t>& bytes) { return ParseDdp(bytes); }

std::string Outcome(const std::variant<DdpPacket, Refusal>& r) {
    if (const auto* refusal = std::get_if<Refusal>(&r)) return std::string(RefusalName(*refusal));
    return "packet";
}

struct GoodCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool push, query, reply, storage, timecode;
    uint8_t destination;
    uint32_t offset;
    std::vector<uint8_t> data;
    uint16_t length;
};

TEST(Ddp, ParsesEachKindOfPacket) {
    std::vector<uint8_t> withTimecode = Ddp(0x51, 1, 0, Ramp(3));
    const std::vector<uint8_t> timecode = {0x12, 0x34, 0x56, 0x78};
    withTimecode.insert(withTimecode.begin() + 10, timecode.begin(), timecode.end());
    std::vector<uint8_t> padded = Ddp(0x41, 1, 6, Ramp(6));
    padded.push_back(0xEE);
    std::vector<uint8_t> readRequest = Ddp(0x42, 251, 0, {});
    test::Be16(readRequest, 8, 1024);  // asks for 1024 bytes, carries none
    const std::string hint = R"({"mac":"00:11:22:33:44:55"})";
    const std::vector<uint8_t> hintBytes(hint.begin(), hint.end());

    const GoodCase cases[] = {
        {"write and push", Ddp(0x41, 1, 0, Ramp(1440)), true, false, false, false, false, 1, 0, Ramp(1440), 1440},
        {"write without push", Ddp(0x40, 1, 4320, Ramp(3)), false, false, false, false, false, 1, 4320, Ramp(3), 3},
        {"push alone", Ddp(0x41, 255, 0, {}), true, false, false, false, false, 255, 0, {}, 0},
        {"timecode and push", withTimecode, true, false, false, false, true, 1, 0, Ramp(3), 3},
        {"bytes after the data are ignored", padded, true, false, false, false, false, 1, 6, Ramp(6), 6},
        {"status query", Ddp(0x42, 251, 0, {}), false, true, false, false, false, 251, 0, {}, 0},
        {"read request", readRequest, false, true, false, false, false, 251, 0, {}, 1024},
        {"query with hint", Ddp(0x42, 251, 0, hintBytes), false, true, false, false, false, 251, 0, hintBytes,
         static_cast<uint16_t>(hintBytes.size())},
        {"reply (query bit ignored)", Ddp(0x47, 250, 0, Ramp(2)), true, false, true, false, false, 250, 0, Ramp(2), 2},
        {"storage", Ddp(0x49, 1, 0, Ramp(4, 'a')), true, false, false, true, false, 1, 0, Ramp(4, 'a'), 4},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Parse(c.bytes);
        const auto* p = std::get_if<DdpPacket>(&r);
        ASSERT_NE(p, nullptr) << Outcome(r);
        EXPECT_EQ(p->push, c.push);
        EXPECT_EQ(p->query, c.query);
        EXPECT_EQ(p->reply, c.reply);
        EXPECT_EQ(p->storage, c.storage);
        EXPECT_EQ(p->timecode, c.timecode);
        EXPECT_EQ(p->sequence, 3);
        EXPECT_EQ(p->dataType, 0x0B);
        EXPECT_EQ(p->destination, c.destination);
        EXPECT_EQ(p->offset, c.offset);
        EXPECT_EQ(p->length, c.length);
        EXPECT_EQ(std::vector<uint8_t>(p->data.begin(), p->data.end()), c.data);
        if (c.timecode) {
            EXPECT_EQ(p->timecodeValue, 0x12345678u);
        }
    }
}

TEST(Ddp, SequenceKeepsOnlyItsLowNibble) {
    const auto r = Parse(Ddp(0x41, 1, 0, Ramp(3), /*sequence=*/0xF7));
    ASSERT_TRUE(std::holds_alternative<DdpPacket>(r));
    EXPECT_EQ(std::get<DdpPacket>(r).sequence, 7);
}

TEST(Ddp, RefusesMalformedPackets) {
    std::vector<uint8_t> longer = Ddp(0x41, 1, 0, Ramp(6));
    test::Be16(longer, 8, 7);  // one byte more than present
    std::vector<uint8_t> shortTimecode = Ddp(0x51, 1, 0, {});
    shortTimecode.resize(13);
    std::vector<uint8_t> timecodeEatsData = Ddp(0x51, 1, 0, Ramp(4));  // the 4 bytes are the timecode
    const uint32_t top = std::numeric_limits<uint32_t>::max();

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        Refusal expected;
    } cases[] = {
        {"empty", {}, Refusal::kTooShort},
        {"nine bytes", std::vector<uint8_t>(9, 0x41), Refusal::kTooShort},
        {"version 0", Ddp(0x01, 1, 0, Ramp(3)), Refusal::kBadVersion},
        {"version 2", Ddp(0x81, 1, 0, Ramp(3)), Refusal::kBadVersion},
        {"version 3", Ddp(0xC1, 1, 0, Ramp(3)), Refusal::kBadVersion},
        {"length past the end", longer, Refusal::kBadLength},
        {"timecode cut short", shortTimecode, Refusal::kTooShort},
        {"timecode leaves no data", timecodeEatsData, Refusal::kBadLength},
        {"offset plus length past 2^32", Ddp(0x41, 1, top - 2, Ramp(3)), Refusal::kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(Parse(c.bytes)), RefusalName(c.expected));
    }
}

TEST(Ddp, OffsetMayReachTheEndOfTheAddressSpace) {
    const uint32_t top = std::numeric_limits<uint32_t>::max();
    const auto r = Parse(Ddp(0x41, 1, top - 3, Ramp(3)));
    ASSERT_TRUE(std::holds_alternative<DdpPacket>(r)) << Outcome(r);
    EXPECT_EQ(std::get<DdpPacket>(r).offset, top - 3);
}

TEST(Ddp, ReplyAnswersTheQuery) {
    const auto q = Parse(Ddp(0x42, 251, 0, {}, /*sequence=*/9));
    ASSERT_TRUE(std::holds_alternative<DdpPacket>(q));
    const std::string json = R"({"status":{"man":"halyx","mod":"bridge"}})";
    const std::vector<uint8_t> bytes = BuildDdpReply(std::get<DdpPacket>(q), json);
    ASSERT_EQ(bytes.size(), 10 + json.size());
    EXPECT_EQ(bytes[0], 0x45);  // version 1, reply, push
    EXPECT_EQ(bytes[1], 9);
    EXPECT_EQ(bytes[3], 251);

    const auto r = Parse(bytes);
    const auto* p = std::get_if<DdpPacket>(&r);
    ASSERT_NE(p, nullptr) << Outcome(r);
    EXPECT_TRUE(p->reply);
    EXPECT_TRUE(p->push);
    EXPECT_FALSE(p->query);
    EXPECT_EQ(p->offset, 0u);
    EXPECT_EQ(std::string(p->data.begin(), p->data.end()), json);
}

TEST(Ddp, ReplyLengthLimits) {
    DdpPacket query;
    query.query = true;
    query.destination = kDdpDestinationConfig;
    const std::vector<uint8_t> empty = BuildDdpReply(query, "");
    ASSERT_EQ(empty.size(), 10u);
    EXPECT_EQ(empty[8], 0);
    EXPECT_EQ(empty[9], 0);

    const std::string largest(kDdpMaxReplyData, 'x');
    const std::vector<uint8_t> full = BuildDdpReply(query, largest);
    ASSERT_EQ(full.size(), 65507u);
    EXPECT_EQ(full[8] << 8 | full[9], static_cast<int>(kDdpMaxReplyData));
    EXPECT_TRUE(BuildDdpReply(query, largest + "x").empty());
}

TEST(Ddp, JsonDestinations) {
    for (unsigned d = 0; d < 256; ++d) {
        const bool json = d == 246 || d == 250 || d == 251;
        EXPECT_EQ(IsDdpJsonDestination(static_cast<uint8_t>(d)), json) << d;
    }
}

TEST(Ddp, DecodesTheDataType) {
    const struct {
        uint8_t raw;
        bool customer;
        DdpColorType color;
        uint8_t bits;
    } cases[] = {
        {0x00, false, DdpColorType::kUndefined, 0},  {0x0B, false, DdpColorType::kRgb, 8},
        {0x1B, false, DdpColorType::kRgbw, 8},       {0x14, false, DdpColorType::kHsl, 16},
        {0x26, false, DdpColorType::kGrayscale, 32}, {0x39, false, DdpColorType::kOther, 1},
        {0x8B, true, DdpColorType::kRgb, 8},         {0x0F, false, DdpColorType::kRgb, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.raw));
        const DdpDataType t = DecodeDdpDataType(c.raw);
        EXPECT_EQ(t.customerDefined, c.customer);
        EXPECT_EQ(t.color, c.color);
        EXPECT_EQ(t.bitsPerElement, c.bits);
    }
}

}  // namespace
}  // namespace halyx::bridge
