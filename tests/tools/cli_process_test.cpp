// The `halyx` tool and the demo program run as processes against halyx-sim;
// what reached the device is read from the simulator's log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halyx/animation.hpp"
#include "tools/sim_process.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

RunResult Cli(std::vector<std::string> args) { return halyx::test::RunProgram(HALYX_CLI_PATH, std::move(args)); }

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("halyx-cli-test-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

struct CommandCase {
    const char* label;
    std::vector<std::string> args;  // after the subcommand's PORT
    const char* subcommand;
    const char* expected_log;       // line the simulator must log
};

class CliCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CliCommandTest, ReachesTheDeviceAsDecoded) {
    const auto& c = GetParam();
    SimProcess sim;
    std::vector<std::string> args = {c.subcommand, sim.Port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(sim.WaitForLine(c.expected_log, 3s)) << "log:\n" << sim.Output() << "stderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Subcommands, CliCommandTest,
    ::testing::Values(
        CommandCase{"ColorHex", {"#ff8000", "--zone", "desk"}, "color", "CMD SetColor zone=desk color=255,128,0"},
        CommandCase{"ColorGroupTriplet", {" 1, 2,3", "-g", "workspace"}, "color",
                    "CMD SetGroupColor group=workspace zones=desk,shelf color=1,2,3"},
        CommandCase{"AnimateAllOptions", {"Comet", "-z", "shelf", "-c", "10,20,30", "-d", "99", "-r", "-1"},
                    "animate",
                    "CMD SetAnimation zone=shelf animation=Comet delay=99 color=10,20,30 reversed=1 oneShot=1"},
        CommandCase{"AnimateGroup", {"Plasma", "-g", "everything", "-c", "#010203", "-d", "7"}, "animate",
                    "CMD SetGroupAnimation group=everything zones=desk,shelf,matrix animation=Plasma delay=7 "
                    "color=1,2,3 reversed=0 oneShot=0"},
        CommandCase{"Sequence", {"evening", "-z", "desk"}, "sequence",
                    "CMD SetAnimationSequence zone=desk sequence=evening"},
        CommandCase{"ImageTintedOnce", {"logo", "-z", "matrix", "-c", "255,0,0", "-1"}, "image",
                    "CMD SetImageSequence zone=matrix image=logo color=255,0,0 setColor=1 oneShot=1"},
        CommandCase{"ImageUntinted", {"flame", "-z", "matrix"}, "image",
                    "CMD SetImageSequence zone=matrix image=flame color=0,0,0 setColor=0 oneShot=0"},
        CommandCase{"TextPlain", {"Hi", "-z", "matrix", "--direction", "up", "-d", "30", "-1"}, "text",
                    "CMD SetText zone=matrix text=\"Hi\" color=255,255,255 direction=2 delay=30 oneShot=1 "
                    "background=0,0,0 font=0 align=0 flags=0 offset=0"},
        CommandCase{"TextAdvanced",
                    {"Hey", "-z", "matrix", "--background", "#000010", "--align", "center", "--ping-pong",
                     "--smooth", "--font", "3", "--y-offset=-2", "-c", "9,8,7"},
                    "text",
                    "CMD SetText zone=matrix text=\"Hey\" color=9,8,7 direction=0 delay=50 oneShot=0 "
                    "background=0,0,16 font=3 align=1 flags=5 offset=-2"},
        // Bytes the device cannot decode come back in its log unchanged.
        CommandCase{"RawBytes", {"de:ad be ef"}, "raw", "bytes=deadbeef"},
        CommandCase{"Restart", {"-d", "150"}, "restart", "CMD Restart delay=150"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CliAnimate, UsesTheCatalogueDefaultsWhenNoColourOrDelayIsGiven) {
    auto info = led::FindAnimation("Fire");
    ASSERT_TRUE(info.has_value());
    SimProcess sim;
    RunResult r = Cli({"animate", sim.Port(), "Fire", "-z", "desk"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "animation=Fire delay=" + std::to_string(info->delayMs) + " color=" +
                           std::to_string(info->color.r) + "," + std::to_string(info->color.g) + "," +
                           std::to_string(info->color.b);
    EXPECT_TRUE(sim.WaitForLine(expected, 3s)) << sim.Output();
}

struct FailureCase {
    const char* label;
    std::vector<std::string> args;  // "@PORT" is replaced by the simulator's port
    const char* expected_stderr;
};

class CliFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureTest, ExplainsAndExitsNonZero) {
    const auto& c = GetParam();
    SimProcess sim;
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "@PORT") a = sim.Port();
    }
    RunResult r = Cli(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.expected_stderr), std::string::npos) << "stderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CliFailureTest,
    ::testing::Values(
        FailureCase{"BadPort", {"info", "/dev/halyx-no-such-port"}, "cannot connect to /dev/halyx-no-such-port: I/O error"},
        FailureCase{"BadPortForCommand", {"color", "/nonexistent/tty", "1,2,3", "-z", "desk"}, "I/O error"},
        FailureCase{"BadColourWord", {"color", "@PORT", "red", "-z", "desk"}, "invalid colour \"red\""},
        FailureCase{"BadColourRange", {"color", "@PORT", "1,2,300", "-z", "desk"}, "invalid colour"},
        FailureCase{"BadColourShortHex", {"animate", "@PORT", "Fire", "-z", "desk", "-c", "#fff"}, "invalid colour"},
        FailureCase{"UnknownAnimation", {"animate", "@PORT", "Firework", "-z", "desk"},
                    "unknown animation \"Firework\""},
        FailureCase{"UnknownAnimationPreview", {"preview", "fire"}, "unknown animation \"fire\""},
        FailureCase{"NoTarget", {"color", "@PORT", "1,2,3"}, "--zone NAME or --group NAME"},
        FailureCase{"UnknownZoneReportedByDevice", {"color", "@PORT", "1,2,3", "-z", "attic"}, "EntityNotFound"},
        FailureCase{"TextTooLong", {"text", "@PORT", "this text is far too long to fit", "-z", "matrix"},
                    "at most 24 fit"},
        FailureCase{"BadRawHex", {"raw", "@PORT", "0g"}, "hex bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CliInfo, ShowsTheLinkAndTheStatusTheDeviceReports) {
    for (const char* status : {"Active", "Error"}) {
        SimProcess sim({"--status", status, "--heartbeat-ms", "100"});
        RunResult r = Cli({"info", sim.Port()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("connected:  yes"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("status:     ") + status), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("enabled:    yes"), std::string::npos) << r.out;
    }
}

TEST(CliEvents, PrintsOneLinePerEventForTheDuration) {
    std::string script = TempPath("events.script");
    std::ofstream(script) << "wait-handshake\nsleep 100\ncustom 7 0102\nerror QueueFull full\n";
    SimProcess sim({"--heartbeat-ms", "200", "--script", script});
    RunResult r = Cli({"events", sim.Port(), "-t", "1"});
    std::filesystem::remove(script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Connected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HeartBeat status=Active"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Event: Custom"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("errorType=QueueFull"), std::string::npos) << r.out;
    // One event per line: every line names one event.
    size_t lines = 0;
    for (size_t pos = 0; (pos = r.out.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    size_t starts = 0;
    for (size_t pos = 0; (pos = r.out.find("Event: ", pos)) != std::string::npos; ++pos) ++starts;
    EXPECT_EQ(lines, starts) << r.out;
}

TEST(CliConfig, GetReturnsTheDeviceTextByteForByte) {
    SimProcess sim;
    std::string out_file = TempPath("config.json");
    RunResult r = Cli({"config", "get", sim.Port(), "-o", out_file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWhole(out_file), ReadWhole(HALYX_SAMPLE_CONFIG_PATH));
    std::filesystem::remove(out_file);
}

TEST(CliConfig, ShowPrintsChannelsZonesAndModulesAsATable) {
    SimProcess sim;
    RunResult r = Cli({"config", "show", sim.Port()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* row : {"front            desk                 60", "front            shelf                60",
                            "ch2              matrix              256",
                            "climate          temperature      I2C            1000",
                            "motion           pir              DIO             100"}) {
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    }
}

TEST(CliConfig, PutReplacesTheConfigurationAndShowSeesIt) {
    SimProcess sim;
    std::string file = TempPath("upload.json");
    std::ofstream(file) << R"({"channels":{"c":{"id":"porch","length":12,"zones":[{"id":"step","type":"strip","length":12}]}}})";
    RunResult put = Cli({"config", "put", sim.Port(), file});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(sim.WaitForLine("CONFIG source=upload zones=1", 3s)) << sim.Output();
    RunResult show = Cli({"config", "show", sim.Port()});
    EXPECT_NE(show.out.find("porch            step                 12"), std::string::npos) << show.out;
    RunResult local = Cli({"config", "show", "--file", file});
    EXPECT_EQ(local.out, show.out);

    // A text the SDK's reader refuses never reaches the device.
    std::ofstream(file) << "{ not json";
    RunResult bad = Cli({"config", "put", sim.Port(), file});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("Parse error"), std::string::npos) << bad.err;
    std::filesystem::remove(file);
}

TEST(CliModules, StreamsDataOfTheChosenOrAllConfiguredModules) {
    SimProcess sim;
    RunResult one = Cli({"modules", sim.Port(), "-m", "motion", "-t", "0.6"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("motion bytes="), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("climate"), std::string::npos) << one.out;

    RunResult all = Cli({"modules", sim.Port(), "-t", "1.3"});
    EXPECT_EQ(all.status, 0) << all.err;
    for (const char* module : {"motion bytes=", "light bytes=", "climate bytes="}) {
        EXPECT_NE(all.out.find(module), std::string::npos) << module << "\n" << all.out;
    }
}

TEST(CliPorts, ListsWithoutFailing) {
    RunResult r = Cli({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
}

TEST(CliPreview, PrintsOneColouredLinePerFrame) {
    RunResult r = Cli({"preview", "Larson", "--leds", "10", "--frames", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (size_t pos = 0; (pos = r.out.find("\x1b[0m\n", pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 7u);
    size_t cells = 0;
    for (size_t pos = 0; (pos = r.out.find("\x1b[48;2;", pos)) != std::string::npos; ++pos) ++cells;
    EXPECT_EQ(cells, 70u);
}

TEST(CliPreview, WritesAPngOfFramesByLeds) {
    std::string png = TempPath("preview.png");
    RunResult r = Cli({"preview", "Fire", "--leds", "12", "--frames", "5", "--png", png, "--scale", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = ReadWhole(png);
    std::filesystem::remove(png);
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 24u);  // width: 12 LEDs x 2
    EXPECT_EQ(be32(20), 10u);  // height: 5 frames x 2
}

TEST(Demo, RunsAgainstTheSimulatorAndEndsCleanly) {
    SimProcess sim;
    RunResult r = halyx::test::RunProgram(HALYX_DEMO_PATH, {sim.Port(), "0.2"}, 60s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"CMD SetColor zone=desk", "CMD SetGroupColor group=workspace",
                             "CMD SetAnimation zone=desk animation=RainbowCycle",
                             "CMD SetGroupAnimation group=workspace", "CMD SetText zone=matrix",
                             "CMD SetDirectBuffer zone=desk bytes=180 delta=1"}) {
        EXPECT_TRUE(sim.WaitForLine(line, 2s)) << line << "\n" << sim.Output();
    }
    EXPECT_EQ(sim.Output().find("error="), std::string::npos) << sim.Output();
    EXPECT_NE(r.out.find("60 of 60 frames sent"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace halyx::test
