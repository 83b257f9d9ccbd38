// The SDK on a faulty serial line: a device handle of the C interface on a
// pseudo-terminal, the fake device behind a line that corrupts, drops,
// duplicates and reorders bytes, stops mid-transmission, or is unplugged and
// plugged in again. Whatever the line does, no call hangs (requests end by
// their time-out), reception resumes with the next valid frame once the line
// is clean, and every transmission pool slot is free once traffic stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "integration/faulty_line.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "transport/cobs_encoder.h"
#include "transport/packet.h"
#include "c_api/device_internal.h"
#include "transport/transmission_pool.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using internal::TransmissionPool;

constexpr uint8_t kMarkerType = 0xA5;  // custom type of the numbered events
constexpr uint32_t kCustomEvent = 256;
constexpr uint8_t kModuleDataTransmission = 5;
// A request may overrun its time-out by scheduling delays (sanitizers, a
// loaded machine); only a much longer wait counts as a hang.
constexpr auto kHangMargin = 1500ms;

// Numbered custom events, recognisable among whatever a faulty line makes
// of other traffic.
std::array<uint8_t, 18> MarkerData(uint32_t sequence) {
    std::array<uint8_t, 18> data{};
    data[0] = kMarkerType;
    std::memcpy(&data[1], &sequence, sizeof sequence);
    data[17] = 4;
    return data;
}

// Records the sequence numbers of marker events as the handler sees them on
// the reader thread. A faulty line can turn other bytes into markers too,
// so readers look at a window of arrivals and a range of numbers.
class EventLog {
public:
    static void OnEvent(halyx_event* event, void* user) {
        auto* self = static_cast<EventLog*>(user);
        if (event->type != HALYX_EVENT_CUSTOM || event->custom.customType != kMarkerType) return;
        uint32_t sequence;
        std::memcpy(&sequence, event->custom.data, sizeof sequence);
        std::lock_guard lock(self->mutex_);
        self->markers_.push_back(sequence);
        self->cv_.notify_all();
    }

    // Position after the markers received so far.
    std::size_t Mark() {
        std::lock_guard lock(mutex_);
        return markers_.size();
    }

    // Waits until `sequence` arrives after position `mark`; false after
    // `timeout`.
    bool WaitFor(std::size_t mark, uint32_t sequence, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            return std::find(markers_.begin() + static_cast<std::ptrdiff_t>(mark), markers_.end(), sequence) !=
                   markers_.end();
        });
    }

    // Markers in [low, high] received after position `mark`, in arrival order.
    std::vector<uint32_t> Since(std::size_t mark, uint32_t low, uint32_t high) {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> out;
        std::copy_if(markers_.begin() + static_cast<std::ptrdiff_t>(mark), markers_.end(), std::back_inserter(out),
                     [&](uint32_t s) { return s >= low && s <= high; });
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<uint32_t> markers_;
};

void OnModuleData(const char*, const uint8_t*, size_t, void*) {}

// Waits (up to a generous bound) for the reader to let go of its last
// transmissions, then reports how many of the session's buffers are free.
std::size_t FreeSlotsOnceSettled(ts_base_t* handle) {
    const auto* session = halyx::internal::SessionOf(halyx::internal::DeviceOf(handle));
    const auto deadline = Clock::now() + 2s;
    while (session->FreeBufferCount() != TransmissionPool::kSlotCount && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return session->FreeBufferCount();
}

// Frames of one transmission as the device puts them on the wire.
Bytes WireFrames(uint8_t type, const Bytes& payload) {
    Bytes whole{type};
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) whole.push_back(static_cast<uint8_t>(length >> (8 * i)));
    const std::size_t packets = (12 + payload.size() + internal::kMaxBodyLength - 1) / internal::kMaxBodyLength;
    whole.push_back(static_cast<uint8_t>(packets));
    whole.push_back(0);
    whole.push_back(0);  // flags
    whole.push_back(4);  // version
    whole.insert(whole.end(), 3, 0);
    whole.insert(whole.end(), payload.begin(), payload.end());

    internal::COBSEncoder cobs;
    Bytes wire;
    for (std::size_t i = 0; i < packets; ++i) {
        const std::size_t offset = i * internal::kMaxBodyLength;
        const std::size_t n = std::min(internal::kMaxBodyLength, whole.size() - offset);
        uint8_t raw[internal::kMaxPacketSize] = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(n), 0};
        std::memcpy(raw + 4, whole.data() + offset, n);
        uint8_t frame[256];
        const auto m = static_cast<std::size_t>(cobs.Encode(raw, n + 4, frame));
        wire.insert(wire.end(), frame, frame + m);
        wire.push_back(0);
    }
    return wire;
}

std::string ConfigText() {
    std::string text = R"({"team": "line", "channels": {)";
    for (int i = 0; i < 12; ++i) {
        if (i) text += ", ";
        text += "\"ch" + std::to_string(i) + "\": {\"id\": \"channel-" + std::to_string(i) +
                "\", \"length\": 60, \"zones\": [{\"id\": \"zone-" + std::to_string(i) +
                "\", \"type\": \"strip\", \"length\": 60}]}";
    }
    return text + "}}";
}

class LineFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_.SetConfigText(config_);
        line_ = std::make_unique<FaultyLine>(device_, *pty_, 12345);
        ASSERT_EQ(halyx_CreateTessaron(&handle_), HALYX_OK);
        ASSERT_EQ(halyx_AddEventHandler(&handle_, &EventLog::OnEvent, &events_), HALYX_OK);
        ASSERT_EQ(halyx_RegisterModule(&handle_, "imu", &OnModuleData, nullptr), HALYX_OK);
        ASSERT_EQ(halyx_ConnectWithBaud(&handle_, pty_->slavePath().c_str(), 115200), HALYX_OK);
    }

    void TearDown() override {
        halyx_Disconnect(&handle_);
        EXPECT_EQ(FreeSlotsOnceSettled(&handle_), TransmissionPool::kSlotCount) << "pool slots leaked";
        halyx_DestroyTessaron(&handle_);
        line_.reset();
    }

    // One round of ordinary traffic both ways. Every request must end, with
    // the text or by its time-out, and never much later than that.
    void TrafficRound(std::chrono::milliseconds requestTimeout) {
        device_.SendHeartBeat(1);
        std::array<uint8_t, 18> error{};
        error[0] = 3;
        std::memcpy(&error[1], "overheated", 10);
        device_.SendEvent(32, error, "extra text after the record");
        device_.SendModuleData(ModuleDataPayload(NameId("imu"), Bytes(300, 0x5A), {{NameId("imu"), {1, 2}}}));
        device_.SendEvent(kCustomEvent, MarkerData(0));

        EXPECT_EQ(halyx_SetColor(&handle_, "zone-1", halyx_color{1, 2, 3}), HALYX_OK);
        char buffer[4096];
        uint64_t size = sizeof buffer;
        const auto start = Clock::now();
        const halyx_error result =
            halyx_RequestConfig(&handle_, buffer, &size, static_cast<uint32_t>(requestTimeout.count()));
        EXPECT_LT(Clock::now() - start, requestTimeout + kHangMargin);
        EXPECT_TRUE(result == HALYX_OK || result == HALYX_ERR_TIMEOUT) << result;

        halyx_event drained[32];
        int32_t count = 0;
        EXPECT_EQ(halyx_GetEvents(&handle_, drained, 32, &count), HALYX_OK);
        EXPECT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    }

    // With the line clean again: after one delimiter each way (the end of
    // whatever frame the faults left open), every numbered event arrives in
    // order, a configuration download brings the exact text, and all pool
    // slots come back.
    void ExpectCleanReception() {
        line_->SetToHostFaults({});
        line_->SetToDeviceFaults({});
        line_->WriteRaw({0});
        const uint8_t delimiter = 0;
        device_.OnHostBytes(&delimiter, 1);
        // Let what the faults already put on the line arrive first.
        std::this_thread::sleep_for(50ms);
        const std::size_t mark = events_.Mark();
        const uint32_t first = sequence_ + 1;
        const uint32_t last = first + 4;
        for (uint32_t s = first; s <= last; ++s) device_.SendEvent(kCustomEvent, MarkerData(s));
        sequence_ = last;
        ASSERT_TRUE(events_.WaitFor(mark, last)) << "reception did not resume";
        EXPECT_EQ(events_.Since(mark, first, last), (std::vector<uint32_t>{first, first + 1, first + 2, first + 3, last}));

        char* text = nullptr;
        ASSERT_EQ(halyx_RequestConfigAlloc(&handle_, &text, 3000), HALYX_OK);
        EXPECT_EQ(std::string(text), config_);
        halyx_FreeString(text);
        EXPECT_EQ(FreeSlotsOnceSettled(&handle_), TransmissionPool::kSlotCount);
    }

    FakeDevice device_;  // outlives the line and the handle
    std::unique_ptr<PtyPair> pty_ = std::make_unique<PtyPair>();
    std::unique_ptr<FaultyLine> line_;
    ts_base_t handle_{};
    EventLog events_;
    const std::string config_ = ConfigText();
    // Clean markers count up from here; traffic under faults uses 0, which
    // no single corrupted byte turns into one of these.
    uint32_t sequence_ = 1000000;
};

struct FaultCase {
    const char* name;
    FaultRates toHost;
    FaultRates toDevice;
};

class LineFaultKindTest : public LineFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LineFaultKindTest, CallsEndAndReceptionRecovers) {
    line_->SetToHostFaults(GetParam().toHost);
    line_->SetToDeviceFaults(GetParam().toDevice);
    const std::size_t before = line_->BytesToHost();
    const auto end = Clock::now() + 600ms;
    while (Clock::now() < end) ASSERT_NO_FATAL_FAILURE(TrafficRound(80ms));
    EXPECT_GT(line_->BytesToHost(), before) << "no traffic went through the faulty line";
    ASSERT_NO_FATAL_FAILURE(ExpectCleanReception());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LineFaultKindTest,
    ::testing::Values(FaultCase{"corrupt", {.corrupt = 0.02}, {.corrupt = 0.02}},
                      FaultCase{"drop", {.drop = 0.02}, {.drop = 0.02}},
                      FaultCase{"duplicate", {.duplicate = 0.02}, {.duplicate = 0.02}},
                      FaultCase{"reorder", {.reorder = 0.02}, {.reorder = 0.02}},
                      FaultCase{"all", {0.01, 0.01, 0.01, 0.01}, {0.01, 0.01, 0.01, 0.01}},
                      FaultCase{"heavy", {0.1, 0.1, 0.1, 0.1}, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(LineFaultTest, DeviceStoppingMidTransmissionLeavesNothingHanging) {
    // Three packets of module data; the device stops inside the second.
    const Bytes wire = WireFrames(kModuleDataTransmission, ModuleDataPayload(NameId("imu"), Bytes(500, 7)));
    const Bytes cut(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(wire.size() / 2));
    ASSERT_NE(cut.back(), 0);
    line_->WriteRaw(cut);
    line_->SetSilent(true);

    // The silent device answers nothing: the request ends by its time-out.
    char buffer[16];
    uint64_t size = sizeof buffer;
    const auto start = Clock::now();
    EXPECT_EQ(halyx_RequestConfig(&handle_, buffer, &size, 200), HALYX_ERR_TIMEOUT);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 200ms + kHangMargin);
    halyx_event drained[8];
    int32_t count = 0;
    EXPECT_EQ(halyx_GetEvents(&handle_, drained, 8, &count), HALYX_OK);

    // The device speaks again: its first frame may be swallowed by the one
    // it broke off, every later one arrives.
    line_->SetSilent(false);
    const std::size_t mark = events_.Mark();
    const uint32_t first = sequence_ + 1;
    for (uint32_t s = first; s < first + 5; ++s) device_.SendEvent(kCustomEvent, MarkerData(s));
    ASSERT_TRUE(events_.WaitFor(mark, first + 4));
    std::vector<uint32_t> got = events_.Since(mark, first, first + 4);
    if (!got.empty() && got.front() == first) got.erase(got.begin());
    EXPECT_EQ(got, (std::vector<uint32_t>{first + 1, first + 2, first + 3, first + 4}));
    sequence_ = first + 4;
    ASSERT_NO_FATAL_FAILURE(ExpectCleanReception());
}

TEST_F(LineFaultTest, DisconnectAfterTheDeviceStoppedMidTransmissionFreesItsSlot) {
    const Bytes wire = WireFrames(kModuleDataTransmission, ModuleDataPayload(NameId("imu"), Bytes(500, 7)));
    // Whole first packet, nothing more: the transport waits for the rest.
    const auto firstEnd = std::find(wire.begin(), wire.end(), 0) + 1;
    line_->WriteRaw(Bytes(wire.begin(), firstEnd));
    line_->SetSilent(true);
    device_.SendEvent(kCustomEvent, MarkerData(0));  // swallowed
    std::this_thread::sleep_for(100ms);

    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_EQ(FreeSlotsOnceSettled(&handle_), TransmissionPool::kSlotCount);
}

TEST_F(LineFaultTest, UnpluggedAdapterAndReplug) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Unplugged in the middle of traffic.
        device_.SendModuleData(ModuleDataPayload(NameId("imu"), Bytes(700, 9)));
        line_->Unplug();
        device_.SendEvent(kCustomEvent, MarkerData(0));

        char buffer[16];
        uint64_t size = sizeof buffer;
        const auto start = Clock::now();
        // The request cannot go out on a vanished port, and says so.
        EXPECT_EQ(halyx_RequestConfig(&handle_, buffer, &size, 150), HALYX_ERR_IO);
        EXPECT_LT(Clock::now() - start, 150ms + kHangMargin);
        // Commands to a vanished port fail, and are not fatal.
        const halyx_error sent = halyx_SetColor(&handle_, "zone-1", halyx_color{9, 9, 9});
        EXPECT_TRUE(sent == HALYX_ERR_IO || sent == HALYX_ERR_NOT_CONNECTED) << sent;

        // First round: the application disconnects; second: it connects
        // straight away to the adapter's new port.
        if (round == 0) {
            const auto disconnectStart = Clock::now();
            EXPECT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
            EXPECT_LT(Clock::now() - disconnectStart, kHangMargin);
            EXPECT_FALSE(halyx_IsConnected(&handle_));
        }

        // Plugged in again: a new terminal, as a new adapter node would be.
        line_.reset();
        pty_ = std::make_unique<PtyPair>();
        line_ = std::make_unique<FaultyLine>(device_, *pty_, 99u + static_cast<uint32_t>(round));
        ASSERT_EQ(halyx_ConnectWithBaud(&handle_, pty_->slavePath().c_str(), 115200), HALYX_OK);
        ASSERT_NO_FATAL_FAILURE(ExpectCleanReception());
    }
}

}  // namespace
}  // namespace halyx::test
