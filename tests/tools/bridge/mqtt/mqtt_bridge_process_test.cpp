// halyx-bridge with its MQTT front, end to end: simulated devices behind the
// bridge, a real broker, and mosquitto_sub / mosquitto_pub as Home
// Assistant. Runs in a network namespace of its own, as the bridge's other
// process tests do.
#include <gtest/gtest.h>

#include <signal.h>

#include "../bridge_harness.h"
#include "halyx/builders.hpp"
#include "mqtt_broker.h"

namespace halyx::test::bridge {
namespace {

using nlohmann::json;

constexpr const char* kDeskSet = "halyx/lab/light/desk/set";

json ParseOrNull(const std::string& text) { return json::parse(text, nullptr, false); }

// The bridge's configuration file: one device, its zones, the broker.
std::string WriteConfig(const TempDir& dir, const std::string& link, const json& zones, std::uint16_t brokerPort,
                        const json& extraMqtt = json::object()) {
    json mqtt = {{"host", "127.0.0.1"}, {"port", brokerPort}, {"statsIntervalMs", 200}};
    mqtt.update(extraMqtt);
    const json config = {{"ports", {{"ddp", 0}, {"e131", 0}, {"artnet", 0}, {"status", 0}}},
                         {"devices", {{{"port", link}, {"zones", zones}}}},
                         {"mqtt", mqtt}};
    return dir.Write("bridge.json", config.dump());
}

// Waits until a retained message on `topic` passes `test`.
bool WaitForRetained(const Broker& broker, const std::string& topic, const std::function<bool(const std::string&)>& test,
                     std::chrono::milliseconds timeout = kArrival) {
    auto sub = broker.Subscribe(topic);
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const std::string out = sub->Output();
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = out.substr(start, end - start);
            if (line.rfind(topic + "\t", 0) == 0 && test(line.substr(topic.size() + 1))) return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The retained JSON object on `topic` once the bridge has published it
// (availability may come first); null when it never is retained.
json RetainedJson(const Broker& broker, const std::string& topic) {
    if (!WaitForRetained(broker, topic, [](const std::string& payload) { return ParseOrNull(payload).is_object(); })) {
        return nullptr;
    }
    const std::map<std::string, std::string> retained = broker.Retained(topic);
    const auto it = retained.find(topic);
    return it == retained.end() ? json() : ParseOrNull(it->second);
}

TEST(MqttBridgeProcess, CommandsReachTheZoneByteForByteAndAvailabilityFollowsTheLink) {
    TempDir dir;
    Broker broker;
    Sim sim(dir, "lab", {{"desk", 8}, {"shelf", 4}}, {"--unplug-ms", "1500"});
    std::vector<std::string> args = {"--device", sim.Link(), "--zone", "desk:8", "--zone", "shelf:4",
                                     "--mqtt",   "127.0.0.1:" + std::to_string(broker.Port())};
    const auto ports = BridgeProcess::AnyPorts();
    args.insert(args.end(), ports.begin(), ports.end());
    BridgeProcess bridge(args);
    // The device is named by its port on the command line; its topics and
    // Home Assistant's device come from its identifier.
    const std::string dev = "lab";
    auto sub = broker.Subscribe("halyx/" + dev + "/#");
    ASSERT_TRUE(sub->WaitForLine("halyx/" + dev + "/availability\tonline", kArrival)) << bridge.Output();
    const json light = RetainedJson(broker, "homeassistant/light/halyx_lab/light_desk/config");
    ASSERT_TRUE(light.is_object()) << bridge.Output();
    const std::string set = light["command_topic"];

    ASSERT_TRUE(broker.Publish(set, R"({"state": "ON", "color": {"r": 12, "g": 34, "b": 56}})"));
    EXPECT_TRUE(sim.WaitForFrame("desk", Solid(8, 12, 34, 56))) << bridge.Output();
    EXPECT_EQ(sim.Frame("shelf"), Solid(4, 0, 0, 0));

    ASSERT_TRUE(broker.Publish(set, R"({"effect": "Comet", "brightness": 128})"));
    ASSERT_TRUE(sim.WaitForState("desk", [](const json& z) { return z["mode"] == "animation"; })) << bridge.Output();
    const json animation = sim.ZoneState("desk")["animation"];
    EXPECT_EQ(animation["name"], "Comet");
    EXPECT_EQ(animation["delay"], halyx::device::AnimationBuilder::defaultDelay(halyx::led::Animation::Comet).count());
    EXPECT_EQ(animation["color"], json::array({6, 17, 28}));  // brightness 128 applied on the host

    // Unplugged: the device's entities go unavailable within a second.
    const auto unplugged = Clock::now();
    ::kill(sim.Process().Pid(), SIGUSR2);
    ASSERT_TRUE(sub->WaitForLine("halyx/" + dev + "/availability\toffline", 5s)) << sub->Output();
    const auto offlineAfter = Clock::now() - unplugged;
    EXPECT_LT(offlineAfter, 1s);
    EXPECT_TRUE(sub->WaitForLine("halyx/" + dev + "/link\tOFF", 1s));
    ASSERT_TRUE(broker.Publish(set, R"({"state": "OFF"})"));  // refused: the device is away
    ASSERT_TRUE(sub->WaitForLine("halyx/" + dev + "/availability\tonline", kArrival)) << bridge.Output();
    // Available again, showing what Home Assistant last set.
    EXPECT_TRUE(sim.WaitForState("desk", [](const json& z) { return z["mode"] == "animation"; }));
    const json status = bridge.WaitForStatus([](const json& s) { return s["mqtt"]["commands_refused"]["device_away"] == 1; });
    EXPECT_EQ(status["mqtt"]["commands_refused"]["device_away"], 1) << status.dump(2);
    std::printf("availability offline %.0f ms after the unplug\n",
                std::chrono::duration<double, std::milli>(offlineAfter).count());
}

TEST(MqttBridgeProcess, RefusedCommandsAreCountedAndNeverReachTheDevice) {
    TempDir dir;
    Broker broker;
    Sim sim(dir, "lab", {{"desk", 4}});
    BridgeProcess bridge({"--config", WriteConfig(dir, sim.Link(), json::array({{{"name", "desk"}, {"leds", 4}}}),
                                                  broker.Port())});
    ASSERT_TRUE(WaitForRetained(broker, "homeassistant/light/halyx_lab/light_desk/config",
                                [](const std::string& p) { return ParseOrNull(p).is_object(); }))
        << bridge.Output();
    const std::string set = kDeskSet;
    for (const char* payload : {"{\"state\": \"ON\"", R"({"color": {"r": 1, "g": 2, "b": 999}})",
                                R"({"effect": "Disco"})", R"({"brightness": "high"})"}) {
        ASSERT_TRUE(broker.Publish(set, payload));
    }
    ASSERT_TRUE(broker.Publish(set, R"({"state": "ON", "color": {"r": 7, "g": 7, "b": 7}})"));
    EXPECT_TRUE(sim.WaitForFrame("desk", Solid(4, 7, 7, 7))) << bridge.Output();

    const json status = bridge.WaitForStatus([](const json& s) { return s["mqtt"]["commands_applied"] == 1; });
    const json& refused = status["mqtt"]["commands_refused"];
    EXPECT_EQ(refused["malformed"], 2) << status.dump(2);
    EXPECT_EQ(refused["out_of_range"], 1);
    EXPECT_EQ(refused["unknown_effect"], 1);
    EXPECT_EQ(sim.ZoneState("desk")["commands"], 1) << "only the good command reached the device";
    EXPECT_TRUE(WaitForRetained(broker, "halyx/bridge/stats", [](const std::string& p) {
        const json stats = ParseOrNull(p);
        return stats.is_object() && stats["commands_refused"]["malformed"] == 2;
    }));
    EXPECT_NE(bridge.Output().find("MQTT refused command on " + set + ": unknown effect"), std::string::npos)
        << bridge.Output();
    const RunResult table = RunProgram(HALYX_BRIDGE_PATH, {"--status", "--status-port", std::to_string(bridge.StatusPort())});
    EXPECT_NE(table.out.find("MQTT 127.0.0.1:" + std::to_string(broker.Port()) +
                             " connected, commands 1 applied, refused malformed=2 out_of_range=1 unknown_effect=1"),
              std::string::npos)
        << table.out;
}

TEST(MqttBridgeProcess, ModulesEventsAndAStreamThatTakesPrecedence) {
    TempDir dir;
    Broker broker;
    // A device with a typed sensor and a script that sends a reading and an
    // Error event once the bridge is there.
    const json simConfig = {
        {"channels", {{"ch1", {{"length", 4}, {"zones", {{{"id", "desk"}, {"type", "strip"}, {"length", 4}}}}}}}},
        {"sensors",
         {{{"id", "climate"}, {"type", "temperature"}, {"pollingRateMs", 0}, {"connection", "I2C"},
           {"config", {{"dataType", "float32"}, {"unit", "°C"}}}}}}};
    const std::string script = dir.Write("lab.script", "wait-handshake\nsleep 1500\nmodule climate 0000ac41\n"
                                                       "error QueueFull overflow\n");
    const std::string link = dir.File("lab.link");
    SimProcess sim({"--config", dir.Write("lab.sim.json", simConfig.dump()), "--link", link, "--id", "lab",
                    "--script", script, "--no-module-data"});
    const json zones = json::array({{{"name", "desk"}, {"leds", 4}, {"dataLoss", {{"action", "dark"}, {"timeoutMs", 300}}}}});
    BridgeProcess bridge({"--config", WriteConfig(dir, link, zones, broker.Port())});
    const std::string dev = "halyx/lab";
    auto sub = broker.Subscribe("halyx/#");

    EXPECT_TRUE(sub->WaitForLine(dev + "/module/climate\t21.5", kArrival)) << sub->Output() << bridge.Output();
    EXPECT_TRUE(sub->WaitForLine(dev + "/event/Error\t{", kArrival)) << sub->Output();
    const json sensor = RetainedJson(broker, "homeassistant/sensor/halyx_lab/module_climate/config");
    ASSERT_TRUE(sensor.is_object()) << bridge.Output();
    EXPECT_EQ(sensor["unit_of_measurement"], "°C");

    ASSERT_TRUE(broker.Publish(dev + "/light/desk/set", R"({"state": "ON", "effect": "Fire"})"));
    ASSERT_TRUE(sub->WaitForLine(R"("effect":"Fire")", kArrival)) << sub->Output();

    // A DDP stream has the zone while it flows: the light says "Realtime"
    // and Home Assistant's commands are refused.
    UdpPeer sender;
    const Bytes frame = Ramp(4, 9);
    {
        Streamer stream(50ms, [&](uint32_t) { sender.Send(DdpWrite(0, frame, true), bridge.Ddp()); });
        ASSERT_TRUE(sub->WaitForLine(R"("effect":"Realtime")", kArrival)) << sub->Output() << bridge.Output();
        ASSERT_TRUE(broker.Publish(dev + "/light/desk/set", R"({"state": "ON", "effect": "Comet"})"));
        ASSERT_TRUE(bridge.WaitForStatus([](const json& s) { return s["mqtt"]["commands_refused"]["realtime"] == 1; })
                        ["mqtt"]["commands_refused"]["realtime"] == 1);
        EXPECT_EQ(sim.CountLines("animation=Comet"), 0u);
        EXPECT_TRUE(WaitForRetained(broker, dev + "/light/desk/state",
                                    [](const std::string& p) { return p.find("Realtime") != std::string::npos; }));
    }
    // The stream stopped: after its data-loss action the zone returns to
    // what Home Assistant set.
    EXPECT_TRUE(sim.WaitForLine("zone=desk animation=Fire", kArrival));
    EXPECT_TRUE(WaitForRetained(broker, dev + "/light/desk/state",
                                [](const std::string& p) { return p.find(R"("effect":"Fire")") != std::string::npos; }));
    EXPECT_EQ(sim.CountLines("animation=Fire"), 2u) << sim.Output();
}

TEST(MqttBridgeProcess, BrokerRestartedMidRunThenTheBridgeKilled) {
    TempDir dir;
    Broker broker;
    Sim sim(dir, "lab", {{"desk", 2}});
    BridgeProcess bridge({"--config", WriteConfig(dir, sim.Link(), json::array({{{"name", "desk"}, {"leds", 2}}}),
                                                  broker.Port(), {{"keepAlive", 5}})});
    const std::string set = kDeskSet;
    ASSERT_TRUE(WaitForRetained(broker, "halyx/bridge/availability", [](const std::string& p) { return p == "online"; }));

    broker.Kill();
    ASSERT_TRUE(bridge.WaitForLine("MQTT connection to 127.0.0.1", kArrival)) << bridge.Output();
    broker.Start();  // empty: no persistence
    // The bridge comes back by itself and publishes everything again.
    ASSERT_TRUE(WaitForRetained(broker, "homeassistant/light/halyx_lab/light_desk/config",
                                [](const std::string& p) { return ParseOrNull(p).is_object(); }, 40s))
        << bridge.Output();
    ASSERT_TRUE(broker.Publish(set, R"({"state": "ON", "color": {"r": 1, "g": 2, "b": 3}})"));
    EXPECT_TRUE(sim.WaitForFrame("desk", Solid(2, 1, 2, 3))) << bridge.Output();

    // Gone without a goodbye: the broker publishes the bridge's last will.
    auto sub = broker.Subscribe("halyx/bridge/availability");
    ASSERT_TRUE(sub->WaitForLine("halyx/bridge/availability\tonline", kArrival));
    ::kill(bridge.Pid(), SIGKILL);
    EXPECT_TRUE(sub->WaitForLine("halyx/bridge/availability\toffline", kArrival)) << sub->Output();
}

TEST(MqttBridgeProcess, BadBrokerSettingsExitWithTwoAndOneLine) {
    TempDir dir;
    const std::string path = dir.Write("bad.json", R"({"devices": [{"port": "/dev/x", "zones": [{"name": "z", "leds": 1}]}],
                                                      "mqtt": {"host": "broker", "port": 0}})");
    const RunResult file = RunProgram(HALYX_BRIDGE_PATH, {"--config", path});
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err, "halyx-bridge: " + path + ": mqtt.port: must be a whole number from 1 to 65535\n");

    const RunResult option = RunProgram(HALYX_BRIDGE_PATH, {"--device", "/dev/x", "--zone", "z:1", "--mqtt", "broker:0"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("--mqtt: port must be a whole number from 1 to 65535, got 0"), std::string::npos)
        << option.err;
}

}  // namespace
}  // namespace halyx::test::bridge
