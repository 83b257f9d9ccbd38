// The bridge's configuration: the file (every error one line naming the key
// and the reason), the commented example, and the one-device command line
// with its documented layout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bridge_config.h"
#include "command_line.h"

namespace halyx::bridge {
namespace {

using namespace std::chrono_literals;

CommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "halyx-bridge");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Usage errors are printed; keep the test output quiet.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    CommandLine out = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(quiet);
    ::close(saved);
    return out;
}

TEST(BridgeConfigFile, ErrorsNameTheKeyAndTheReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[]", "(top level): must be an object"},
        {R"({"devices": [{"port": "/dev/a"}], "colour": 1})", "colour: unknown key"},
        {R"({})", "devices: is required"},
        {R"({"devices": []})", "devices: must be a non-empty array"},
        {R"({"devices": [{}]})", "devices[0]: needs either \"port\" or \"id\""},
        {R"({"devices": [{"port": "/dev/a", "id": "x"}]})", "devices[0]: needs either \"port\" or \"id\""},
        {R"({"devices": [{"port": ""}]})", "devices[0].port: must be a non-empty string"},
        {R"({"listen": "localhost", "devices": [{"port": "/dev/a"}]})",
         "listen: must be an IPv4 address such as 127.0.0.1 or 0.0.0.0"},
        {R"({"ports": {"ddp": 65536}, "devices": [{"port": "/dev/a"}]})",
         "ports.ddp: must be a whole number from 0 to 65535"},
        {R"({"ports": {"e131": "5568"}, "devices": [{"port": "/dev/a"}]})",
         "ports.e131: must be a whole number from 0 to 65535"},
        {R"({"ports": {"http": 1}, "devices": [{"port": "/dev/a"}]})", "ports.http: unknown key"},
        {R"({"devices": [{"port": "/dev/a", "zones": []}]})", "devices[0].zones: must be a non-empty array"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"leds": 3}]}]})", "devices[0].zones[0].name: is required"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 0}]}]})",
         "devices[0].zones[0].leds: must be a whole number from 1 to 1358"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1359}]}]})",
         "devices[0].zones[0].leds: must be a whole number from 1 to 1358"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 2.5}]}]})",
         "devices[0].zones[0].leds: must be a whole number from 1 to 1358"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1}, {"name": "z", "leds": 2}]}]})",
         "devices[0].zones[1].name: \"z\" is used twice"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1, "e131": {"universe": 0}}]}]})",
         "devices[0].zones[0].e131.universe: must be a whole number from 1 to 63999"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1, "e131": {"channel": 1}}]}]})",
         "devices[0].zones[0].e131.universe: is required"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1, "e131": {"universe": 1, "channel": 511}}]}]})",
         "devices[0].zones[0].e131.channel: must be a whole number from 1 to 510"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1, "artnet": {"universe": 32768}}]}]})",
         "devices[0].zones[0].artnet.universe: must be a whole number from 0 to 32767"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 1, "ddp": {}}]}]})",
         "devices[0].zones[0].ddp.offset: is required"},
        {R"({"devices": [{"port": "/dev/a", "zones": [{"name": "z", "leds": 171, "e131": {"universe": 63999}}]}]})",
         "devices[0].zones[0]: zone \"z\" runs past E1.31 universe 63999"},
        {R"({"dataLoss": {"action": "blank"}, "devices": [{"port": "/dev/a"}]})",
         "dataLoss.action: must be \"hold\", \"dark\" or \"animation\""},
        {R"({"dataLoss": {"action": "animation"}, "devices": [{"port": "/dev/a"}]})",
         "dataLoss.animation: is required with the action \"animation\""},
        {R"({"devices": [{"id": "x", "dataLoss": {"action": "animation", "animation": "Glitter"}}]})",
         "devices[0].dataLoss.animation: no animation named \"Glitter\""},
        {R"({"devices": [{"id": "x", "dataLoss": {"timeoutMs": 0}}]})",
         "devices[0].dataLoss.timeoutMs: must be a whole number from 1 to 86400000"},
        {R"({"allow": ["10.0.0.0/33"], "devices": [{"port": "/dev/a"}]})", nullptr},  // the filter's own reason
        {R"({"devices": [{"port": "/dev/a"}],})", nullptr},                           // the JSON reader's position
    };
    for (const Case& c : cases) {
        const auto result = ParseBridgeConfig(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.text;
        const std::string& error = std::get<std::string>(result);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            EXPECT_NE(error.find(std::string(c.text).find("allow") != std::string::npos ? "allow: " : "not valid JSON"),
                      std::string::npos)
                << error;
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    }
}

TEST(BridgeConfigFile, TheExampleReadsAsItSays) {
    const auto result = ParseBridgeConfig(std::string(ConfigExample()));
    ASSERT_TRUE(std::holds_alternative<BridgeConfig>(result)) << std::get<std::string>(result);
    const BridgeConfig& config = std::get<BridgeConfig>(result);
    EXPECT_EQ(config.listen, "127.0.0.1");
    EXPECT_EQ(config.ports, (Ports{4048, 5568, 6454, 8082}));
    EXPECT_EQ(config.allow, (std::vector<std::string>{"127.0.0.0/8", "192.168.1.0/24"}));
    ASSERT_EQ(config.devices.size(), 2u);
    const DeviceSpec& first = config.devices[0];
    ASSERT_EQ(first.zones.size(), 2u);
    EXPECT_EQ(first.zones[0].ddpOffset, 0u);
    EXPECT_EQ(first.zones[0].e131, (DmxMapping{1, 1}));
    EXPECT_EQ(first.zones[0].artnet, (DmxMapping{0, 1}));
    EXPECT_EQ(first.zones[0].dataLoss.action, LossAction::kHold);
    EXPECT_EQ(first.zones[1].ddpOffset, 60u);
    EXPECT_EQ(first.zones[1].e131, (DmxMapping{10, 1}));
    EXPECT_EQ(first.zones[1].dataLoss.action, LossAction::kAnimation);
    EXPECT_EQ(first.zones[1].dataLoss.animation, "Breathe");
    const DeviceSpec& second = config.devices[1];
    EXPECT_EQ(second.identifier, "window-controller");
    EXPECT_TRUE(second.zonesFromDevice);
    EXPECT_EQ(second.dataLoss.action, LossAction::kDark);
    EXPECT_EQ(second.dataLoss.timeout, 5000ms);
}

TEST(BridgeCommandLine, OneDeviceLayoutAndDefaults) {
    const CommandLine plain = Parse({"--device", "/dev/ttyACM0", "--zone", "desk:60", "--zone", "shelf:300",
                                     "--zone", "tiny:1"});
    ASSERT_EQ(plain.mode, CommandLine::Mode::kRun);
    const BridgeConfig& config = plain.config;
    EXPECT_EQ(config.listen, "127.0.0.1");
    EXPECT_EQ(config.ports, (Ports{4048, 5568, 6454, 8082}));
    ASSERT_EQ(config.devices.size(), 1u);
    EXPECT_EQ(config.devices[0].port, "/dev/ttyACM0");
    struct Expected {
        const char* name;
        uint32_t leds, ddp;
        DmxMapping e131, artnet;
    };
    const Expected expected[] = {
        {"desk", 60, 0, {1, 1}, {0, 1}},
        {"shelf", 300, 60, {2, 1}, {1, 1}},  // two universes: 170 + 130
        {"tiny", 1, 360, {4, 1}, {3, 1}},
    };
    ASSERT_EQ(config.devices[0].zones.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ZoneSpec& zone = config.devices[0].zones[i];
        EXPECT_EQ(zone.name, expected[i].name);
        EXPECT_EQ(zone.leds, expected[i].leds);
        EXPECT_EQ(zone.ddpOffset, expected[i].ddp) << zone.name;
        EXPECT_EQ(zone.e131, expected[i].e131) << zone.name;
        EXPECT_EQ(zone.artnet, expected[i].artnet) << zone.name;
        EXPECT_EQ(zone.dataLoss, DataLoss{});
    }

    const CommandLine moved = Parse({"--device", "/dev/ttyACM0", "--zone", "a:171", "--zone", "b:2", "--universe",
                                     "100", "--artnet-universe", "16", "--listen", "0.0.0.0", "--ddp-port", "0",
                                     "--e131-port", "6000", "--artnet-port", "0", "--status-port", "9000",
                                     "--allow", "10.0.0.0/8", "--data-loss", "animation:fire", "--data-loss-ms", "800"});
    ASSERT_EQ(moved.mode, CommandLine::Mode::kRun);
    EXPECT_EQ(moved.config.listen, "0.0.0.0");
    EXPECT_EQ(moved.config.ports, (Ports{0, 6000, 0, 9000}));
    EXPECT_EQ(moved.config.allow, std::vector<std::string>{"10.0.0.0/8"});
    const auto& zones = moved.config.devices[0].zones;
    EXPECT_EQ(zones[0].e131, (DmxMapping{100, 1}));
    EXPECT_EQ(zones[1].e131, (DmxMapping{102, 1}));
    EXPECT_EQ(zones[0].artnet, (DmxMapping{16, 1}));
    EXPECT_EQ(zones[1].artnet, (DmxMapping{18, 1}));
    EXPECT_EQ(zones[1].dataLoss.action, LossAction::kAnimation);
    EXPECT_EQ(zones[1].dataLoss.animation, "Fire");
    EXPECT_EQ(zones[1].dataLoss.timeout, 800ms);

    const CommandLine fromDevice = Parse({"--device-id", "desk-controller"});
    ASSERT_EQ(fromDevice.mode, CommandLine::Mode::kRun);
    EXPECT_EQ(fromDevice.config.devices[0].identifier, "desk-controller");
    EXPECT_TRUE(fromDevice.config.devices[0].zonesFromDevice);

    EXPECT_EQ(Parse({"--status", "--status-port", "9001"}).config.ports.status, 9001);
    EXPECT_EQ(Parse({"--status"}).mode, CommandLine::Mode::kStatus);
    EXPECT_EQ(Parse({"--print-config-example"}).mode, CommandLine::Mode::kPrintExample);
}

TEST(BridgeCommandLine, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--zone", "a:1"},
        {"--device", "/dev/a", "--zone", "a"},
        {"--device", "/dev/a", "--zone", "a:0"},
        {"--device", "/dev/a", "--zone", "a:1359"},
        {"--device", "/dev/a", "--zone", ":5"},
        {"--device", "/dev/a", "--zone", "a:5x"},
        {"--device", "/dev/a", "--zone", "a:1", "--zone", "a:2"},
        {"--device", "/dev/a", "--universe", "0"},
        {"--device", "/dev/a", "--universe", "63999", "--zone", "a:171"},
        {"--device", "/dev/a", "--artnet-universe", "32768"},
        {"--device", "/dev/a", "--ddp-port", "65536"},
        {"--device", "/dev/a", "--listen", "::1"},
        {"--device", "/dev/a", "--allow", "nonsense"},
        {"--device", "/dev/a", "--data-loss", "blink"},
        {"--device", "/dev/a", "--data-loss", "animation:Nope"},
        {"--device", "/dev/a", "--device-id", "x"},
        {"--config", "/nonexistent/bridge.json"},
        {"--config", "/dev/null", "--zone", "a:1"},
        {"--unknown-option"},
    };
    for (const auto& args : cases) {
        const CommandLine result = Parse(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(result.mode, CommandLine::Mode::kExit) << joined;
        EXPECT_EQ(result.exitCode, kExitUsage) << joined;
    }
}

TEST(BridgeCommandLine, DataLossActionTexts) {
    DataLoss loss;
    EXPECT_EQ(ParseDataLossAction("dark", loss), "");
    EXPECT_EQ(loss.action, LossAction::kDark);
    EXPECT_EQ(ParseDataLossAction("animation:RAINBOWCYCLE", loss), "");
    EXPECT_EQ(loss.action, LossAction::kAnimation);
    EXPECT_EQ(loss.animation, "RainbowCycle");
    EXPECT_EQ(ParseDataLossAction("animation:Stripes", loss), "no animation named \"Stripes\"")
        << "catalogue rows without a device animation cannot be played";
    EXPECT_EQ(ParseDataLossAction("off", loss), "expected hold, dark or animation:NAME");
}

}  // namespace
}  // namespace halyx::bridge
