/*
 * Checks the run-length coder byte for byte and its use on pooled transmissions. In the encoded
 * form FF c v stands for c + 4 copies of v, FE n is followed by n + 1 literal bytes, and any other
 * byte stands for itself; a lone FE or FF is written as FE 00 followed by it. Compress and
 * Decompress take a transmission and return either a new pooled one with the 0x80 flag set or
 * cleared, or the same pointer when nothing is done.
 */
#include "transport/rle_compressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using Transmission::kCompressedFlag;
using Transmission::TransmissionPtr;
using Transmission::TransmissionType;
using testutil::Bytes;
using testutil::LogCapture;
using TransmissionObj = Transmission::Transmission;

// Fills cap plus four bytes with 0xEE and checks that the four past cap keep that value, so any
// write beyond the capacity fails the test.
Bytes Encode(const Bytes& src, std::size_t cap = 8192, bool* complete = nullptr) {
    Bytes out(cap + 4, 0xEE);
    const auto r = RLECompressor::EncodeRle(src.data(), src.size(), out.data(), cap);
    for (std::size_t i = cap; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past capacity";
    out.resize(r.written);
    if (complete) *complete = r.complete;
    return out;
}

Bytes Decode(const Bytes& src) {
    Bytes out(RLECompressor::kWorkAreaSize);
    // Decodes into a buffer the size of the work area and keeps only the count DecodeRle returns.
    out.resize(RLECompressor::DecodeRle(src.data(), src.size(), out.data()));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Distinct(std::size_t n) {
    Bytes out(n);
    // Values cycle through 0 to 199, so neighbours always differ and none is FE or FF: a pure
    // literal block with no escapes.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 200);
    return out;
}

struct RleCase {
    const char* name;
    Bytes raw;
    Bytes encoded;
};

std::vector<RleCase> RleCases() {
    // Runs shorter than four stay literal; a run of 130 is the longest one token holds (FF 7E), so
    // 200 splits into 130 and 70 and 131 leaves one plain byte; a literal block holds at most 125
    // bytes (FE 7C), a single literal is written plainly, and two or more take a block.
    return {
        {"empty", {}, {}},
        {"run_then_single", {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x42}, {0xFF, 0x02, 0x41, 0x42}},
        {"eight_literals", {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
         {0xFE, 0x07, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
        {"run_of_200", Bytes(200, 0x41), {0xFF, 0x7E, 0x41, 0xFF, 0x42, 0x41}},
        {"single_fe", {0xFE}, {0xFE, 0x00, 0xFE}},
        {"single_ff", {0xFF}, {0xFE, 0x00, 0xFF}},
        {"literal_then_run", {0x41, 0x42, 0x41, 0x41, 0x41, 0x41, 0x43},
         {0xFE, 0x01, 0x41, 0x42, 0xFF, 0x00, 0x41, 0x43}},
        {"run_of_four_ff", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0xFF}},
        {"three_equal_are_literal", {0x07, 0x07, 0x07}, {0xFE, 0x02, 0x07, 0x07, 0x07}},
        {"run_of_131", Bytes(131, 0x09), {0xFF, 0x7E, 0x09, 0x09}},
        {"run_of_133", Bytes(133, 0x09), {0xFF, 0x7E, 0x09, 0xFE, 0x02, 0x09, 0x09, 0x09}},
        {"single_zero", {0x00}, {0x00}},
        {"literal_max_125", Distinct(125), Cat({{0xFE, 0x7C}, Distinct(125)})},
        {"literal_126_splits", Distinct(126), Cat({{0xFE, 0x7C}, Distinct(125), {125}})},
        {"literal_127_splits", Distinct(127), Cat({{0xFE, 0x7C}, Distinct(125), {0xFE, 0x01, 125, 126}})},
    };
}

TEST(RLECompressor, EncodesAndDecodesKnownVectors) {
    for (const auto& c : RleCases()) {
        SCOPED_TRACE(c.name);
        bool complete = false;
        EXPECT_EQ(Encode(c.raw, 8192, &complete), c.encoded);
        EXPECT_TRUE(complete);
        EXPECT_EQ(Decode(c.encoded), c.raw);
    }
}

TEST(RLECompressor, DecodesTruncatedAndOddTokens) {
    struct Case {
        const char* name;
        Bytes encoded;
        Bytes raw;
    };
    // Truncated tokens degrade to data: a trailing FE or FF, or FF with only a count, is copied as
    // is, and an FE block cut short keeps the bytes present. When the count plus its offset wraps
    // to zero, FE FF yields no literals and FF FC no copies, leaving the next byte to stand for
    // itself, while FF FB gives 255 copies.
    const std::vector<Case> cases = {
        {"lone_ff", {0x41, 0xFF}, {0x41, 0xFF}},
        {"lone_fe", {0x41, 0xFE}, {0x41, 0xFE}},
        {"ff_with_one_byte", {0xFF, 0x03}, {0xFF, 0x03}},
        {"fe_block_cut_at_end", {0xFE, 0x04, 0x01, 0x02}, {0x01, 0x02}},
        {"fe_length_wraps_to_zero", {0xFE, 0xFF, 0x33}, {0x33}},
        {"ff_count_wraps_to_zero", {0xFF, 0xFC, 0x33, 0x44}, {0x44}},
        {"ff_largest_count", {0xFF, 0xFB, 0x01}, Bytes(255, 0x01)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.encoded), c.raw);
    }
}

TEST(RLECompressor, DecodeStopsAtTheWorkAreaSize) {
    Bytes encoded;
    for (int i = 0; i < 40; ++i) encoded.insert(encoded.end(), {0xFF, 0x7E, 0x41});
    encoded.push_back(0x42);
    // 31 runs of 130 fit (4030); the 32nd would pass 4096, so decoding stops.
    EXPECT_EQ(Decode(encoded), Bytes(4030, 0x41));
}

TEST(RLECompressor, EncodeReportsWhenOutputDoesNotFit) {
    bool complete = true;
    const Bytes out = Encode(Cat({Bytes(10, 0x01), Distinct(20)}), 10, &complete);
    EXPECT_FALSE(complete);
    // The run of ten becomes FF 06 01; the 20 literals then need 22 more bytes with only 7 left,
    // so encoding stops after the run and reports incomplete.
    EXPECT_EQ(out, (Bytes{0xFF, 0x06, 0x01}));
}

TEST(RLECompressor, RoundTripsRandomData) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 400; ++iter) {
        // Mix of runs of random length and random literals, biased to FE/FF.
        Bytes raw;
        const std::size_t target = rng() % 4085;
        while (raw.size() < target) {
            // Run lengths up to 300 cross the 130-byte token limit, and the 16384-byte capacity is
            // large enough that encoding is expected to complete.
            const uint8_t value = rng() % 4 == 0 ? static_cast<uint8_t>(0xFC + rng() % 4) : static_cast<uint8_t>(rng());
            const std::size_t len = rng() % 3 == 0 ? 1 + rng() % 300 : 1 + rng() % 3;
            raw.insert(raw.end(), std::min(len, target - raw.size()), value);
        }
        bool complete = false;
        const Bytes encoded = Encode(raw, 16384, &complete);
        ASSERT_TRUE(complete);
        ASSERT_EQ(Decode(encoded), raw) << "iteration " << iter;
    }
}

class RLETransmissionTest : public testutil::PoolCheckedTest {
protected:
    static TransmissionObj* Make(const Bytes& payload, uint8_t flags = 0) {
        // The last argument is the packet count, 3, which decompression must restore.
        TransmissionObj* t = TransmissionObj::Build(TransmissionType::Event, payload.data(), payload.size(), 3);
        if (t) {
            t->Header()->flags = flags;
            t->Header()->reserved[1] = 0x5C;  // must survive (de)compression
        }
        return t;
    }
};

TEST_F(RLETransmissionTest, LeavesSmallOrUnsuitablePayloadsAlone) {
    Bytes sampledUnequal(256);
    for (std::size_t i = 0; i < sampledUnequal.size(); ++i)
        sampledUnequal[i] = (i % 8 == 0) ? 0x01 : 0x02;  // runs everywhere, but sampled pairs differ
    struct Case {
        const char* name;
        Bytes payload;
        uint8_t flags;
    };
    Bytes pairs;
    for (int i = 0; i < 60; ++i) pairs.insert(pairs.end(), 2, static_cast<uint8_t>(i));
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"31_bytes", Bytes(31, 0x41), 0},
        {"pairs_do_not_shrink", pairs, 0},
        {"sampled_pairs_unequal", sampledUnequal, 0},
        {"already_compressed", Bytes(100, 0x41), kCompressedFlag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransmissionObj* t = Make(c.payload, c.flags);
        ASSERT_NE(t, nullptr);
        TransmissionPtr out(RLECompressor::Compress(t));
        ASSERT_EQ(out.get(), t);
        EXPECT_EQ(out->Header()->flags, c.flags);
        // Each case returns the same pointer with flags and length unchanged: below 32 bytes
        // nothing is tried, two-byte pairs would grow as literals, and an already flagged payload
        // is not compressed twice.
        EXPECT_EQ(uint32_t{out->Header()->dataLength}, c.payload.size());
    }
    EXPECT_EQ(RLECompressor::Compress(nullptr), nullptr);
    EXPECT_EQ(RLECompressor::Decompress(nullptr), nullptr);
}

TEST_F(RLETransmissionTest, Compresses32EqualBytes) {
    TransmissionObj* t = Make(Bytes(32, 0x41));
    ASSERT_NE(t, nullptr);
    TransmissionPtr out(RLECompressor::Compress(t));
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out.get(), t);
    // On success the input transmission goes back to the pool, so only the result holds a slot.
    EXPECT_EQ(TransmissionPool::Instance().FreeSlotCount(), TransmissionPool::kSlotCount - 1)
        << "the uncompressed transmission must have been released";
    // Header: type, dataLength 3, packetCount 3, flags 0x80, version and reserved bytes with the
    // 0x5C marker; payload FF 1C 41 is 0x1C + 4 = 32 bytes of 0x41.
    const Bytes expected{0x02, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x04, 0x00, 0x5C, 0x00, 0xFF, 0x1C, 0x41};
    EXPECT_EQ(out->TotalSize(), expected.size());
    EXPECT_EQ(Bytes(out->Data(), out->Data() + expected.size()), expected);
}

TEST_F(RLETransmissionTest, DecompressRestoresPayloadAndHeader) {
    std::mt19937 rng(5);
    Bytes payload;
    while (payload.size() < 4084) {
        payload.insert(payload.end(), std::min<std::size_t>(1 + rng() % 40, 4084 - payload.size()),
                       static_cast<uint8_t>(rng()));
    }
    TransmissionObj* t = Make(payload, 0x05);
    ASSERT_NE(t, nullptr);
    TransmissionObj* compressed = RLECompressor::Compress(t);
    ASSERT_NE(compressed, t);
    // Compression adds 0x80 to the flags and keeps the rest: 0x05 becomes 0x85.
    EXPECT_EQ(compressed->Header()->flags, 0x85);
    EXPECT_LT(uint32_t{compressed->Header()->dataLength}, payload.size());

    TransmissionPtr out(RLECompressor::Decompress(compressed));
    ASSERT_NE(out.get(), compressed);
    EXPECT_EQ(out->Header()->flags, 0x05);
    EXPECT_EQ(uint32_t{out->Header()->dataLength}, payload.size());
    EXPECT_EQ(uint32_t{out->Header()->packetCount}, 3u);
    EXPECT_EQ(out->Header()->reserved[1], 0x5C);
    EXPECT_EQ(Bytes(out->Payload(), out->Payload() + payload.size()), payload);

    // Uncompressed input passes through untouched.
    EXPECT_EQ(RLECompressor::Decompress(out.get()), out.get());
}

TEST_F(RLETransmissionTest, MissingSlotLeavesTransmissionAsItWas) {
    TransmissionObj* plain = Make(Bytes(100, 0x41));
    TransmissionObj* packed = Make({0xFF, 0x60, 0x41}, kCompressedFlag);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(packed, nullptr);
    std::vector<PoolSlot*> taken;
    auto& pool = TransmissionPool::Instance();
    while (pool.FreeSlotCount()) taken.push_back(pool.Acquire(1));

    LogCapture log;
    EXPECT_EQ(RLECompressor::Compress(plain), plain);
    EXPECT_EQ(RLECompressor::Decompress(packed), packed);
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n"
              "[  Halyx   ] WARNING - RLECompressor: No pool slot, skipping compression\n"
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n"
              "[  Halyx   ] ERROR - RLECompressor: No pool slot for decompress\n");
    // Both inputs keep their flags and stay owned here, so the test releases them and the taken
    // slots itself.
    EXPECT_EQ(plain->Header()->flags, 0);
    EXPECT_EQ(packed->Header()->flags, kCompressedFlag);
    for (PoolSlot* s : taken) pool.Release(s);
    plain->Release();
    packed->Release();
}

TEST_F(RLETransmissionTest, ExpansionBeyondOneTransmissionIsRefused) {
    // 31 runs of 130 and one of 60: 4090 bytes, more than a transmission carries.
    Bytes encoded;
    for (int i = 0; i < 31; ++i) encoded.insert(encoded.end(), {0xFF, 0x7E, 0x41});
    encoded.insert(encoded.end(), {0xFF, 0x38, 0x41});
    TransmissionObj* packed = Make(encoded, kCompressedFlag);
    ASSERT_NE(packed, nullptr);
    LogCapture log;
    TransmissionPtr out(RLECompressor::Decompress(packed));
    EXPECT_EQ(out.get(), packed);
    // Decompression asks the pool for the 4090 payload bytes plus the 12-byte header, 4102, which
    // the pool refuses; the packed input comes back unchanged.
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool: request too large: 4102\n"
              "[  Halyx   ] ERROR - RLECompressor: No pool slot for decompress\n");
}

}  // namespace
}  // namespace halyx::internal
