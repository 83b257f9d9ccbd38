// A device floods module data at full line speed, for one named module and
// for a stream of ever new module identifiers, while the application reads
// none of it. The session holds what waits within its caps (records per
// module, bytes overall, by its own accounting), drops the oldest records
// with one warning for the whole burst, counts every drop, and still hands
// the newest records of the named module to a reader that comes late.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "c_api/device_internal.h"
#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "support/fake_device.h"
#include "support/pty.h"
#include "transport/transmission_port_listener.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;
using internal::TransmissionPortListener;

constexpr int kTransmissions = 1500;  // about 1.7 MB on the line
constexpr std::size_t kNamedRecordBytes = 1000;
constexpr std::size_t kStrayRecordBytes = 100;

struct Collected {
    int count = 0;
    std::vector<uint8_t> last;
};

void Collect(const char*, const uint8_t* data, size_t length, void* user) {
    auto* collected = static_cast<Collected*>(user);
    ++collected->count;
    collected->last.assign(data, data + length);
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(ModuleFlood, UnreadModuleDataStaysWithinTheSessionCaps) {
    PtyPair pty;
    FakeDevice device;
    device.AttachPty(pty.master());
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    ASSERT_EQ(halyx_ConnectWithBaud(&handle, pty.slavePath().c_str(), 115200), HALYX_OK);
    const internal::BaseHalyxDevice* session =
        halyx::internal::SessionOf(halyx::internal::DeviceOf(&handle));
    ASSERT_NE(session, nullptr);

    const uint16_t imu = NameId("imu");
    testing::internal::CaptureStdout();
    for (int i = 0; i < kTransmissions; ++i) {
        // The named module's record, then one for a module never seen before.
        const auto stray = static_cast<uint16_t>(0x8000 + i);
        device.SendModuleData(ModuleDataPayload(imu, Bytes(kNamedRecordBytes, static_cast<uint8_t>(i)),
                                                {{stray, Bytes(kStrayRecordBytes, 0x5A)}}));
    }
    // Everything sent has been taken in (the handshake response was first).
    halyx_link_stats stats{};
    stats.size = sizeof stats;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        std::this_thread::sleep_for(10ms);
        ASSERT_EQ(halyx_GetLinkStats(&handle, &stats), HALYX_OK);
    } while (stats.transmissionsReceived < kTransmissions + 1u && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(stats.transmissionsReceived, kTransmissions + 1u);
    const std::string log = testing::internal::GetCapturedStdout();

    const auto caps = TransmissionPortListener::kModuleDataCaps;
    EXPECT_LE(session->QueuedModuleDataBytes(), caps.bytesOverall);
    EXPECT_EQ(CountOf(log, "Module data arrives faster than it is read"), 1u);

    // A reader that comes late gets the newest records of the named module,
    // the last one included, and no more than its cap.
    Collected collected;
    ASSERT_EQ(halyx_RegisterModule(&handle, "imu", &Collect, &collected), HALYX_OK);
    ASSERT_EQ(halyx_PollModules(&handle), HALYX_OK);
    EXPECT_GT(collected.count, 0);
    EXPECT_LE(static_cast<std::size_t>(collected.count), caps.recordsPerKey);
    EXPECT_EQ(collected.last, Bytes(kNamedRecordBytes, static_cast<uint8_t>(kTransmissions - 1)));

    // Two records arrived per transmission; what was not handed out is
    // either still queued (unread stray modules) or counted as dropped.
    const uint64_t arrived = 2u * kTransmissions;
    ASSERT_EQ(halyx_GetLinkStats(&handle, &stats), HALYX_OK);
    EXPECT_GT(stats.moduleRecordsDropped, 0u);
    const std::size_t strayStillQueued =
        session->QueuedModuleDataBytes() / (kStrayRecordBytes + internal::CappedQueues<int, int>::kRecordOverheadBytes);
    EXPECT_EQ(stats.moduleRecordsDropped + static_cast<uint64_t>(collected.count) + strayStillQueued, arrived);

    halyx_DestroyTessaron(&handle);
    device.DetachPty();
}

}  // namespace
}  // namespace halyx::test
