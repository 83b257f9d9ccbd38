// A device that stops reading its line for longer than the write time-out,
// then reads again. Calls made while the line is stalled fail with
// HALYX_ERR_IO instead of tearing a command silently; once the device reads
// again, every call that returned 0 (before, during or after the stall)
// arrives whole, the first one after the stall included, and the link
// counters agree with what the calls reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "integration/faulty_line.h"
#include "support/fake_device.h"
#include "support/pty.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kCommandTransmission = 3;
constexpr uint8_t kRawMarker = 0xEE;
// Large enough that a few of them fill the line's buffers quickly; random
// content so that compression does not shrink them.
constexpr std::size_t kRawSize = 3000;
// More than the pseudo-terminal can buffer, so the stall is always reached.
constexpr uint32_t kMaxCallsUntilStall = 400;
constexpr uint32_t kCallsAfterStall = 12;
constexpr const char* kZone = "strip";

// A raw command carrying its sequence number, then bytes derived from it.
Bytes RawCommand(uint32_t sequence) {
    Bytes bytes(kRawSize);
    bytes[0] = kRawMarker;
    std::memcpy(&bytes[1], &sequence, sizeof sequence);
    std::mt19937 rng(sequence);
    for (std::size_t i = 1 + sizeof sequence; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng());
    return bytes;
}

// A colour that encodes the sequence number (24 bits are plenty).
halyx_color ColorOf(uint32_t sequence) {
    return halyx_color{static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                       static_cast<uint8_t>(sequence >> 16)};
}

// The payload of the SetColor command the device must receive for it.
Bytes SetColorPayload(uint32_t sequence) {
    const uint16_t zone = NameId(kZone);
    const halyx_color c = ColorOf(sequence);
    return {1, 2, static_cast<uint8_t>(zone), static_cast<uint8_t>(zone >> 8), c.r, c.g, c.b};
}

// Even numbers travel as raw commands, odd ones as SetColor.
Bytes ExpectedPayload(uint32_t sequence) {
    return sequence % 2 == 0 ? RawCommand(sequence) : SetColorPayload(sequence);
}

class StalledLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        line_ = std::make_unique<FaultyLine>(device_, *pty_, 7);
        ASSERT_EQ(halyx_CreateTessaron(&handle_), HALYX_OK);
        ASSERT_EQ(halyx_ConnectWithBaud(&handle_, pty_->slavePath().c_str(), 115200), HALYX_OK);
    }

    void TearDown() override {
        halyx_DestroyTessaron(&handle_);
        line_.reset();
    }

    halyx_error Call(uint32_t sequence) {
        const halyx_error result = sequence % 2 == 0
                                       ? halyx_SendRawCommand(&handle_, RawCommand(sequence).data(), kRawSize)
                                       : halyx_SetColor(&handle_, kZone, ColorOf(sequence));
        results_[sequence] = result;
        return result;
    }

    // Waits until the device received every command reported sent; true
    // when it did.
    bool WaitForReportedSent(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (MissingAtDevice().empty()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Sequence numbers reported sent that the device has not received whole.
    std::vector<uint32_t> MissingAtDevice() const {
        std::vector<Bytes> arrived;
        for (const ReceivedTransmission& t : device_.Received()) {
            if (t.type == kCommandTransmission) arrived.push_back(t.payload);
        }
        std::vector<uint32_t> missing;
        for (const auto& [sequence, result] : results_) {
            if (result != HALYX_OK) continue;
            const Bytes expected = ExpectedPayload(sequence);
            bool found = false;
            for (const Bytes& payload : arrived) found = found || payload == expected;
            if (!found) missing.push_back(sequence);
        }
        return missing;
    }

    FakeDevice device_;
    std::unique_ptr<PtyPair> pty_ = std::make_unique<PtyPair>();
    std::unique_ptr<FaultyLine> line_;
    ts_base_t handle_{};
    std::map<uint32_t, halyx_error> results_;
};

TEST_F(StalledLineTest, CallsFailWhileStalledAndEverythingReportedSentArrivesWhole) {
    uint32_t sequence = 0;
    device_.SendHeartBeat(1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Call(sequence++), HALYX_OK);

    // The device stops reading: the line's buffers fill, then writes stall
    // past their time-out.
    line_->SetHostReadingStalled(true);
    uint32_t failures = 0;
    while (failures == 0 && sequence < kMaxCallsUntilStall) {
        if (Call(sequence++) != HALYX_OK) ++failures;
    }
    ASSERT_EQ(failures, 1u) << "the line never stalled";
    // Further calls while it stays stalled fail too (the big raw commands
    // cannot fit; a small colour command may still squeeze in).
    for (int i = 0; i < 4; ++i) {
        const uint32_t s = sequence++;
        const halyx_error result = Call(s);
        if (s % 2 == 0) {
            EXPECT_EQ(result, HALYX_ERR_IO) << s;
        }
        if (result != HALYX_OK) ++failures;
    }
    for (const auto& [s, result] : results_) {
        EXPECT_TRUE(result == HALYX_OK || result == HALYX_ERR_IO) << s << ": " << result;
    }

    // Reading again: the first command after the stall is read cleanly
    // although a torn frame lies before it on the line.
    line_->SetHostReadingStalled(false);
    device_.SendHeartBeat(1);
    for (uint32_t i = 0; i < kCallsAfterStall; ++i) EXPECT_EQ(Call(sequence++), HALYX_OK);

    ASSERT_TRUE(WaitForReportedSent(10s)) << ::testing::PrintToString(MissingAtDevice());

    uint64_t succeeded = 0;
    for (const auto& [s, result] : results_) succeeded += result == HALYX_OK ? 1 : 0;
    halyx_link_stats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(halyx_GetLinkStats(&handle_, &stats), HALYX_OK);
    EXPECT_EQ(stats.sendsFailed, failures);
    EXPECT_EQ(stats.transmissionsSent, succeeded + 1) << "the handshake request and every call reported sent";
}

}  // namespace
}  // namespace halyx::test
