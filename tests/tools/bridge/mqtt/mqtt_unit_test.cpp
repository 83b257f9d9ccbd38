// The MQTT front's pieces that need no broker: configuration, command
// checking, state and colour scaling, topic names, module values,
// discovery messages and event payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "discovery.h"
#include "effects.h"
#include "halyx/builders.hpp"
#include "event_payload.h"
#include "light_command.h"
#include "light_state.h"
#include "log_limiter.h"
#include "module_value.h"
#include "mqtt_config.h"
#include "mqtt_broker.h"
#include "topics.h"

namespace halyx::bridge::mqtt {
namespace {

using nlohmann::json;

// ---- configuration ----

struct ConfigCase {
    const char* text;
    const char* error;  // null: accepted
};

TEST(MqttConfig, KeysAreCheckedAndNamedInTheError) {
    const ConfigCase cases[] = {
        {R"({"host": "broker"})", nullptr},
        {R"({"host": "broker", "port": 1884, "clientId": "b1", "topicPrefix": "home/leds",
             "discoveryPrefix": "ha", "keepAlive": 30, "statsIntervalMs": 500})", nullptr},
        {R"({"host": "broker", "username": "u", "password": "p"})", nullptr},
        {R"({})", "mqtt.host: is required"},
        {R"({"host": ""})", "mqtt.host: must be a non-empty string"},
        {R"({"host": 5})", "mqtt.host: must be a non-empty string"},
        {R"({"host": "b", "port": 0})", "mqtt.port: must be a whole number from 1 to 65535"},
        {R"({"host": "b", "port": 65536})", "mqtt.port: must be a whole number from 1 to 65535"},
        {R"({"host": "b", "port": "1883"})", "mqtt.port: must be a whole number"},
        {R"({"host": "b", "port": 1883.5})", "mqtt.port: must be a whole number"},
        {R"({"host": "b", "pasword": "x"})", "mqtt.pasword: unknown key"},
        {R"({"host": "b", "password": "p"})", "mqtt.password: needs mqtt.username"},
        {R"({"host": "b", "username": "u", "password": "p", "passwordFile": "f"})",
         "mqtt.passwordFile: give either password or passwordFile, not both"},
        {R"({"host": "b", "username": "u", "passwordFile": "/nonexistent/pw"})",
         "mqtt.passwordFile: cannot read /nonexistent/pw"},
        {R"({"host": "b", "caFile": "/nonexistent/ca.pem"})", "mqtt.caFile: cannot read /nonexistent/ca.pem"},
        {R"({"host": "b", "topicPrefix": "halyx/#"})", "mqtt.topicPrefix: must not contain '+' or '#'"},
        {R"({"host": "b", "discoveryPrefix": "/ha"})", "mqtt.discoveryPrefix: must not begin or end with '/'"},
        {R"({"host": "b", "topicPrefix": "a//b"})", "mqtt.topicPrefix: must not begin or end with '/' or have an empty level"},
        {R"({"host": "b", "keepAlive": 2})", "mqtt.keepAlive: must be a whole number from 5 to 65535"},
        {R"({"host": "b", "statsIntervalMs": -1})", "mqtt.statsIntervalMs: must be a whole number from 100"},
        {R"("broker")", "mqtt: must be an object"},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.text);
        MqttConfig config;
        std::string error;
        const bool ok = ParseMqttConfig(json::parse(c.text), {}, config, error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
}

TEST(MqttConfig, DefaultsAndValuesRead) {
    MqttConfig config;
    std::string error;
    ASSERT_TRUE(ParseMqttConfig(json::parse(R"({"host": "broker"})"), {}, config, error)) << error;
    EXPECT_EQ(config.host, "broker");
    EXPECT_EQ(config.port, kDefaultPort);
    EXPECT_EQ(config.clientId, "halyx-bridge");
    EXPECT_EQ(config.topicPrefix, "halyx");
    EXPECT_EQ(config.discoveryPrefix, "homeassistant");
    EXPECT_FALSE(config.username);
    EXPECT_FALSE(config.password);
    EXPECT_FALSE(config.caFile);

    ASSERT_TRUE(ParseMqttConfig(json::parse(R"({"host": "h", "port": 2000, "statsIntervalMs": 250, "keepAlive": 7})"),
                                {}, config, error));
    EXPECT_EQ(config.port, 2000);
    EXPECT_EQ(config.statsInterval, std::chrono::milliseconds(250));
    EXPECT_EQ(config.keepAlive, std::chrono::seconds(7));
}

TEST(MqttConfig, PasswordFileAndCaFileRelativeToTheConfigurationFolder) {
    test::TempDir dir;
    dir.Write("pw", "s3cret\n");
    dir.Write("ca.pem", "not checked here");
    dir.Write("empty", "\n");
    MqttConfig config;
    std::string error;
    ASSERT_TRUE(ParseMqttConfig(json::parse(R"({"host": "b", "username": "u", "passwordFile": "pw", "caFile": "ca.pem"})"),
                                dir.Path(), config, error))
        << error;
    EXPECT_EQ(config.password, "s3cret");  // the line end is not part of it
    EXPECT_EQ(config.caFile, (dir.Path() / "ca.pem").string());
    EXPECT_EQ(config.port, kDefaultTlsPort);  // TLS without a port: 8883

    EXPECT_FALSE(ParseMqttConfig(json::parse(R"({"host": "b", "username": "u", "passwordFile": "empty"})"), dir.Path(),
                                 config, error));
    EXPECT_EQ(error, "mqtt.passwordFile: empty is empty");
    // A failed parse leaves the configuration as it was.
    EXPECT_EQ(config.password, "s3cret");
}

TEST(MqttConfig, Endpoint) {
    struct Case {
        const char* text;
        const char* host;  // null: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"broker", "broker", 1000},    {"broker:1884", "broker", 1884}, {"10.0.0.2:1", "10.0.0.2", 1},
        {"[::1]:1884", "::1", 1884},   {"[::1]", "::1", 1000},          {"::1", "::1", 1000},
        {"", nullptr, 0},              {"broker:", nullptr, 0},         {":1883", nullptr, 0},
        {"broker:0", nullptr, 0},      {"broker:65536", nullptr, 0},    {"broker:18a3", nullptr, 0},
        {"broker:99999999999999999999", nullptr, 0}, {"[::1", nullptr, 0}, {"[::1]1883", nullptr, 0},
        {"[]:1883", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MqttConfig config;
        config.port = 1000;
        std::string error;
        const bool ok = ParseMqttEndpoint(c.text, config, error);
        ASSERT_EQ(ok, c.host != nullptr) << error;
        if (ok) {
            EXPECT_EQ(config.host, c.host);
            EXPECT_EQ(config.port, c.port);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// ---- commands ----

TEST(LightCommand, CheckedBeforeUse) {
    struct Case {
        std::string payload;
        std::optional<CommandRefusal> refusal;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"state": "ON"})", std::nullopt},
        {R"({"state": "OFF"})", std::nullopt},
        {R"({"state": "ON", "color": {"r": 255, "g": 0, "b": 7}, "brightness": 128})", std::nullopt},
        {R"({"color": {"r": 1.0, "g": 2, "b": 3}})", std::nullopt},  // a whole number written as a float
        {R"({"effect": "Comet"})", std::nullopt},
        {R"({"effect": "None"})", std::nullopt},
        {R"({"state": "ON", "transition": 2.5, "flash": 2, "unknown": [1]})", std::nullopt},
        {"", CommandRefusal::Malformed},
        {"ON", CommandRefusal::Malformed},
        {R"({"state": "ON")", CommandRefusal::Malformed},
        {R"(["state", "ON"])", CommandRefusal::Malformed},
        {R"({})", CommandRefusal::Malformed},
        {R"({"transition": 1})", CommandRefusal::Malformed},
        {R"({"state": true})", CommandRefusal::Malformed},
        {R"({"color": "red"})", CommandRefusal::Malformed},
        {R"({"color": {"h": 10, "s": 100}})", CommandRefusal::Malformed},
        {R"({"color": {"r": "1", "g": 2, "b": 3}})", CommandRefusal::Malformed},
        {R"({"brightness": "full"})", CommandRefusal::Malformed},
        {R"({"effect": 3})", CommandRefusal::Malformed},
        {R"({"transition": "slow"})", CommandRefusal::Malformed},
        {"{\"effect\": \"\xff\"}", CommandRefusal::Malformed},  // not UTF-8
        {std::string(kMaxCommandBytes + 1, ' '), CommandRefusal::Malformed},
        {R"({"state": "TOGGLE"})", CommandRefusal::OutOfRange},
        {R"({"color": {"r": 256, "g": 0, "b": 0}})", CommandRefusal::OutOfRange},
        {R"({"color": {"r": -1, "g": 0, "b": 0}})", CommandRefusal::OutOfRange},
        {R"({"color": {"r": 0, "g": 0.5, "b": 0}})", CommandRefusal::OutOfRange},
        {R"({"brightness": 300})", CommandRefusal::OutOfRange},
        {R"({"brightness": 1e40})", CommandRefusal::OutOfRange},
        {R"({"state": "ON", "transition": -1})", CommandRefusal::OutOfRange},
        {R"({"effect": "Disco"})", CommandRefusal::UnknownEffect},
        {R"({"effect": "comet"})", CommandRefusal::UnknownEffect},  // names are exact
        {R"({"effect": "Realtime"})", CommandRefusal::UnknownEffect},
        {R"({"effect": "Stripes"})", CommandRefusal::UnknownEffect},  // in the catalogue, not an animation to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.substr(0, 80));
        const ParsedCommand parsed = ParseLightCommand(c.payload);
        if (!c.refusal) {
            EXPECT_TRUE(parsed.command) << parsed.reason;
        } else {
            EXPECT_FALSE(parsed.command);
            EXPECT_EQ(parsed.refusal, *c.refusal) << parsed.reason;
            EXPECT_FALSE(parsed.reason.empty());
        }
    }
}

TEST(LightCommand, ValuesRead) {
    const ParsedCommand parsed =
        ParseLightCommand(R"({"state": "ON", "color": {"r": 255, "g": 128, "b": 0}, "brightness": 64, "effect": "Fire"})");
    ASSERT_TRUE(parsed.command);
    const LightCommand& c = *parsed.command;
    EXPECT_EQ(c.on, true);
    ASSERT_TRUE(c.color);
    EXPECT_EQ(c.color->r, 255);
    EXPECT_EQ(c.color->g, 128);
    EXPECT_EQ(c.color->b, 0);
    EXPECT_EQ(c.brightness, 64);
    EXPECT_EQ(c.effect, "Fire");
}

TEST(Effects, ListHasNoneEveryAnimationAndRealtime) {
    const std::vector<std::string>& list = EffectList();
    ASSERT_EQ(list.size(), led::animationNames.size() + 2);
    EXPECT_EQ(list.front(), "None");
    EXPECT_EQ(list.back(), "Realtime");
    for (const auto& [animation, name] : led::animationNames) {
        const auto effect = FindEffect(name);
        ASSERT_TRUE(effect) << name;
        EXPECT_EQ(effect->animation, animation);
    }
    EXPECT_FALSE(FindEffect("None")->animation);
    EXPECT_EQ(EffectDelay(led::Animation::Comet), halyx::device::AnimationBuilder::defaultDelay(led::Animation::Comet));
}

// ---- state ----

TEST(LightState, CommandsAndBrightnessScaling) {
    struct Case {
        const char* command;
        bool on;
        halyx_color zone;  // what the zone is sent
    };
    // Applied one after the other, from the initial state (off, white, full).
    const Case steps[] = {
        {R"({"state": "ON"})", true, {255, 255, 255}},
        {R"({"color": {"r": 200, "g": 100, "b": 1}})", true, {200, 100, 1}},
        {R"({"brightness": 128})", true, {100, 50, 1}},  // (c * b + 127) / 255
        {R"({"state": "OFF"})", false, {0, 0, 0}},
        {R"({"state": "ON"})", true, {100, 50, 1}},  // colour and brightness kept through off
        {R"({"brightness": 0})", true, {0, 0, 0}},
        {R"({"brightness": 255, "color": {"r": 0, "g": 0, "b": 255}})", true, {0, 0, 255}},
    };
    LightState state;
    for (const Case& step : steps) {
        SCOPED_TRACE(step.command);
        state = ApplyCommand(state, *ParseLightCommand(step.command).command);
        EXPECT_EQ(state.on, step.on);
        const halyx_color c = ZoneColor(state);
        EXPECT_EQ(c.r, step.zone.r);
        EXPECT_EQ(c.g, step.zone.g);
        EXPECT_EQ(c.b, step.zone.b);
    }
}

TEST(LightState, PayloadFollowsTheJsonSchemaAndShowsRealtime) {
    LightState state;
    state.on = true;
    state.color = {1, 2, 3};
    state.brightness = 40;
    state.effect = "Comet";
    const json doc = json::parse(StatePayload(state, false));
    EXPECT_EQ(doc, json::parse(R"({"state": "ON", "color_mode": "rgb", "brightness": 40,
                                   "color": {"r": 1, "g": 2, "b": 3}, "effect": "Comet"})"));
    state.on = false;
    const json streamed = json::parse(StatePayload(state, true));
    EXPECT_EQ(streamed["state"], "ON");
    EXPECT_EQ(streamed["effect"], "Realtime");
}

// ---- topics ----

TEST(Topics, NamesBecomeSingleLevels) {
    const std::pair<const char*, const char*> cases[] = {
        {"desk", "desk"}, {"Desk-2_a", "Desk-2_a"}, {"a/b", "a_b"}, {"+", "_"}, {"#", "_"},
        {"shelf left", "shelf_left"}, {"", "_"}, {"caf\xc3\xa9", "caf__"},
    };
    for (const auto& [name, level] : cases) EXPECT_EQ(TopicLevel(name), level) << name;
}

TEST(Topics, LightCommandTopicsRecognised) {
    const Topics t("home/leds", "homeassistant");
    EXPECT_EQ(t.LightCommand("dev", "desk"), "home/leds/dev/light/desk/set");
    EXPECT_EQ(t.AllLightCommands(), "home/leds/+/light/+/set");
    const auto address = t.ParseLightCommand("home/leds/dev/light/desk/set");
    ASSERT_TRUE(address);
    EXPECT_EQ(address->dev, "dev");
    EXPECT_EQ(address->zone, "desk");
    for (const char* other : {"home/leds/dev/light/desk/state", "home/leds/dev/light/desk", "home/leds/dev/light/desk/set/x",
                              "home/led/dev/light/desk/set", "home/leds/dev/module/desk/set", "home/leds//light/desk/set",
                              "home/leds/dev/light//set", "home/leds", ""}) {
        EXPECT_FALSE(t.ParseLightCommand(other)) << other;
    }
}

// ---- module values ----

TEST(ModuleValue, HexOrNumberByConfiguredType) {
    struct Case {
        ModuleValueType type;
        std::vector<std::uint8_t> payload;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {ModuleValueType::Hex, {0x00, 0xAB, 0x10}, "00ab10"},
        {ModuleValueType::Hex, {}, ""},
        {ModuleValueType::Float32, {0x00, 0x00, 0xAC, 0x41}, "21.5"},
        {ModuleValueType::Float32, {0x00, 0x00, 0xC0, 0x7F}, std::nullopt},  // NaN
        {ModuleValueType::Float32, {0x00, 0x00, 0xAC}, std::nullopt},        // too short
        {ModuleValueType::Int8, {0xFF}, "-1"},
        {ModuleValueType::UInt8, {0xFF, 0x01}, "255"},
        {ModuleValueType::Int16, {0x00, 0x80}, "-32768"},
        {ModuleValueType::UInt16, {0x34, 0x12}, "4660"},
        {ModuleValueType::Int32, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {ModuleValueType::UInt32, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {ModuleValueType::UInt32, {0xFF, 0xFF}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatModuleValue(c.type, c.payload), c.shown);
    const std::vector<std::uint8_t> big(1000, 0x5A);
    EXPECT_EQ(FormatModuleValue(ModuleValueType::Hex, big)->size(), 2 * kMaxHexBytes);
}

TEST(ModuleValue, TypeFromTheModuleConfiguration) {
    config::ModuleConfig module;
    EXPECT_EQ(ModuleSpec(module).type, ModuleValueType::Hex);
    module.config = std::unordered_map<std::string, config::ModuleConfigValue>{{"dataType", std::string("int16")},
                                                                               {"unit", std::string("lx")}};
    EXPECT_EQ(ModuleSpec(module).type, ModuleValueType::Int16);
    EXPECT_EQ(ModuleSpec(module).unit, "lx");
    (*module.config)["dataType"] = std::string("double");
    EXPECT_EQ(ModuleSpec(module).type, ModuleValueType::Hex);
    EXPECT_EQ(ModuleSpec(module).unknownType, "double");
    EXPECT_TRUE(ModuleSpec(module).unit.empty());
}

// ---- discovery ----

DeviceDescription SampleDevice() {
    DeviceDescription d;
    d.key = "front room";
    d.identifier = "ctl-7";
    d.model = "Tessaron";
    d.firmware = "4.2.0";
    d.online = true;
    d.zones = {{"desk", 60}, {"shelf", 60}};
    config::ModuleConfig climate;
    climate.id = "climate";
    climate.config = std::unordered_map<std::string, config::ModuleConfigValue>{{"dataType", std::string("float32")},
                                                                                {"unit", std::string("°C")}};
    config::ModuleConfig motion;
    motion.id = "motion";
    d.modules = {climate, motion};
    return d;
}

TEST(Discovery, MessagesAreValidAndComplete) {
    const Topics topics("halyx", "homeassistant");
    const DeviceDescription device = SampleDevice();
    const DiscoveryInput input{topics, device, "ctl-7", {"desk", "shelf"}, {"climate", "motion"}, "4.2.0"};
    const std::vector<MqttMessage> messages = DiscoveryMessages(input);

    std::set<std::string> uniqueIds;
    std::map<std::string, json> byTopic;
    for (const MqttMessage& m : messages) {
        const json doc = json::parse(m.payload);  // throws on invalid JSON
        byTopic[m.topic] = doc;
        ASSERT_TRUE(doc.contains("device")) << m.topic;
        EXPECT_EQ(doc["device"]["identifiers"], json::array({"halyx_ctl-7"}));
        EXPECT_EQ(doc["device"]["sw_version"], "4.2.0");
        EXPECT_EQ(doc["device"]["model"], "Tessaron");
        if (doc.contains("unique_id")) {
            EXPECT_TRUE(uniqueIds.insert(doc["unique_id"]).second) << m.topic;
        }
    }
    // 2 lights, link, 7 stats, 2 modules, events, 13 triggers.
    EXPECT_EQ(messages.size(), 2u + 1 + StatSensors().size() + 2 + 1 + OfferedEventTypes().size());

    const json& light = byTopic.at("homeassistant/light/halyx_ctl-7/light_desk/config");
    EXPECT_EQ(light["schema"], "json");
    EXPECT_EQ(light["name"], "desk");
    EXPECT_EQ(light["command_topic"], "halyx/ctl-7/light/desk/set");
    EXPECT_EQ(light["state_topic"], "halyx/ctl-7/light/desk/state");
    EXPECT_EQ(light["brightness"], true);
    EXPECT_EQ(light["supported_color_modes"], json::array({"rgb"}));
    EXPECT_EQ(light["effect"], true);
    EXPECT_EQ(light["effect_list"], json(EffectList()));
    EXPECT_EQ(light["availability_mode"], "all");
    EXPECT_EQ(light["availability"], json::parse(R"([{"topic": "halyx/bridge/availability"},
                                                      {"topic": "halyx/ctl-7/availability"}])"));
    EXPECT_EQ(light["origin"]["sw_version"], "4.2.0");

    const json& link = byTopic.at("homeassistant/binary_sensor/halyx_ctl-7/link/config");
    EXPECT_EQ(link["device_class"], "connectivity");
    EXPECT_EQ(link["availability"].size(), 1u);  // the bridge only: it can show the link down

    const json& climate = byTopic.at("homeassistant/sensor/halyx_ctl-7/module_climate/config");
    EXPECT_EQ(climate["unit_of_measurement"], "°C");
    EXPECT_EQ(climate["state_class"], "measurement");
    EXPECT_FALSE(byTopic.at("homeassistant/sensor/halyx_ctl-7/module_motion/config").contains("state_class"));

    const json& trigger = byTopic.at("homeassistant/device_automation/halyx_ctl-7/event_Error/config");
    EXPECT_EQ(trigger["automation_type"], "trigger");
    EXPECT_EQ(trigger["topic"], "halyx/ctl-7/event/Error");
    const json& events = byTopic.at("homeassistant/event/halyx_ctl-7/events/config");
    EXPECT_EQ(events["event_types"], json(OfferedEventTypes()));
    EXPECT_EQ(std::count(OfferedEventTypes().begin(), OfferedEventTypes().end(), "HeartBeat"), 0);
}

// ---- events ----

TEST(EventPayload, KindsAndDetails) {
    halyx_event record{};
    record.type = HALYX_EVENT_ERROR;
    record.error.errorType = HALYX_ERROR_TYPE_QUEUE_FULL;
    std::snprintf(record.error.msg, sizeof record.error.msg, "bad \xff byte");  // not UTF-8
    halyx::Event error(record);
    error.extraText = "more";
    const json doc = json::parse(EventPayload(error));
    EXPECT_EQ(doc["event_type"], "Error");
    EXPECT_EQ(doc["error_type"], "QueueFull");
    EXPECT_EQ(doc["extra"], "more");
    EXPECT_EQ(OfferedEventType(error), "Error");

    halyx_event custom{};
    custom.type = HALYX_EVENT_CUSTOM;
    custom.custom.customType = 7;
    custom.custom.data[0] = 0x01;
    custom.custom.data[1] = 0x02;
    custom.custom.length = 200;  // claims more than the record holds
    const json c = json::parse(EventPayload(halyx::Event(custom)));
    EXPECT_EQ(c["custom_type"], 7);
    EXPECT_EQ(c["data"].get<std::string>().size(), 32u);
    EXPECT_EQ(c["data"].get<std::string>().substr(0, 4), "0102");

    halyx_event heartbeat{};
    heartbeat.type = HALYX_EVENT_HEART_BEAT;
    EXPECT_FALSE(OfferedEventType(halyx::Event(heartbeat)));
    halyx_event unknown{};
    unknown.type = 3;
    EXPECT_FALSE(OfferedEventType(halyx::Event(unknown)));
}

TEST(LogLimiter, OneLinePerIntervalWithTheCountLeftOut) {
    LogLimiter limiter(std::chrono::seconds(1));
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_EQ(limiter.Line("a", "x", t0), "x");
    EXPECT_FALSE(limiter.Line("a", "x", t0 + std::chrono::milliseconds(10)));
    EXPECT_FALSE(limiter.Line("a", "x", t0 + std::chrono::milliseconds(20)));
    EXPECT_EQ(limiter.Line("b", "y", t0 + std::chrono::milliseconds(30)), "y");
    EXPECT_EQ(limiter.Line("a", "x", t0 + std::chrono::seconds(1)), "x (2 more since the last)");
}

}  // namespace
}  // namespace halyx::bridge::mqtt
