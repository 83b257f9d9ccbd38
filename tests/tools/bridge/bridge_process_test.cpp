// halyx-bridge end to end: simulated devices behind it, packets of the three
// protocols sent to it over loopback, and the pixels each device ends up
// showing checked byte for byte. Every test runs in a network namespace of
// its own (in_netns.sh), so nothing it sends can leave the machine.
#include <gtest/gtest.h>

#include <signal.h>

#include "bridge_harness.h"

namespace halyx::test::bridge {
namespace {

const Cid kSourceA = {0xA1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const Cid kSourceB = {0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<std::string> Args(std::vector<std::string> args) {
    const std::vector<std::string> ports = BridgeProcess::AnyPorts();
    args.insert(args.end(), ports.begin(), ports.end());
    return args;
}

uint64_t Count(const nlohmann::json& status, const char* protocol, const char* refusal) {
    return status["protocols"][protocol]["refused"].value(refusal, uint64_t{0});
}

TEST(BridgeProcess, OneZoneOverDdp) {
    TempDir dir;
    Sim sim(dir, "desk", {{"strip", 300}});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "strip:300"}));
    ASSERT_TRUE(bridge.WaitForLine("DEVICE " + sim.Link() + " attached", kArrival)) << bridge.Output();

    UdpPeer sender;
    const Bytes frame = Ramp(300, 1);
    // 900 bytes in two packets, the second with the push flag.
    sender.Send(DdpWrite(0, Slice(frame, 0, 600), false), bridge.Ddp());
    sender.Send(DdpWrite(600, Slice(frame, 600, 300), true), bridge.Ddp());
    EXPECT_TRUE(sim.WaitForFrame("strip", frame)) << bridge.Output();

    // Before its first push a sender is shown packet by packet: two frames
    // received, each written or replaced by the next.
    const nlohmann::json status = bridge.WaitForStatus([](const auto& s) {
        const auto& zone = ZoneStatus(s, 0, 0);
        return zone["received"] == 2 && zone["written"].template get<int>() + zone["superseded"].template get<int>() == 2;
    });
    const nlohmann::json& zone = ZoneStatus(status, 0, 0);
    EXPECT_EQ(zone["name"], "strip");
    EXPECT_EQ(zone["received"], 2);
    EXPECT_EQ(zone["written"].get<int>() + zone["superseded"].get<int>(), 2) << status.dump(2);
    EXPECT_EQ(zone["source"]["protocol"], "ddp");
    EXPECT_EQ(zone["latencyMs"]["samples"], zone["written"]);
    const nlohmann::json& device = status["devices"][0];
    EXPECT_EQ(device["link"], "up");
    EXPECT_EQ(device["identifier"], "desk");
    EXPECT_EQ(device["port"], sim.Link());
    EXPECT_EQ(status["protocols"]["ddp"]["accepted"], 2);

    // A status query (destination 251) is answered with JSON.
    Bytes query(10, 0);
    query[0] = 0x40 | 0x02;  // version 1, query
    query[1] = 5;
    query[3] = 251;
    sender.Send(query, bridge.Ddp());
    const std::optional<Bytes> reply = sender.Receive(kArrival);
    ASSERT_TRUE(reply.has_value());
    ASSERT_GT(reply->size(), 10u);
    EXPECT_EQ((*reply)[0] & 0xC4, 0x44) << "version 1, reply";
    EXPECT_EQ((*reply)[1] & 0x0F, 5);
    EXPECT_EQ((*reply)[3], 251);
    EXPECT_EQ(((*reply)[8] << 8 | (*reply)[9]) + 10u, reply->size());
    const auto answer = nlohmann::json::parse(reply->begin() + 10, reply->end(), nullptr, false);
    EXPECT_TRUE(answer.contains("status")) << std::string(reply->begin() + 10, reply->end());

    // The same document as a table.
    const RunResult table = RunProgram(HALYX_BRIDGE_PATH, {"--status", "--status-port",
                                                           std::to_string(bridge.StatusPort())});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("strip"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("ddp 127.0.0.1:"), std::string::npos) << table.out;

    EXPECT_EQ(bridge.Terminate(10s), 0);
    EXPECT_EQ(bridge.CountLines("EXIT reason=SIGTERM"), 1u) << bridge.Output();
}

TEST(BridgeProcess, ZoneSpanningTwoUniversesOverMulticastAndArtNet) {
    TempDir dir;
    Sim sim(dir, "shelf", {{"wide", 200}});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "wide:200", "--universe", "7", "--artnet-universe",
                               "3"}));
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer sender;

    // E1.31 to the groups of universes 7 and 8 (239.255.0.7, 239.255.0.8).
    const Bytes frame = Ramp(200, 3);
    sender.Send(E131Data(kSourceA, 7, Slice(frame, 0, 510), 100, 1), bridge.E131(), "239.255.0.7");
    sender.Send(E131Data(kSourceA, 8, Slice(frame, 510, 90), 100, 2), bridge.E131(), "239.255.0.8");
    EXPECT_TRUE(sim.WaitForFrame("wide", frame)) << bridge.Output();

    // Art-Net port-addresses 3 and 4, unicast.
    const Bytes second = Ramp(200, 99);
    sender.Send(ArtDmx(3, Slice(second, 0, 510)), bridge.ArtNet());
    sender.Send(ArtDmx(4, Slice(second, 510, 90)), bridge.ArtNet());
    EXPECT_TRUE(sim.WaitForFrame("wide", second)) << bridge.Output();
    const nlohmann::json status = bridge.Status();
    EXPECT_EQ(ZoneStatus(status, 0, 0)["received"], 2) << "one frame per protocol, each from two universes";
    EXPECT_EQ(ZoneStatus(status, 0, 0)["source"]["protocol"], "artnet");
}

TEST(BridgeProcess, TwoDevicesBehindOneDdpTarget) {
    TempDir dir;
    Sim left(dir, "left", {{"left", 100}});
    Sim right(dir, "right", {{"right", 50}});
    const nlohmann::json config = {
        {"ports", {{"ddp", 0}, {"e131", 0}, {"artnet", 0}, {"status", 0}}},
        {"devices",
         {{{"port", left.Link()}, {"zones", {{{"name", "left"}, {"leds", 100}}}}},
          {{"port", right.Link()}, {"zones", {{{"name", "right"}, {"leds", 50}}}}}}}};
    BridgeProcess bridge({"--config", dir.Write("bridge.json", config.dump())});
    ASSERT_TRUE(bridge.WaitForStatus([](const auto& s) {
        return s["devices"][0]["link"] == "up" && s["devices"][1]["link"] == "up";
    })["devices"][1]["link"] == "up") << bridge.Output();

    UdpPeer sender;
    const Bytes frame = Ramp(150, 5);
    sender.Send(DdpWrite(0, Slice(frame, 0, 240), false), bridge.Ddp());
    sender.Send(DdpWrite(240, Slice(frame, 240, 210), true), bridge.Ddp());
    EXPECT_TRUE(left.WaitForFrame("left", Slice(frame, 0, 300)));
    EXPECT_TRUE(right.WaitForFrame("right", Slice(frame, 300, 150)));
    // One push reached both devices: the skew between them was measured.
    const nlohmann::json status = bridge.WaitForStatus([](const auto& s) { return s["sync"]["measured"] == 1; });
    EXPECT_EQ(status["sync"]["measured"], 1) << status.dump(2);
    EXPECT_EQ(status["sync"]["skewMs"]["samples"], 1);
}

TEST(BridgeProcess, E131HigherPriorityTakesOverAndHandsBackAfterItsTimeOut) {
    TempDir dir;
    Sim sim(dir, "stage", {{"wash", 4}});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "wash:4"}));
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer a, b;
    const Bytes red = Solid(4, 255, 0, 0), green = Solid(4, 0, 255, 0);
    Streamer low(25ms, [&](uint32_t n) { a.Send(E131Data(kSourceA, 1, red, 100, static_cast<uint8_t>(n)), bridge.E131()); });
    ASSERT_TRUE(sim.WaitForFrame("wash", red)) << bridge.Output();

    auto high = std::make_unique<Streamer>(25ms, [&](uint32_t n) {
        b.Send(E131Data(kSourceB, 1, green, 150, static_cast<uint8_t>(n)), bridge.E131());
    });
    ASSERT_TRUE(sim.WaitForFrame("wash", green)) << bridge.Output();
    const nlohmann::json during = bridge.WaitForStatus(
        [](const auto& s) { return s["protocols"]["e131"]["refused"]["lower_priority"].template get<int>() > 0; });
    EXPECT_EQ(ZoneStatus(during, 0, 0)["source"]["priority"], 150);
    EXPECT_GT(ZoneStatus(during, 0, 0)["dropped"]["lower_priority"].get<int>(), 0);

    // The higher source goes quiet (no stream-terminated): the lower one is
    // refused until the higher one's 2.5 s time-out, then takes over again.
    high->Stop();
    const auto stopped = Clock::now();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sim.Frame("wash"), green) << "handed back before the time-out";
    ASSERT_TRUE(sim.WaitForFrame("wash", red)) << bridge.Output();
    // Its last packet left just before `stopped`.
    EXPECT_GE(Clock::now() - stopped, 2400ms);
    EXPECT_EQ(ZoneStatus(bridge.Status(), 0, 0)["source"]["priority"], 100);
}

TEST(BridgeProcess, SynchronisedFramesWaitForTheirSyncPacket) {
    TempDir dir;
    Sim sim(dir, "sync", {{"strip", 10}});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "strip:10", "--artnet-universe", "291"}));
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer sender;

    // E1.31 with sync universe 4000: held until the sync packet.
    const Bytes first = Ramp(10, 11);
    sender.Send(E131Data(kSourceA, 1, first, 100, 1, 4000), bridge.E131());
    bridge.WaitForStatus([](const auto& s) { return s["protocols"]["e131"]["accepted"] == 1; });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ZoneStatus(bridge.Status(), 0, 0)["received"], 0);
    EXPECT_NE(sim.Frame("strip"), first);
    sender.Send(E131Sync(kSourceA, 4000, 1), bridge.E131());
    EXPECT_TRUE(sim.WaitForFrame("strip", first)) << bridge.Output();

    // Art-Net: once ArtSync is in use, ArtDmx waits for the next one.
    const Bytes second = Ramp(10, 77);
    sender.Send(ArtSync(), bridge.ArtNet());
    sender.Send(ArtDmx(291, second), bridge.ArtNet());
    bridge.WaitForStatus([](const auto& s) { return s["protocols"]["artnet"]["accepted"] == 2; });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sim.Frame("strip"), first);
    sender.Send(ArtSync(), bridge.ArtNet());
    EXPECT_TRUE(sim.WaitForFrame("strip", second)) << bridge.Output();

    // ArtPoll: a reply naming the node and its port-address 291 (0x123:
    // Net 1, SubNet 2, Universe 3).
    sender.Send(ArtPoll(), bridge.ArtNet());
    const std::optional<Bytes> reply = sender.Receive(kArrival);
    ASSERT_TRUE(reply.has_value());
    ASSERT_GE(reply->size(), 207u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data()), 7), "Art-Net");
    EXPECT_EQ((*reply)[8] | (*reply)[9] << 8, 0x2100);
    EXPECT_EQ((Bytes{(*reply)[10], (*reply)[11], (*reply)[12], (*reply)[13]}), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ((*reply)[18], 1);          // NetSwitch
    EXPECT_EQ((*reply)[19], 2);          // SubSwitch
    EXPECT_EQ((*reply)[190] & 0x0F, 3);  // SwOut of the first port
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 26)), "halyx-bridge");
}

TEST(BridgeProcess, DataLossActionsAfterTheTimeOutAndWhenTheStreamEnds) {
    TempDir dir;
    Sim sim(dir, "loss", {{"fade", 5}, {"glow", 5}});
    const nlohmann::json config = {
        {"ports", {{"ddp", 0}, {"e131", 0}, {"artnet", 0}, {"status", 0}}},
        {"devices",
         {{{"port", sim.Link()},
           {"zones",
            {{{"name", "fade"}, {"leds", 5}, {"ddp", {{"offset", 0}}}, {"dataLoss", {{"action", "dark"}, {"timeoutMs", 300}}}},
             {{"name", "glow"},
              {"leds", 5},
              {"e131", {{"universe", 9}}},
              {"dataLoss", {{"action", "animation"}, {"animation", "Breathe"}, {"timeoutMs", 60000}}}}}}}}}};
    BridgeProcess bridge({"--config", dir.Write("bridge.json", config.dump())});
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer sender;

    const Bytes frame = Ramp(5, 40);
    sender.Send(DdpWrite(0, frame, true), bridge.Ddp());
    ASSERT_TRUE(sim.WaitForFrame("fade", frame)) << bridge.Output();
    EXPECT_TRUE(sim.WaitForFrame("fade", Solid(5, 0, 0, 0))) << "dark after 300 ms without data";
    EXPECT_TRUE(bridge.WaitForLine("ZONE fade data-loss action=dark", kArrival));

    sender.Send(E131Data(kSourceA, 9, frame, 100, 1), bridge.E131());
    ASSERT_TRUE(sim.WaitForFrame("glow", frame)) << bridge.Output();
    sender.Send(E131Data(kSourceA, 9, frame, 100, 2, 0, kE131Terminated), bridge.E131());
    EXPECT_TRUE(sim.WaitForState("glow", [](const auto& z) {
        return z["mode"] == "animation" && z["animation"]["name"] == "Breathe";
    })) << "the stream ended: at once, not after the minute";

    // On SIGTERM every zone goes to its action.
    sender.Send(DdpWrite(0, frame, true), bridge.Ddp());
    ASSERT_TRUE(sim.WaitForFrame("fade", frame));
    EXPECT_EQ(bridge.Terminate(10s), 0);
    EXPECT_TRUE(sim.WaitForFrame("fade", Solid(5, 0, 0, 0)));
}

TEST(BridgeProcess, MalformedAndForeignPacketsAreRefusedAndCounted) {
    TempDir dir;
    Sim sim(dir, "guard", {{"strip", 4}});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "strip:4", "--allow", "127.0.0.1/32"}));
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer local("127.0.0.1");
    UdpPeer foreign("127.0.0.2");  // loopback too, but outside the allowed network

    const Bytes frame = Solid(4, 9, 8, 7);
    foreign.Send(DdpWrite(0, frame, true), bridge.Ddp());
    foreign.Send(E131Data(kSourceA, 1, frame, 100, 1), bridge.E131());
    foreign.Send(ArtDmx(0, frame), bridge.ArtNet());

    local.Send(Bytes{0x41, 0, 0, 1, 0}, bridge.Ddp());  // shorter than a header
    Bytes noVersion = DdpWrite(0, frame, true);
    noVersion[0] = 0x01;  // push, version 0
    local.Send(noVersion, bridge.Ddp());
    Bytes longer = DdpWrite(0, frame, true);
    longer[9] = static_cast<uint8_t>(frame.size() + 1);  // claims a byte more than it carries
    local.Send(longer, bridge.Ddp());
    Bytes notAcn = E131Data(kSourceA, 1, frame, 100, 1);
    notAcn[4] = 'X';
    local.Send(notAcn, bridge.E131());
    local.Send(Slice(E131Data(kSourceA, 1, frame, 100, 1), 0, 10), bridge.E131());
    local.Send(E131Data(kSourceA, 1, frame, 100, 1, 0, kE131Preview), bridge.E131());
    Bytes notArtNet = ArtDmx(0, frame);
    notArtNet[3] = 'X';
    local.Send(notArtNet, bridge.ArtNet());
    Bytes odd = ArtDmx(0, frame);
    odd[17] = static_cast<uint8_t>(frame.size() - 1);  // odd length
    local.Send(odd, bridge.ArtNet());

    const nlohmann::json status = bridge.WaitForStatus([](const auto& s) {
        uint64_t refused = 0;
        for (const auto& [name, protocol] : s["protocols"].items()) {
            for (const auto& [cause, n] : protocol["refused"].items()) refused += n.template get<uint64_t>();
        }
        return refused >= 11;
    });
    EXPECT_EQ(Count(status, "ddp", "foreign_network"), 1u);
    EXPECT_EQ(Count(status, "e131", "foreign_network"), 1u);
    EXPECT_EQ(Count(status, "artnet", "foreign_network"), 1u);
    EXPECT_EQ(Count(status, "ddp", "too_short"), 1u);
    EXPECT_EQ(Count(status, "ddp", "bad_version"), 1u);
    EXPECT_EQ(Count(status, "ddp", "bad_length"), 1u);
    EXPECT_EQ(Count(status, "e131", "bad_identifier"), 1u);
    EXPECT_EQ(Count(status, "e131", "too_short"), 1u);
    EXPECT_EQ(Count(status, "e131", "preview"), 1u);
    EXPECT_EQ(Count(status, "artnet", "bad_identifier"), 1u);
    EXPECT_EQ(Count(status, "artnet", "bad_length"), 1u);
    for (const char* protocol : {"ddp", "e131", "artnet"}) EXPECT_EQ(status["protocols"][protocol]["accepted"], 0);
    EXPECT_EQ(ZoneStatus(status, 0, 0)["received"], 0);
    // The simulator dumps its state at its first change: none, or "off".
    const nlohmann::json zone = sim.ZoneState("strip");
    EXPECT_TRUE(zone.is_null() || zone["mode"] == "off") << "nothing reached the device: " << zone.dump();

    // Still serving: a good packet from the allowed network shows.
    local.Send(DdpWrite(0, frame, true), bridge.Ddp());
    EXPECT_TRUE(sim.WaitForFrame("strip", frame)) << bridge.Output();
}

TEST(BridgeProcess, DeviceUnpluggedAndReplugguedWhileStreaming) {
    TempDir dir;
    Sim sim(dir, "plug", {{"strip", 60}}, {"--unplug-ms", "700"});
    BridgeProcess bridge(Args({"--device", sim.Link(), "--zone", "strip:60"}));
    ASSERT_TRUE(bridge.WaitForLine("attached", kArrival)) << bridge.Output();
    UdpPeer sender;
    std::atomic<uint32_t> sent{0};
    Streamer stream(30ms, [&](uint32_t n) {
        sender.Send(DdpWrite(0, Ramp(60, static_cast<uint8_t>(n)), true), bridge.Ddp());
        sent = n;
    });
    ASSERT_TRUE(sim.WaitForState("strip", [](const auto& z) { return z["mode"] == "direct"; }));

    ::kill(sim.Process().Pid(), SIGUSR2);
    ASSERT_TRUE(sim.Process().WaitForLine("PLUG port=", kArrival));
    ASSERT_TRUE(bridge.WaitForLine("link=up", kArrival)) << bridge.Output();
    const uint32_t before = sent;
    ASSERT_TRUE(sim.WaitForState("strip", [&](const auto&) { return sent > before + 10; }));
    stream.Stop();
    const Bytes last = Ramp(60, 200);
    sender.Send(DdpWrite(0, last, true), bridge.Ddp());
    EXPECT_TRUE(sim.WaitForFrame("strip", last)) << bridge.Output();

    const nlohmann::json status = bridge.Status();
    EXPECT_EQ(status["devices"][0]["link"], "up");
    EXPECT_EQ(status["devices"][0]["linkDrops"], 1);
    EXPECT_GT(ZoneStatus(status, 0, 0)["dropped"]["link_down"].get<int>(), 0) << "frames sent while it was away";
    EXPECT_EQ(bridge.CountLines("link=down"), 1u) << bridge.Output();
}

TEST(BridgeProcess, DeviceAbsentAtStartIsAttachedWhenItAppears) {
    TempDir dir;
    const std::string link = dir.File("late.link");
    BridgeProcess bridge(Args({"--device", link, "--zone", "strip:3"}));
    EXPECT_EQ(bridge.Status()["devices"][0]["link"], "absent");
    UdpPeer sender;
    sender.Send(DdpWrite(0, Solid(3, 1, 1, 1), true), bridge.Ddp());  // nowhere to go yet

    Sim sim(dir, "late", {{"strip", 3}});
    ASSERT_EQ(sim.Link(), link);
    ASSERT_TRUE(bridge.WaitForStatus([](const auto& s) { return s["devices"][0]["link"] == "up"; })["devices"][0]["link"] ==
                "up")
        << bridge.Output();
    EXPECT_TRUE(sim.WaitForFrame("strip", Solid(3, 1, 1, 1))) << "the frame kept while it was absent";
    const Bytes frame = Ramp(3, 50);
    sender.Send(DdpWrite(0, frame, true), bridge.Ddp());
    EXPECT_TRUE(sim.WaitForFrame("strip", frame)) << bridge.Output();
}

TEST(BridgeProcess, DeviceNamedByIdentifierIsFoundAgainOnAnotherPort) {
    TempDir dir;
    Sim decoy(dir, "decoy", {{"strip", 3}});
    auto first = std::make_unique<Sim>(dir, "finder", std::vector<Sim::ZoneDef>{{"strip", 3}});
    const nlohmann::json config = {
        {"ports", {{"ddp", 0}, {"e131", 0}, {"artnet", 0}, {"status", 0}}},
        {"probe", {dir.File("*.link")}},
        {"devices", {{{"id", "finder"}, {"zones", {{{"name", "strip"}, {"leds", 3}}}}}}}};
    BridgeProcess bridge({"--config", dir.Write("bridge.json", config.dump())});
    ASSERT_TRUE(bridge.WaitForLine("DEVICE finder attached port=" + first->Link(), kArrival)) << bridge.Output();
    UdpPeer sender;
    const Bytes frame = Ramp(3, 1);
    sender.Send(DdpWrite(0, frame, true), bridge.Ddp());
    EXPECT_TRUE(first->WaitForFrame("strip", frame));

    // It goes away and comes back under another name.
    first.reset();
    Sim second(dir, "again", {{"strip", 3}}, {"--id", "finder"});
    ASSERT_TRUE(bridge.WaitForLine("DEVICE finder attached port=" + second.Link(), kArrival)) << bridge.Output();
    const Bytes next = Ramp(3, 100);
    sender.Send(DdpWrite(0, next, true), bridge.Ddp());
    EXPECT_TRUE(second.WaitForFrame("strip", next)) << bridge.Output();
    EXPECT_EQ(decoy.ZoneState("strip"), nullptr) << "the other device was only asked who it is";
    EXPECT_EQ(bridge.Status()["devices"][0]["attaches"], 2);
}

TEST(BridgeProcess, ZonesFromTheDevicesOwnConfiguration) {
    TempDir dir;
    Sim sim(dir, "own", {{"first", 2}, {"second", 171}});
    BridgeProcess bridge(Args({"--device", sim.Link()}));
    EXPECT_TRUE(bridge.WaitForLine("ZONE first leds=2 ddp=0 e131=1/1 artnet=0/1", kArrival)) << bridge.Output();
    EXPECT_TRUE(bridge.WaitForLine("ZONE second leds=171 ddp=2 e131=2/1 artnet=1/1", kArrival)) << bridge.Output();
    UdpPeer sender;
    const Bytes frame = Ramp(173, 1);
    sender.Send(DdpWrite(0, frame, true), bridge.Ddp());
    EXPECT_TRUE(sim.WaitForFrame("first", Slice(frame, 0, 6)));
    EXPECT_TRUE(sim.WaitForFrame("second", Slice(frame, 6, 513)));
}

TEST(BridgeProcess, BadConfigurationExitsWithTwoAndOneLine) {
    TempDir dir;
    const std::string path =
        dir.Write("bad.json", R"({"devices": [{"port": "/dev/x", "zones": [{"name": "z", "leds": "many"}]}]})");
    const RunResult result = RunProgram(HALYX_BRIDGE_PATH, {"--config", path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "halyx-bridge: " + path + ": devices[0].zones[0].leds: must be a whole number from 1 to 1358\n");
}

}  // namespace
}  // namespace halyx::test::bridge
