// The bridge's frame logic without sockets or devices: when a zone's frame
// is complete, what waits for a synchronisation and what it releases, when
// a zone's stream counts as lost; and the newest-wins slots behind it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame_assembler.h"
#include "frame_slots.h"
#include "layout.h"
#include "router.h"

namespace halyx::bridge {
namespace {

using namespace std::chrono_literals;

struct Delivery {
    std::size_t zone;
    std::vector<uint8_t> pixels;
    uint64_t syncId;
};

class RecordingSink : public FrameSink {
public:
    void Deliver(std::size_t zone, std::span<const uint8_t> pixels, const FrameMeta& meta) override {
        deliveries.push_back({zone, {pixels.begin(), pixels.end()}, meta.syncId});
    }
    void SyncReleased(uint64_t syncId) override { released.push_back(syncId); }
    void Superseded(std::size_t zone) override { superseded.push_back(zone); }
    void DataLost(std::size_t zone) override { lost.push_back(zone); }

    std::vector<Delivery> deliveries;
    std::vector<uint64_t> released;
    std::vector<std::size_t> superseded;
    std::vector<std::size_t> lost;
};

ZoneSpec Zone(const std::string& name, uint32_t leds, std::chrono::milliseconds loss = 2500ms) {
    ZoneSpec zone;
    zone.name = name;
    zone.leds = leds;
    zone.autoLayout = true;
    zone.dataLoss.timeout = loss;
    return zone;
}

// Zones laid out as the command line does: DDP one after the other, each zone
// from a new universe (E1.31 from 1, Art-Net from 0).
std::vector<ZoneSpec> LaidOut(std::vector<ZoneSpec> zones) {
    BridgeConfig config;
    DeviceSpec device;
    device.port = "/dev/null";
    device.zones = std::move(zones);
    config.devices.push_back(device);
    EXPECT_EQ(LayOut(config), "");
    return config.devices[0].zones;
}

std::vector<uint8_t> Bytes(std::size_t count, uint8_t first) {
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

class AssemblerTest : public ::testing::Test {
protected:
    void Make(std::vector<ZoneSpec> zones) {
        zones_ = LaidOut(std::move(zones));
        router_ = std::make_unique<Router>(zones_);
        std::vector<std::chrono::milliseconds> timeouts;
        for (const ZoneSpec& z : zones_) timeouts.push_back(z.dataLoss.timeout);
        assembler_ = std::make_unique<FrameAssembler>(*router_, timeouts, sink_);
    }

    Source From(Protocol protocol) const {
        Source s;
        s.protocol = protocol;
        s.ip = {127, 0, 0, 1};
        return s;
    }

    std::vector<ZoneSpec> zones_;
    std::unique_ptr<Router> router_;
    RecordingSink sink_;
    std::unique_ptr<FrameAssembler> assembler_;
    Clock::time_point t0_ = Clock::now();
};

TEST(BridgeLayout, SegmentsFollowWholePixelsPerUniverse) {
    struct Case {
        DmxMapping mapping;
        uint32_t leds;
        std::vector<Segment> expected;
    };
    const Case cases[] = {
        {{1, 1}, 170, {{1, 1, 0, 170}}},
        {{1, 1}, 171, {{1, 1, 0, 170}, {2, 1, 170, 1}}},
        {{5, 1}, 400, {{5, 1, 0, 170}, {6, 1, 170, 170}, {7, 1, 340, 60}}},
        // From channel 4 only 169 whole pixels fit: channels 4..510.
        {{1, 4}, 170, {{1, 4, 0, 169}, {2, 1, 169, 1}}},
        // Channel 510 holds the last whole pixel (510, 511, 512).
        {{3, 510}, 2, {{3, 510, 0, 1}, {4, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Segments(c.mapping, c.leds), c.expected) << c.mapping.universe << "/" << c.mapping.channel;
    }
}

TEST(BridgeLayout, AutomaticZonesFollowOneAnother) {
    BridgeConfig config;
    config.firstUniverse = 10;
    config.firstArtNetPort = 3;
    DeviceSpec a, b;
    a.port = "/dev/a";
    a.zones = {Zone("one", 100), Zone("two", 171)};
    b.port = "/dev/b";
    ZoneSpec fixed = Zone("fixed", 10);
    fixed.autoLayout = false;
    fixed.e131 = DmxMapping{500, 7};
    b.zones = {fixed, Zone("three", 340)};
    config.devices = {a, b};
    ASSERT_EQ(LayOut(config), "");
    const ZoneSpec& one = config.devices[0].zones[0];
    const ZoneSpec& two = config.devices[0].zones[1];
    const ZoneSpec& three = config.devices[1].zones[1];
    EXPECT_EQ(one.ddpOffset, 0u);
    EXPECT_EQ(two.ddpOffset, 100u);
    EXPECT_EQ(three.ddpOffset, 271u);
    EXPECT_EQ(one.e131, (DmxMapping{10, 1}));
    EXPECT_EQ(two.e131, (DmxMapping{11, 1}));  // one universe for "one"
    EXPECT_EQ(three.e131, (DmxMapping{13, 1}));  // two for "two"
    EXPECT_EQ(one.artnet, (DmxMapping{3, 1}));
    EXPECT_EQ(three.artnet, (DmxMapping{6, 1}));
    EXPECT_FALSE(config.devices[1].zones[0].ddpOffset) << "a zone placed by hand keeps only its own places";
    EXPECT_EQ(config.devices[1].zones[0].e131, (DmxMapping{500, 7}));
}

TEST(BridgeLayout, ZonesPastTheLastUniverseAreRefused) {
    BridgeConfig config;
    config.firstUniverse = 63999;
    DeviceSpec device;
    device.port = "/dev/a";
    device.zones = {Zone("wide", 171)};
    config.devices = {device};
    EXPECT_EQ(LayOut(config), "devices[0].zones[0]: zone \"wide\" runs past E1.31 universe 63999");

    config = {};
    config.firstArtNetPort = 0x7FFF;
    device.zones = {Zone("one", 10), Zone("two", 10)};
    config.devices = {device};
    EXPECT_EQ(LayOut(config), "devices[0].zones[1]: no universe left for zone \"two\"");
}

TEST_F(AssemblerTest, DdpWithoutPushShowsEachWriteAtOnce) {
    Make({Zone("a", 2), Zone("b", 2)});
    // Bytes 3..8 of the pixel space: the second pixel of "a" and both of "b".
    assembler_->Ddp(3, Bytes(9, 1), false, From(Protocol::kDdp), t0_);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[0].zone, 0u);
    EXPECT_EQ(sink_.deliveries[0].pixels, (std::vector<uint8_t>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(sink_.deliveries[1].pixels, (std::vector<uint8_t>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(sink_.deliveries[1].syncId, 0u);
    assembler_->Ddp(12, Bytes(6, 1), false, From(Protocol::kDdp), t0_);
    EXPECT_EQ(sink_.deliveries.size(), 2u) << "data beyond every zone is ignored";
}

TEST_F(AssemblerTest, DdpPushReleasesEveryZoneWrittenSinceTheLastPushTogether) {
    Make({Zone("a", 2), Zone("b", 2)});
    assembler_->Ddp(0, Bytes(3, 1), true, From(Protocol::kDdp), t0_);  // first push: sync mode on
    ASSERT_EQ(sink_.deliveries.size(), 1u);
    sink_.deliveries.clear();
    sink_.released.clear();

    assembler_->Ddp(0, Bytes(6, 10), false, From(Protocol::kDdp), t0_ + 10ms);
    assembler_->Ddp(6, Bytes(3, 20), false, From(Protocol::kDdp), t0_ + 11ms);
    EXPECT_TRUE(sink_.deliveries.empty()) << "nothing before the push";
    assembler_->Ddp(9, Bytes(3, 30), true, From(Protocol::kDdp), t0_ + 12ms);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[0].pixels, Bytes(6, 10));
    EXPECT_EQ(sink_.deliveries[1].pixels, (std::vector<uint8_t>{20, 21, 22, 30, 31, 32}));
    EXPECT_NE(sink_.deliveries[0].syncId, 0u);
    EXPECT_EQ(sink_.deliveries[0].syncId, sink_.deliveries[1].syncId);
    EXPECT_EQ(sink_.released, std::vector<uint64_t>{sink_.deliveries[0].syncId});

    // Pushes stopped: after the sync-mode time-out writes show at once again.
    sink_.deliveries.clear();
    assembler_->Ddp(0, Bytes(3, 1), false, From(Protocol::kDdp),
                    t0_ + 12ms + FrameAssembler::kSyncModeTimeout + 1ms);
    EXPECT_EQ(sink_.deliveries.size(), 1u);
}

TEST_F(AssemblerTest, ZoneSpanningUniversesIsCompleteWithItsLastUniverse) {
    Make({Zone("wide", 200)});
    const std::vector<uint8_t> first = Bytes(510, 0);
    const std::vector<uint8_t> second = Bytes(90, 100);
    for (Protocol protocol : {Protocol::kE131, Protocol::kArtNet}) {
        SCOPED_TRACE(ProtocolName(protocol));
        sink_.deliveries.clear();
        const uint16_t base = protocol == Protocol::kE131 ? 1 : 0;
        assembler_->Dmx(protocol, base, first, 0, From(protocol), t0_);
        EXPECT_TRUE(sink_.deliveries.empty());
        assembler_->Dmx(protocol, base + 1, second, 0, From(protocol), t0_);
        ASSERT_EQ(sink_.deliveries.size(), 1u);
        std::vector<uint8_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(sink_.deliveries[0].pixels, expected);
    }
}

TEST_F(AssemblerTest, UniverseArrivingTwiceCompletesTheFrameGatheredSoFar) {
    Make({Zone("wide", 200)});
    assembler_->Dmx(Protocol::kE131, 1, std::vector<uint8_t>(510, 1), 0, From(Protocol::kE131), t0_);
    assembler_->Dmx(Protocol::kE131, 1, std::vector<uint8_t>(510, 2), 0, From(Protocol::kE131), t0_);
    ASSERT_EQ(sink_.deliveries.size(), 1u) << "a sender that only repeats the universe it changes";
    EXPECT_EQ(sink_.deliveries[0].pixels[0], 1);
    assembler_->Dmx(Protocol::kE131, 2, std::vector<uint8_t>(90, 3), 0, From(Protocol::kE131), t0_);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[1].pixels[0], 2);
    EXPECT_EQ(sink_.deliveries[1].pixels[599], 3);
}

TEST_F(AssemblerTest, ShortDmxDataKeepsTheRestOfTheZone) {
    Make({Zone("z", 4)});
    assembler_->Dmx(Protocol::kE131, 1, std::vector<uint8_t>(12, 9), 0, From(Protocol::kE131), t0_);
    // 7 slots: two whole pixels; the partial third keeps its old value.
    assembler_->Dmx(Protocol::kE131, 1, Bytes(7, 1), 0, From(Protocol::kE131), t0_);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[1].pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 9, 9, 9, 9, 9, 9}));
}

TEST_F(AssemblerTest, E131SyncUniverseHoldsFramesUntilItsSyncPacket) {
    Make({Zone("a", 2), Zone("b", 2)});
    assembler_->Dmx(Protocol::kE131, 1, Bytes(6, 1), 7000, From(Protocol::kE131), t0_);
    assembler_->Dmx(Protocol::kE131, 2, Bytes(6, 2), 7000, From(Protocol::kE131), t0_);
    assembler_->Dmx(Protocol::kE131, 2, Bytes(6, 3), 7000, From(Protocol::kE131), t0_);
    EXPECT_TRUE(sink_.deliveries.empty());
    EXPECT_EQ(sink_.superseded, std::vector<std::size_t>{1}) << "b's first frame never went out";
    assembler_->Sync(Protocol::kE131, 6999, t0_);
    EXPECT_TRUE(sink_.deliveries.empty()) << "another sync universe";
    assembler_->Sync(Protocol::kE131, 7000, t0_);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[1].pixels, Bytes(6, 3));
    EXPECT_EQ(sink_.deliveries[0].syncId, sink_.deliveries[1].syncId);
    assembler_->Sync(Protocol::kE131, 7000, t0_);
    EXPECT_EQ(sink_.deliveries.size(), 2u) << "a second sync has nothing to release";
    EXPECT_EQ(sink_.released.size(), 1u);
}

TEST_F(AssemblerTest, FrameWaitingTooLongForItsSyncGoesOutAlone) {
    Make({Zone("a", 2)});
    // Data keeps coming, each frame naming a sync universe that never syncs.
    const auto limit = FrameAssembler::kSyncWaitLimit;
    for (auto t = 0ms; t <= limit; t += 500ms) {
        assembler_->Dmx(Protocol::kE131, 1, Bytes(6, static_cast<uint8_t>(t.count() / 500)), 9,
                        From(Protocol::kE131), t0_ + t);
        assembler_->Tick(t0_ + t);
    }
    EXPECT_TRUE(sink_.deliveries.empty());
    assembler_->Tick(t0_ + limit + 1ms);
    ASSERT_EQ(sink_.deliveries.size(), 1u);
    EXPECT_EQ(sink_.deliveries[0].pixels, Bytes(6, 8)) << "the newest";
    EXPECT_EQ(sink_.deliveries[0].syncId, 0u);
}

TEST_F(AssemblerTest, ArtSyncHoldsArtDmxWhileItIsInUse) {
    Make({Zone("a", 2)});
    assembler_->Dmx(Protocol::kArtNet, 0, Bytes(6, 1), 0, From(Protocol::kArtNet), t0_);
    EXPECT_EQ(sink_.deliveries.size(), 1u) << "no ArtSync seen: at once";
    assembler_->Sync(Protocol::kArtNet, 0, t0_ + 1ms);
    assembler_->Dmx(Protocol::kArtNet, 0, Bytes(6, 2), 0, From(Protocol::kArtNet), t0_ + 2ms);
    EXPECT_EQ(sink_.deliveries.size(), 1u);
    assembler_->Sync(Protocol::kArtNet, 0, t0_ + 3ms);
    ASSERT_EQ(sink_.deliveries.size(), 2u);
    EXPECT_EQ(sink_.deliveries[1].pixels, Bytes(6, 2));
    EXPECT_NE(sink_.deliveries[1].syncId, 0u);
    // ArtSync stopped: immediate again.
    assembler_->Dmx(Protocol::kArtNet, 0, Bytes(6, 3), 0, From(Protocol::kArtNet),
                    t0_ + 3ms + FrameAssembler::kSyncModeTimeout + 1ms);
    EXPECT_EQ(sink_.deliveries.size(), 3u);
}

TEST_F(AssemblerTest, DataLossFiresOncePerStopAfterTheZonesOwnTimeOut) {
    Make({Zone("quick", 1, 100ms), Zone("slow", 1, 1000ms)});
    assembler_->Tick(t0_ + 10s);
    EXPECT_TRUE(sink_.lost.empty()) << "a zone that never streamed has nothing to lose";
    assembler_->Ddp(0, Bytes(6, 1), false, From(Protocol::kDdp), t0_);
    assembler_->Tick(t0_ + 100ms);
    EXPECT_TRUE(sink_.lost.empty());
    assembler_->Tick(t0_ + 101ms);
    EXPECT_EQ(sink_.lost, std::vector<std::size_t>{0});
    assembler_->Tick(t0_ + 500ms);
    EXPECT_EQ(sink_.lost, std::vector<std::size_t>{0});
    assembler_->Tick(t0_ + 1001ms);
    EXPECT_EQ(sink_.lost, (std::vector<std::size_t>{0, 1}));
    assembler_->Ddp(0, Bytes(3, 1), false, From(Protocol::kDdp), t0_ + 2s);
    assembler_->Tick(t0_ + 2101ms);
    EXPECT_EQ(sink_.lost, (std::vector<std::size_t>{0, 1, 0})) << "streaming again, then lost again";
}

TEST_F(AssemblerTest, EndedStreamLosesItsZonesAtOnceAndDropsWhatWaited) {
    Make({Zone("a", 200), Zone("b", 2)});
    assembler_->Dmx(Protocol::kE131, 1, Bytes(510, 1), 0, From(Protocol::kE131), t0_);
    assembler_->Dmx(Protocol::kE131, 3, Bytes(6, 1), 55, From(Protocol::kE131), t0_);
    assembler_->StreamEnded(2);  // the second universe of "a"
    EXPECT_EQ(sink_.lost, std::vector<std::size_t>{0});
    assembler_->StreamEnded(3);
    EXPECT_EQ(sink_.lost, (std::vector<std::size_t>{0, 1}));
    assembler_->Sync(Protocol::kE131, 55, t0_);
    EXPECT_TRUE(sink_.deliveries.empty()) << "the frame waiting for its sync went with the stream";
    // "a" starts over; its first universe's bytes were kept.
    assembler_->Dmx(Protocol::kE131, 2, Bytes(90, 1), 0, From(Protocol::kE131), t0_);
    ASSERT_EQ(sink_.deliveries.size(), 1u);
    EXPECT_EQ(sink_.deliveries[0].pixels[0], 1);
}

TEST(BridgeFrameSlots, NewestFrameWinsAndTheReplacedOneIsReported) {
    FrameSlots slots(2);
    FrameMeta meta;
    meta.syncId = 7;
    EXPECT_FALSE(slots.Put(0, Bytes(3, 1), meta).frame);
    meta.syncId = 8;
    const FrameSlots::Replaced replaced = slots.Put(0, Bytes(3, 2), meta);
    EXPECT_TRUE(replaced.frame);
    EXPECT_EQ(replaced.syncId, 7u);

    std::vector<FrameSlots::Entry> taken;
    ASSERT_TRUE(slots.Take(taken, 0ms));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].kind, FrameSlots::Entry::Kind::kFrame);
    EXPECT_EQ(taken[0].pixels, Bytes(3, 2));
    EXPECT_EQ(taken[0].meta.syncId, 8u);
    EXPECT_EQ(taken[1].kind, FrameSlots::Entry::Kind::kNone);
    EXPECT_FALSE(slots.Take(taken, 0ms)) << "taken once";
    EXPECT_EQ(taken[0].kind, FrameSlots::Entry::Kind::kNone);

    slots.Put(1, Bytes(3, 3), meta);
    const FrameSlots::Replaced byLoss = slots.PutLoss(1);
    EXPECT_TRUE(byLoss.frame) << "a data-loss request replaces an unwritten frame";
    ASSERT_TRUE(slots.Take(taken, 0ms));
    EXPECT_EQ(taken[1].kind, FrameSlots::Entry::Kind::kDataLoss);
    EXPECT_FALSE(slots.Put(1, Bytes(3, 4), meta).frame) << "a data-loss request is not a superseded frame";
}

TEST(BridgeFrameSlots, WakeEndsAWaitingTake) {
    FrameSlots slots(1);
    std::vector<FrameSlots::Entry> taken;
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        slots.Wake();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(slots.Take(taken, 10s));
    EXPECT_LT(Clock::now() - start, 5s);
    waker.join();
}

}  // namespace
}  // namespace halyx::bridge
