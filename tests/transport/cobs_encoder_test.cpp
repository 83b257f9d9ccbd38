/*
 * Checks the COBS encoder against hand-written vectors, its worst-case size formula, how decoding
 * handles truncated or zero code bytes, and random round trips. The Encode and Decode helpers
 * write into buffers padded with 0xEE and trim to the returned length, so the checks compare exact
 * output. Seq builds runs of non-zero bytes for reaching the 254-byte block limit.
 */
#include "transport/cobs_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using testutil::Bytes;

Bytes Encode(const Bytes& raw) {
    COBSEncoder enc;
    // Eight slack bytes past the formula size let a write beyond the bound land in the buffer, so
    // the length check catches it instead of the write corrupting memory.
    Bytes out(enc.GetEncodedBufferSize(raw.size()) + 8, 0xEE);
    const auto n = enc.Encode(raw.data(), raw.size(), out.data());
    EXPECT_LE(n, enc.GetEncodedBufferSize(raw.size()));
    out.resize(n);
    return out;
}

Bytes Decode(const Bytes& encoded) {
    COBSEncoder enc;
    Bytes out(encoded.size() + 8, 0xEE);
    const auto n = enc.Decode(encoded.data(), encoded.size(), out.data());
    out.resize(n);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Seq(255)[254] is the byte 255, the last value before the sequence wraps back to 1.
Bytes Seq(std::size_t n, uint8_t first = 1) {
    // n non-zero bytes 1..255 repeating.
    Bytes out(n);
    uint8_t v = first;
    for (auto& b : out) {
        b = v;
        v = static_cast<uint8_t>(v == 255 ? 1 : v + 1);
    }
    return out;
}

struct CobsCase {
    std::string name;
    Bytes raw;
    Bytes encoded;
};

// Each code byte is 1 plus the number of non-zero bytes that follow before the next zero or the
// block end. For example, {11,22,00,33} becomes 03 11 22 then 02 33. Empty input still gets one
// code byte, 01.
std::vector<CobsCase> CobsCases() {
    return {
        {"empty", {}, {0x01}},
        {"single_zero", {0x00}, {0x01, 0x01}},
        {"empty_packet_header", {0x00, 0x00, 0x00, 0x00}, {0x01, 0x01, 0x01, 0x01, 0x01}},
        {"packet_id1_body_aabb", {0x01, 0x00, 0x02, 0x00, 0xAA, 0xBB}, {0x02, 0x01, 0x02, 0x02, 0x03, 0xAA, 0xBB}},
        {"zero_in_middle", {0x11, 0x22, 0x00, 0x33}, {0x03, 0x11, 0x22, 0x02, 0x33}},
        {"trailing_zero", {0x11, 0x00}, {0x02, 0x11, 0x01}},
        {"no_zero", {0x11, 0x22, 0x33}, {0x04, 0x11, 0x22, 0x33}},
        {"253_nonzero_one_block", Seq(253), Concat({{0xFE}, Seq(253)})},
        // A full block of 254 is closed with code 255 and a new (empty) block follows.
        {"254_nonzero", Seq(254), Concat({{0xFF}, Seq(254), {0x01}})},
        {"255_nonzero", Seq(255), Concat({{0xFF}, Seq(254), {0x02, Seq(255)[254]}})},
        {"254_nonzero_then_zero", Concat({Seq(254), {0x00}}), Concat({{0xFF}, Seq(254), {0x01, 0x01}})},
        {"zero_then_254_nonzero", Concat({{0x00}, Seq(254)}), Concat({{0x01, 0xFF}, Seq(254), {0x01}})},
        {"508_nonzero", Seq(508), Concat({{0xFF}, Seq(254), {0xFF}, Seq(254, Seq(255)[254]), {0x01}})},
    };
}

TEST(COBSEncoder, EncodesAndDecodesKnownVectors) {
    for (const auto& c : CobsCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.raw), c.encoded);
        EXPECT_EQ(Decode(c.encoded), c.raw);
    }
}

// The values fit n + n/254 + 1: 0 gives 1, 253 gives 254, 254 gives 256, and 508 gives 508 + 2 + 1
// = 511.
TEST(COBSEncoder, EncodedBufferSizeFormula) {
    COBSEncoder enc;
    EXPECT_EQ(enc.GetEncodedBufferSize(0), 1u);
    EXPECT_EQ(enc.GetEncodedBufferSize(253), 254u);
    EXPECT_EQ(enc.GetEncodedBufferSize(254), 256u);
    EXPECT_EQ(enc.GetEncodedBufferSize(508), 511u);
}

TEST(COBSEncoder, DecodeRejectsBlocksRunningPastTheEnd) {
    // Code 03 promises two data bytes but only one follows, so the whole decode yields nothing
    // rather than a partial result. Empty input also yields nothing.
    EXPECT_TRUE(Decode({0x03, 0x11}).empty());
    EXPECT_TRUE(Decode({0x02, 0x11, 0x05, 0x22}).empty());
    EXPECT_TRUE(Decode({0xFF, 0x01}).empty());
    EXPECT_TRUE(Decode({}).empty());
}

TEST(COBSEncoder, DecodeTreatsZeroCodeAsEmptyBlock) {
    // Code 02 gives 11 plus a zero, the 00 code yields only a zero, and the last 02 gives 22 with
    // no trailing zero.
    EXPECT_EQ(Decode({0x02, 0x11, 0x00, 0x02, 0x22}), (Bytes{0x11, 0x00, 0x00, 0x22}));
}

// Decoding 64 bytes returns 63, and every 0xEE guard byte past the input size must stay untouched.
TEST(COBSEncoder, DecodeNeverWritesMoreThanItsInput) {
    // Worst case for output size: code bytes of 0 and 1 only.
    COBSEncoder enc;
    Bytes in(64, 0x00);
    in[5] = 0x01;
    Bytes out(in.size() + 16, 0xEE);
    const auto n = enc.Decode(in.data(), in.size(), out.data());
    EXPECT_EQ(n, in.size() - 1);
    for (std::size_t i = in.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

TEST(COBSEncoder, RoundTripsRandomDataOfVaryingZeroDensity) {
    std::mt19937 rng(1234);
    COBSEncoder enc;
    // Zeros are first removed, then injected with chance 1/density; density 0 injects none.
    // Encoded output must never contain a zero byte, since zero delimits frames.
    for (int density : {0, 2, 8, 64, 300}) {
        for (std::size_t len : {1u, 7u, 253u, 254u, 255u, 509u, 1000u, 4096u}) {
            Bytes raw = testutil::RandomBytes(rng, len);
            for (auto& b : raw) {
                if (b == 0) b = 1;
                if (density && rng() % density == 0) b = 0;
            }
            Bytes encoded = Encode(raw);
            SCOPED_TRACE(testing::Message() << "density " << density << " len " << len);
            ASSERT_LE(encoded.size(), enc.GetEncodedBufferSize(len));
            for (uint8_t b : encoded) ASSERT_NE(b, 0);
            ASSERT_EQ(Decode(encoded), raw);
        }
    }
}

}  // namespace
}  // namespace halyx::internal
