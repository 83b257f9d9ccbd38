#include "core/direct_buffer_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halyx/name_id.hpp"

namespace halyx::internal {
namespace {

using Bytes = std::vector<uint8_t>;

bool IsDelta(const Bytes& command) {
    return (command.at(DirectBufferEncoder::kFlagsOffset) & DirectBufferEncoder::kDeltaFlag) != 0;
}

Bytes DataOf(const Bytes& command) {
    return Bytes(command.begin() + DirectBufferEncoder::kCommandHeaderSize, command.end());
}

// A frame whose bytes differ from frame to frame and from byte to byte.
Bytes Frame(std::size_t length, uint8_t seed) {
    Bytes frame(length);
    for (std::size_t i = 0; i < length; ++i) {
        frame[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    }
    return frame;
}

TEST(DirectBufferEncoderTest, FiveLedsAreSentAsSixteenBytesWithTheCommandHeader) {
    DirectBufferEncoder encoder("Strip", 15, 3);
    EXPECT_EQ(encoder.GetFrameLength(), 15U);
    EXPECT_EQ(encoder.GetPaddedLength(), 16U);

    const Bytes frame = Frame(15, 1);
    const Bytes command = encoder.EncodeUpdate(frame.data(), frame.size());
    ASSERT_EQ(command.size(), 7U + 16U);
    const uint16_t zone = NameId("Strip");
    EXPECT_EQ(command[0], 1);
    EXPECT_EQ(command[1], 10);
    EXPECT_EQ(command[2], zone & 0xFF);
    EXPECT_EQ(command[3], zone >> 8);
    EXPECT_EQ(command[4], 16);
    EXPECT_EQ(command[5], 0);
    EXPECT_EQ(command[6], 0);  // the first frame is full
    Bytes expected = frame;
    expected.push_back(0);  // padding
    EXPECT_EQ(DataOf(command), expected);

    // Later frames keep the padded size; the padding stays 0 in the delta.
    const Bytes next = Frame(15, 2);
    const Bytes delta = encoder.EncodeUpdate(next.data(), next.size());
    ASSERT_EQ(delta.size(), 7U + 16U);
    EXPECT_TRUE(IsDelta(delta));
    EXPECT_EQ(delta[4], 16);
    EXPECT_EQ(delta.back(), 0);
}

TEST(DirectBufferEncoderTest, LengthsAlreadyAWordMultipleAreNotPadded) {
    DirectBufferEncoder encoder("Strip", 12, 0);
    EXPECT_EQ(encoder.GetPaddedLength(), 12U);
    const Bytes frame = Frame(12, 1);
    EXPECT_EQ(DataOf(encoder.EncodeUpdate(frame.data(), frame.size())), frame);
}

struct RefreshCase {
    int32_t interval;
    std::string pattern;  // F full, D delta, one letter per frame
};

class RefreshPatternTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshPatternTest, FullAndDeltaFramesFollowTheInterval) {
    const RefreshCase& c = GetParam();
    DirectBufferEncoder encoder("Zone", 6, c.interval);
    std::string pattern;
    for (std::size_t i = 0; i < c.pattern.size(); ++i) {
        const Bytes frame = Frame(6, static_cast<uint8_t>(i));
        const Bytes command = encoder.EncodeUpdate(frame.data(), frame.size());
        ASSERT_FALSE(command.empty());
        pattern += IsDelta(command) ? 'D' : 'F';
    }
    EXPECT_EQ(pattern, c.pattern);
}

INSTANTIATE_TEST_SUITE_P(Intervals, RefreshPatternTest,
                         ::testing::Values(RefreshCase{3, "FDDDFDDDF"}, RefreshCase{1, "FDFDFD"},
                                           RefreshCase{0, "FDDDDDDDD"},
                                           RefreshCase{-5, "FDDDDDDDD"}));

TEST(DirectBufferEncoderTest, DeltaIsTheExclusiveOrWithThePreviousFrame) {
    DirectBufferEncoder encoder("Zone", 9, 0);
    const Bytes a = Frame(9, 3);
    const Bytes b = Frame(9, 8);
    encoder.EncodeUpdate(a.data(), a.size());

    const Bytes delta = encoder.EncodeUpdate(b.data(), b.size());
    ASSERT_TRUE(IsDelta(delta));
    const Bytes data = DataOf(delta);
    ASSERT_EQ(data.size(), 12U);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(data[i], a[i] ^ b[i]) << "byte " << i;
    }
    for (std::size_t i = 9; i < 12; ++i) {
        EXPECT_EQ(data[i], 0) << "padding byte " << i;
    }

    // The same frame again: only zero bytes, still flagged as a delta.
    const Bytes same = encoder.EncodeUpdate(b.data(), b.size());
    EXPECT_TRUE(IsDelta(same));
    EXPECT_EQ(DataOf(same), Bytes(12, 0));
}

TEST(DirectBufferEncoderTest, ForcedFullFrameRestartsThePeriodicCount) {
    DirectBufferEncoder encoder("Zone", 3, 3);
    const Bytes frame = Frame(3, 1);
    std::string pattern;
    auto update = [&] { pattern += IsDelta(encoder.EncodeUpdate(frame.data(), 3)) ? 'D' : 'F'; };
    update();
    update();
    const Bytes full = encoder.EncodeFull(frame.data(), 3);
    pattern += IsDelta(full) ? 'D' : 'F';
    EXPECT_EQ(DataOf(full), (Bytes{frame[0], frame[1], frame[2], 0}));
    for (int i = 0; i < 4; ++i) update();
    EXPECT_EQ(pattern, "FDFDDDF");
}

TEST(DirectBufferEncoderTest, ResetMakesTheNextUpdateFull) {
    DirectBufferEncoder encoder("Zone", 3, 0);
    const Bytes a = Frame(3, 1);
    encoder.EncodeUpdate(a.data(), 3);
    ASSERT_TRUE(IsDelta(encoder.EncodeUpdate(a.data(), 3)));
    encoder.Reset();
    const Bytes b = Frame(3, 2);
    const Bytes after = encoder.EncodeUpdate(b.data(), 3);
    EXPECT_FALSE(IsDelta(after));
    EXPECT_EQ(DataOf(after), (Bytes{b[0], b[1], b[2], 0}));
}

TEST(DirectBufferEncoderTest, IntervalChangeTakesEffectAtTheNextUpdate) {
    DirectBufferEncoder encoder("Zone", 3, 0);
    const Bytes frame = Frame(3, 1);
    std::string pattern;
    auto update = [&] { pattern += IsDelta(encoder.EncodeUpdate(frame.data(), 3)) ? 'D' : 'F'; };
    update();
    update();
    update();
    encoder.SetFullRefreshInterval(2);  // two deltas already followed the full frame
    update();
    update();
    update();
    EXPECT_EQ(pattern, "FDDFDD");
    EXPECT_EQ(encoder.GetFullRefreshInterval(), 2);
}

TEST(DirectBufferEncoderTest, WrongLengthIsRefusedAndLeavesTheStreamUnchanged) {
    DirectBufferEncoder encoder("Zone", 6, 2);
    const Bytes frame = Frame(6, 1);
    std::string pattern;
    auto update = [&] { pattern += IsDelta(encoder.EncodeUpdate(frame.data(), 6)) ? 'D' : 'F'; };
    update();
    for (const uint64_t length : {0ULL, 5ULL, 7ULL, 8ULL}) {
        EXPECT_TRUE(encoder.EncodeUpdate(frame.data(), length).empty()) << length;
        EXPECT_TRUE(encoder.EncodeFull(frame.data(), length).empty()) << length;
    }
    EXPECT_TRUE(encoder.EncodeUpdate(nullptr, 6).empty());
    update();
    update();
    update();
    // Refused frames neither counted towards the interval nor replaced the
    // previous frame: the stream continues as if they had not been offered.
    EXPECT_EQ(pattern, "FDDF");
    const Bytes same = encoder.EncodeUpdate(frame.data(), 6);
    EXPECT_EQ(DataOf(same), Bytes(8, 0));
}

}  // namespace
}  // namespace halyx::internal
