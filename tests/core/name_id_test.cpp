#include "halyx/name_id.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace halyx {
namespace {

std::string Hex(const Md5Digest& digest) {
    std::string out;
    char buf[3];
    for (uint8_t byte : digest) {
        std::snprintf(buf, sizeof buf, "%02x", byte);
        out += buf;
    }
    return out;
}

struct DigestCase {
    std::string text;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, RfcTestSuite) {
    for (const auto& c : kRfcSuite) {
        EXPECT_EQ(Hex(Md5(c.text)), c.hex) << '"' << c.text << '"';
    }
}

// Lengths around the padding boundaries (55/56 bytes spill the length into a
// second block, 64 fills one exactly) and bytes that are negative as char.
TEST(Md5, PaddingBoundariesAndHighBytes) {
    const struct {
        std::size_t repeat;
        const char* hex;
    } lengths[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
        {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto& c : lengths) {
        EXPECT_EQ(Hex(Md5(std::string(c.repeat, 'a'))), c.hex) << c.repeat << " x 'a'";
    }
    EXPECT_EQ(Hex(Md5(std::string_view("\x00\xff\x80z", 4))), "4c388b36aa3bec3a717b875a60c31492");
}

// Fixed names fold to constants at compile time.
static_assert(Md5("abc")[0] == 0x90 && Md5("abc")[15] == 0x72);
static_assert(NameId("abc") == 0x7f72);
constexpr uint16_t kDeskId = NameId("desk");
static_assert(kDeskId == 0xd473);

TEST(NameId, IsLastTwoDigestBytesHighByteFirst) {
    // "abc": digest ... 28 e1 7f 72, so byte 14 = 0x7f, byte 15 = 0x72.
    EXPECT_EQ(NameId("abc"), 0x7f72);
    for (const auto& c : kRfcSuite) {
        const Md5Digest d = Md5(c.text);
        EXPECT_EQ(NameId(c.text), d[14] * 256 + d[15]) << c.text;
    }
}

TEST(NameId, WireBytesAreLittleEndianDigestByte15First) {
    const auto bytes = NameIdBytes("abc");
    EXPECT_EQ(bytes[0], 0x72);
    EXPECT_EQ(bytes[1], 0x7f);

    // Same layout a little-endian uint16_t store would produce.
    const uint16_t id = NameId("desk");
    const auto desk = NameIdBytes("desk");
    EXPECT_EQ(desk[0] | (desk[1] << 8), id);
}

TEST(NameId, RuntimeMatchesCompileTime) {
    std::string runtime = "de";
    runtime += "sk";
    EXPECT_EQ(NameId(runtime), kDeskId);
}

}  // namespace
}  // namespace halyx
