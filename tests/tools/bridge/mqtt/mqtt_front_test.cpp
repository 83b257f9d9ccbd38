// The MQTT front against a real broker (mosquitto on a free loopback port),
// seen through mosquitto_sub and driven through mosquitto_pub, with a
// scripted backend in place of the devices.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "mqtt_broker.h"
#include "mqtt_front.h"

namespace halyx::bridge::mqtt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Broker;
using test::FakeBackend;

constexpr const char* kDesk = "halyx/lab/light/desk/set";
// The backend's name for the device; its topics come from its identifier.
constexpr const char* kKey = "/dev/ttyACM0";

template <class F>
bool WaitFor(F&& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

DeviceDescription Lab() {
    DeviceDescription d;
    d.key = "/dev/ttyACM0";
    d.identifier = "lab";
    d.model = "Tessaron";
    d.firmware = "4.2.0";
    d.online = true;
    d.zones = {{"desk", 60}, {"shelf", 30}};
    config::ModuleConfig climate;
    climate.id = "climate";
    climate.config = std::unordered_map<std::string, config::ModuleConfigValue>{{"dataType", std::string("float32")}};
    d.modules = {climate};
    return d;
}

// Everything the front logged, for checks on what it says (and never says).
class CapturedLog {
public:
    LogSink Sink() {
        return [this](LogLevel, const std::string& line) {
            std::lock_guard lock(mutex_);
            text_ += line + "\n";
        };
    }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

class MqttFrontTest : public ::testing::Test {
protected:
    MqttConfig Config() {
        MqttConfig config;
        config.host = "127.0.0.1";
        config.port = broker_->Port();
        config.statsInterval = 200ms;
        return config;
    }

    void StartFront(MqttConfig config) {
        front_ = std::make_unique<MqttFront>(std::move(config), backend_, log_.Sink());
        std::string error;
        ASSERT_TRUE(front_->Start(error)) << error;
        ASSERT_TRUE(WaitFor([&] { return front_->Counters().connected; })) << log_.Text();
    }

    void SetUp() override {
        broker_ = std::make_unique<Broker>();
        backend_.SetDevices({Lab()});
    }

    // A subscriber that has received the retained message on `ready`, so
    // it sees everything published from now on.
    std::unique_ptr<test::ChildProcess> Watch(const std::string& filter, const std::string& ready) {
        auto sub = broker_->Subscribe(filter);
        EXPECT_TRUE(sub->WaitForLine(ready, 5s)) << sub->Output();
        return sub;
    }

    FrontCounters WaitForCounters(std::function<bool(const FrontCounters&)> done) {
        WaitFor([&] { return done(front_->Counters()); });
        return front_->Counters();
    }

    std::unique_ptr<Broker> broker_;
    FakeBackend backend_;
    CapturedLog log_;
    std::unique_ptr<MqttFront> front_;
};

TEST_F(MqttFrontTest, DiscoveryIsRetainedValidJsonOfTheLightSchema) {
    StartFront(Config());
    // Everything the front publishes at connection, retained.
    auto sub = Watch("#", "halyx/bridge/stats\t");
    ASSERT_TRUE(WaitFor([&] { return sub->CountLines("homeassistant/device_automation/") == 13; })) << sub->Output();
    const std::map<std::string, std::string> retained = broker_->Retained("#");

    EXPECT_EQ(retained.at("halyx/bridge/availability"), "online");
    EXPECT_EQ(retained.at("halyx/lab/availability"), "online");
    EXPECT_EQ(retained.at("halyx/lab/link"), "ON");
    // The keys Home Assistant's MQTT light documents for the JSON schema.
    for (const char* zone : {"desk", "shelf"}) {
        const json light = json::parse(retained.at(std::string("homeassistant/light/halyx_lab/light_") + zone + "/config"));
        for (const char* key : {"name", "unique_id", "schema", "command_topic", "state_topic", "brightness",
                                "brightness_scale", "supported_color_modes", "effect", "effect_list", "availability",
                                "availability_mode", "device", "qos", "retain", "optimistic"}) {
            EXPECT_TRUE(light.contains(key)) << zone << " lacks " << key;
        }
        EXPECT_EQ(light["schema"], "json");
        EXPECT_EQ(light["command_topic"], std::string("halyx/lab/light/") + zone + "/set");
    }
    std::size_t configs = 0;
    for (const auto& [topic, payload] : retained) {
        if (topic.rfind("homeassistant/", 0) != 0) continue;
        ++configs;
        EXPECT_FALSE(json::parse(payload, nullptr, false).is_discarded()) << topic;
    }
    EXPECT_EQ(configs, 2u + 1 + 7 + 1 + 1 + 13);
    // No state for a light nobody has set.
    EXPECT_EQ(retained.count("halyx/lab/light/desk/state"), 0u);
}

TEST_F(MqttFrontTest, CommandsReachTheZoneAndTheStateFollows) {
    StartFront(Config());
    auto sub = Watch("halyx/lab/#", "halyx/lab/availability\tonline");
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON", "color": {"r": 200, "g": 100, "b": 2}, "brightness": 128})"));
    ASSERT_TRUE(backend_.WaitForCommands(1, 5s));
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"effect": "Comet"})"));
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "OFF"})"));
    ASSERT_TRUE(backend_.WaitForCommands(3, 5s));

    const auto commands = backend_.Commands();
    EXPECT_EQ(commands[0].zone, "desk");
    EXPECT_FALSE(commands[0].animation);
    EXPECT_EQ((std::array<int, 3>{commands[0].color.r, commands[0].color.g, commands[0].color.b}),
              (std::array<int, 3>{100, 50, 1}));  // brightness applied on the host
    ASSERT_TRUE(commands[1].animation);
    EXPECT_EQ(*commands[1].animation, led::Animation::Comet);
    EXPECT_EQ(commands[1].delay, EffectDelay(led::Animation::Comet));
    EXPECT_EQ(commands[1].color.r, 100);
    EXPECT_FALSE(commands[2].animation);
    EXPECT_EQ(commands[2].color.r + commands[2].color.g + commands[2].color.b, 0);

    ASSERT_TRUE(sub->WaitForLine(R"("state":"OFF")", 5s)) << sub->Output();
    const json state = json::parse(broker_->Retained("halyx/lab/light/desk/state").at("halyx/lab/light/desk/state"));
    EXPECT_EQ(state, json::parse(R"({"state": "OFF", "color_mode": "rgb", "brightness": 128,
                                     "color": {"r": 200, "g": 100, "b": 2}, "effect": "Comet"})"));
    EXPECT_EQ(front_->Counters().commandsApplied, 3u);
}

TEST_F(MqttFrontTest, RefusedCommandsNeverReachTheDeviceAndAreCounted) {
    // A command the broker kept: it would come again with every reconnection.
    ASSERT_TRUE(broker_->Publish("halyx/lab/light/shelf/set", R"({"state": "ON"})", /*retain=*/true));
    StartFront(Config());
    struct Case {
        const char* topic;
        const char* payload;
    };
    const Case bad[] = {
        {kDesk, "not json"},                                   // malformed
        {kDesk, R"({"color": {"r": 1}})"},                      // malformed
        {kDesk, R"({"color": {"r": 300, "g": 0, "b": 0}})"},   // out of range
        {kDesk, R"({"brightness": -5})"},                       // out of range
        {kDesk, R"({"effect": "Disco"})"},                      // unknown effect
        {"halyx/lab/light/attic/set", R"({"state": "ON"})"},   // no such light
        {"halyx/elsewhere/light/desk/set", R"({"state": "ON"})"},
    };
    for (const Case& c : bad) ASSERT_TRUE(broker_->Publish(c.topic, c.payload));
    // A good command after them: once it arrived, all before it were handled.
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON"})"));
    ASSERT_TRUE(backend_.WaitForCommands(1, 5s));

    backend_.SetRealtime(kKey, "desk", true);
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON"})"));
    backend_.SetRealtime(kKey, "desk", false);
    backend_.SetOnline(kKey, false);
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON"})"));

    const FrontCounters c = WaitForCounters([](const FrontCounters& c) { return c.refusedDeviceAway == 1; });
    EXPECT_EQ(c.refusedMalformed, 3u);
    EXPECT_EQ(c.refusedOutOfRange, 2u);
    EXPECT_EQ(c.refusedUnknownEffect, 1u);
    EXPECT_EQ(c.refusedUnknownLight, 2u);
    EXPECT_EQ(c.refusedRealtime, 1u);
    EXPECT_EQ(c.refusedDeviceAway, 1u);
    // Only the good command (and its re-application when the stream let go)
    // reached the backend.
    for (const auto& command : backend_.Commands()) EXPECT_EQ(command.color.r, 255);
    EXPECT_LE(backend_.Commands().size(), 2u);

    // The counts are on the broker too, for anyone to read.
    ASSERT_TRUE(WaitFor([&] {
        const auto retained = broker_->Retained("halyx/bridge/stats");
        const auto it = retained.find("halyx/bridge/stats");
        return it != retained.end() && json::parse(it->second)["commands_refused"]["device_away"] == 1;
    }));
    const json stats = json::parse(broker_->Retained("halyx/bridge/stats").at("halyx/bridge/stats"));
    EXPECT_EQ(stats["commands_refused"], json::parse(R"({"malformed": 3, "out_of_range": 2, "unknown_effect": 1,
        "unknown_light": 2, "device_away": 1, "realtime": 1})"));
    EXPECT_NE(log_.Text().find("refused command on halyx/lab/light/desk/set: unknown effect"), std::string::npos)
        << log_.Text();
}

TEST_F(MqttFrontTest, AvailabilityFollowsTheLinkAndTheStateComesBack) {
    StartFront(Config());
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON", "color": {"r": 9, "g": 8, "b": 7}})"));
    ASSERT_TRUE(backend_.WaitForCommands(1, 5s));
    auto sub = Watch("halyx/lab/#", "halyx/lab/availability\tonline");

    backend_.SetOnline(kKey, false);
    EXPECT_TRUE(sub->WaitForLine("halyx/lab/availability\toffline", 1s)) << sub->Output();
    EXPECT_TRUE(sub->WaitForLine("halyx/lab/link\tOFF", 1s)) << sub->Output();
    backend_.SetOnline(kKey, true);
    EXPECT_TRUE(WaitFor([&] { return sub->CountLines("halyx/lab/availability\tonline") == 2; }, 1s)) << sub->Output();
    // The zone is given Home Assistant's state again (a device that restarted
    // shows nothing).
    ASSERT_TRUE(backend_.WaitForCommands(2, 5s));
    EXPECT_EQ(backend_.Commands()[1].color.r, 9);
}

TEST_F(MqttFrontTest, RealtimeStreamTakesPrecedenceAndTheStateSaysSo) {
    StartFront(Config());
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON", "effect": "Fire"})"));
    ASSERT_TRUE(backend_.WaitForCommands(1, 5s));
    auto sub = Watch("halyx/lab/light/desk/state", R"("effect":"Fire")");

    backend_.SetRealtime(kKey, "desk", true);
    ASSERT_TRUE(sub->WaitForLine(R"("effect":"Realtime")", 5s)) << sub->Output();
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"effect": "Comet"})"));
    ASSERT_TRUE(WaitFor([&] { return front_->Counters().refusedRealtime == 1; }));
    backend_.SetRealtime(kKey, "desk", false);
    // The stream let go: the zone gets Home Assistant's state back.
    ASSERT_TRUE(backend_.WaitForCommands(2, 5s));
    EXPECT_EQ(backend_.Commands()[1].animation, led::Animation::Fire);
    EXPECT_TRUE(WaitFor([&] { return sub->CountLines(R"("effect":"Fire")") == 2; })) << sub->Output();
}

TEST_F(MqttFrontTest, EventsModulesAndStatisticsArePublished) {
    backend_.SetCounters(kKey, DeviceCounters{});
    StartFront(Config());
    auto sub = Watch("halyx/lab/#", "halyx/lab/stats\t");

    halyx_event record{};
    record.type = HALYX_EVENT_ERROR;
    record.error.errorType = HALYX_ERROR_TYPE_QUEUE_FULL;
    backend_.Listener()->OnDeviceEvent(kKey, halyx::Event(record));
    halyx_event heartbeat{};
    heartbeat.type = HALYX_EVENT_HEART_BEAT;
    backend_.Listener()->OnDeviceEvent(kKey, halyx::Event(heartbeat));
    EXPECT_TRUE(sub->WaitForLine("halyx/lab/event/Error\t{", 5s)) << sub->Output();
    EXPECT_TRUE(sub->WaitForLine(R"(halyx/lab/event	{"error_type":"QueueFull","event_type":"Error")", 5s));

    // The same value twice is published once: state goes out only on change.
    const std::vector<std::uint8_t> warm = {0x00, 0x00, 0xAC, 0x41};  // 21.5
    const std::vector<std::uint8_t> cool = {0x00, 0x00, 0xA0, 0x41};  // 20
    for (const auto* value : {&warm, &warm, &cool}) backend_.Listener()->OnModuleData(kKey, "climate", *value);
    backend_.Listener()->OnModuleData(kKey, "climate", std::vector<std::uint8_t>{1});  // too short for a float
    EXPECT_TRUE(sub->WaitForLine("halyx/lab/module/climate\t20", 5s)) << sub->Output();
    EXPECT_EQ(sub->CountLines("halyx/lab/module/climate\t21.5"), 1u);
    EXPECT_EQ(front_->Counters().moduleValuesSkipped, 1u);

    // A rate needs an earlier sample: wait for one before the counters move.
    ASSERT_TRUE(sub->WaitForLine(R"("bytes_sent":0)", 5s)) << sub->Output();
    DeviceCounters counters;
    counters.framesWritten = 600;
    counters.link.bytesSent = 12345;
    counters.link.dropsBadFrame = 2;
    counters.link.dropsMissingPacket = 1;
    backend_.SetCounters(kKey, counters);
    ASSERT_TRUE(sub->WaitForLine(R"("bytes_sent":12345)", 5s)) << sub->Output();
    const json stats = json::parse(broker_->Retained("halyx/lab/stats").at("halyx/lab/stats"));
    EXPECT_EQ(stats["receive_drops"], 3);
    EXPECT_GT(stats["frames_per_second"].get<double>(), 0.0);
    EXPECT_EQ(sub->CountLines("HeartBeat"), 0u);
}

TEST_F(MqttFrontTest, BrokerRestartedMidRunAndTheBridgeComesBack) {
    StartFront(Config());
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "ON"})"));
    ASSERT_TRUE(backend_.WaitForCommands(1, 5s));

    broker_->Kill();
    ASSERT_TRUE(WaitFor([&] { return !front_->Counters().connected; }));
    broker_->Start();  // empty: it kept nothing
    ASSERT_TRUE(WaitFor([&] { return front_->Counters().connections == 2; }, 10s)) << log_.Text();

    auto sub = Watch("#", "halyx/bridge/stats\t");
    ASSERT_TRUE(WaitFor([&] { return sub->CountLines("homeassistant/device_automation/") == 13; })) << sub->Output();
    EXPECT_EQ(sub->CountLines("halyx/lab/availability\tonline"), 1u);
    EXPECT_EQ(sub->CountLines("halyx/lab/light/desk/state\t"), 1u);
    ASSERT_TRUE(broker_->Publish(kDesk, R"({"state": "OFF"})"));
    ASSERT_TRUE(backend_.WaitForCommands(2, 5s));
}

TEST_F(MqttFrontTest, StopSaysOfflineAndTheBrokerAccountStaysSecret) {
    const Broker::Account account{"bridge", "pa55-word-7"};
    broker_ = std::make_unique<Broker>(account);
    broker_->UseAccount(account);

    MqttConfig wrong = Config();
    wrong.username = "bridge";
    wrong.password = "not-the-pa55";
    front_ = std::make_unique<MqttFront>(wrong, backend_, log_.Sink());
    std::string error;
    ASSERT_TRUE(front_->Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return log_.Text().find("refused the connection") != std::string::npos; })) << log_.Text();
    front_->Stop();

    MqttConfig right = Config();
    right.username = "bridge";
    right.password = "pa55-word-7";
    StartFront(right);
    auto sub = Watch("halyx/bridge/availability", "halyx/bridge/availability\tonline");
    front_->Stop();
    EXPECT_TRUE(sub->WaitForLine("halyx/bridge/availability\toffline", 5s)) << sub->Output();

    const std::string logged = log_.Text();
    EXPECT_NE(logged.find("user bridge"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("pa55"), std::string::npos) << logged;
}

TEST_F(MqttFrontTest, DevicesArePublishedOnceIdentifiedAndToldApart) {
    DeviceDescription unseen = Lab();
    unseen.key = "/dev/ttyACM1";
    unseen.identifier.clear();  // not found yet: nothing to tell Home Assistant
    unseen.online = false;
    DeviceDescription twin = Lab();
    twin.key = "/dev/ttyACM2";  // reports the same identifier as the first
    backend_.SetDevices({Lab(), unseen, twin});
    StartFront(Config());
    auto sub = Watch("halyx/+/availability", "halyx/lab/availability\tonline");
    ASSERT_TRUE(sub->WaitForLine("halyx/lab_2/availability\tonline", 5s)) << sub->Output();

    unseen.identifier = "attic";
    unseen.online = true;
    backend_.SetDevices({Lab(), unseen, twin});
    backend_.SetOnline("/dev/ttyACM1", true);
    ASSERT_TRUE(sub->WaitForLine("halyx/attic/availability\tonline", 5s)) << sub->Output();
    // The bridge and three devices, each under one topic of its own. A
    // refresh may publish a device's unchanged retained state again, and a
    // subscriber that arrives between two refreshes sees it twice.
    std::set<std::string> availability;
    std::istringstream lines(sub->Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/availability\t") != std::string::npos) availability.insert(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(availability.size(), 4u) << sub->Output();
    const auto retained = broker_->Retained("homeassistant/light/#");
    EXPECT_EQ(retained.size(), 6u);
    EXPECT_EQ(retained.count("homeassistant/light/halyx_lab_2/light_desk/config"), 1u);
    EXPECT_EQ(retained.count("homeassistant/light/halyx_attic/light_desk/config"), 1u);
    EXPECT_NE(log_.Text().find("published as lab_2"), std::string::npos) << log_.Text();
}

TEST_F(MqttFrontTest, TlsWithTheBrokersCertificateAuthorityOnly) {
    broker_ = std::make_unique<Broker>(std::nullopt, /*tls=*/true);
    broker_->UseTls();
    // A certificate authority that did not sign the broker's certificate:
    // the bridge refuses the broker, logs why and keeps trying.
    const Broker stranger(std::nullopt, /*tls=*/true);
    MqttConfig wrong = Config();
    wrong.caFile = stranger.CaFile();
    front_ = std::make_unique<MqttFront>(wrong, backend_, log_.Sink());
    std::string error;
    ASSERT_TRUE(front_->Start(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return log_.Text().find("trying again") != std::string::npos; })) << log_.Text();
    EXPECT_FALSE(front_->Counters().connected);
    front_->Stop();

    MqttConfig right = Config();
    right.caFile = broker_->CaFile();
    StartFront(right);
    EXPECT_EQ(broker_->Retained("halyx/lab/availability").at("halyx/lab/availability"), "online");
}

}  // namespace
}  // namespace halyx::bridge::mqtt
