// The bridge's figures: latency percentiles over the last seconds, the sync
// skew between devices, and the status table printed from a document that
// came over the network.
#include <gtest/gtest.h>

#include "latency_window.h"
#include "status_table.h"
#include "sync_skew.h"

namespace halyx::bridge {
namespace {

using namespace std::chrono_literals;

TEST(BridgeLatencyWindow, PercentilesOfTheLastSecondsOnly) {
    const Clock::time_point t0 = Clock::now();
    LatencyWindow window(t0);
    EXPECT_EQ(window.Summarise(t0).count, 0u);
    // 100 samples of 1..100 ms within one second.
    for (int i = 1; i <= 100; ++i) window.Add(t0 + i * 10ms, std::chrono::milliseconds(i));
    LatencyWindow::Summary s = window.Summarise(t0 + 1s);
    EXPECT_EQ(s.count, 100u);
    EXPECT_DOUBLE_EQ(s.p50Ms, 50);
    EXPECT_DOUBLE_EQ(s.p99Ms, 99);
    EXPECT_DOUBLE_EQ(s.maxMs, 100);
    EXPECT_DOUBLE_EQ(s.perSecond, 100) << "over the one second that has passed";
    // Later, the first half has left the window.
    s = window.Summarise(t0 + 505ms + LatencyWindow::kSpan);
    EXPECT_EQ(s.count, 50u);
    EXPECT_DOUBLE_EQ(s.p50Ms, 75);
    EXPECT_DOUBLE_EQ(s.perSecond, 50.0 / 5);
}

TEST(BridgeLatencyWindow, StaysBoundedUnderAFlood) {
    const Clock::time_point t0 = Clock::now();
    LatencyWindow window(t0);
    for (std::size_t i = 0; i < LatencyWindow::kMaxSamples + 100; ++i) window.Add(t0, 1ms);
    EXPECT_EQ(window.Summarise(t0).count, LatencyWindow::kMaxSamples);
}

TEST(BridgeSyncSkew, FirstToLastDeviceOfEachWholeSync) {
    SyncSkew skew;
    const Clock::time_point t0 = Clock::now();
    // Sync 1: three frames on two devices, the last device done 3 ms after
    // the first.
    for (int i = 0; i < 3; ++i) skew.Expect(1);
    skew.Written(1, 0, t0 + 1ms);
    skew.Released(1);
    skew.Written(1, 1, t0 + 2ms);
    skew.Written(1, 0, t0 + 4ms);  // device 0's second zone
    // Sync 2: one frame never written.
    skew.Expect(2);
    skew.Expect(2);
    skew.Released(2);
    skew.Written(2, 0, t0 + 5ms);
    skew.Abandon(2);
    // Sync 3: one device only, nothing to compare.
    skew.Expect(3);
    skew.Released(3);
    skew.Written(3, 0, t0 + 6ms);

    const SyncSkew::Summary s = skew.Summarise(t0 + 10ms);
    EXPECT_EQ(s.measured, 1u);
    EXPECT_EQ(s.abandoned, 1u);
    EXPECT_EQ(s.skew.count, 1u);
    EXPECT_DOUBLE_EQ(s.skew.p99Ms, 2);  // device 1 at 2 ms, device 0 at 4 ms
}

TEST(BridgeStatusTable, ShowsDevicesZonesAndRefusals) {
    const nlohmann::json status = nlohmann::json::parse(R"({
      "version": "4.2.0", "uptimeSeconds": 12.5,
      "listen": {"address": "127.0.0.1", "ddp": 4048, "e131": 5568, "artnet": 6454, "status": 8082},
      "devices": [{"name": "/dev/ttyACM0", "link": "up", "port": "/dev/ttyACM0", "identifier": "desk",
                   "firmware": "4.2.0",
                   "zones": [{"name": "strip", "leds": 300, "received": 10, "written": 9, "superseded": 1,
                              "dropped": {"link_down": 0, "write_failed": 2},
                              "dataLost": false,
                              "source": {"protocol": "e131", "address": "10.0.0.5:5568", "priority": 150},
                              "framesPerSecond": 59.94, "latencyMs": {"p50": 0.41, "p99": 1.2}}]}],
      "protocols": {"ddp": {"accepted": 5, "refused": {"too_short": 2, "bad_version": 0}}},
      "sync": {"measured": 3, "abandoned": 0, "skewMs": {"p50": 0.1, "p99": 0.3}}
    })");
    const std::string table = FormatStatusTable(status);
    for (const char* part : {"listening on 127.0.0.1: ddp 4048, e131 5568, artnet 6454", "/dev/ttyACM0  up",
                             "strip", "59.94", "write_failed=2", "e131 10.0.0.5:5568 priority 150",
                             "ddp       5         too_short=2", "SYNC skew p50 0.10 ms, p99 0.30 ms (3 measured"}) {
        EXPECT_NE(table.find(part), std::string::npos) << part << "\n" << table;
    }
    EXPECT_EQ(table.find("bad_version"), std::string::npos) << "zero counters are left out";
}

TEST(BridgeStatusTable, OddDocumentsShowDashesInsteadOfFailing) {
    for (const char* text : {"null", "[]", "{\"devices\": 5}", "{\"devices\": [{\"zones\": [1, null]}]}",
                             "{\"protocols\": {\"ddp\": 7}, \"sync\": []}"}) {
        const std::string table = FormatStatusTable(nlohmann::json::parse(text));
        EXPECT_NE(table.find("DEVICE"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace halyx::bridge
