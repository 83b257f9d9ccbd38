// The `halyx` tool and the demo program run as processes against halyx-sim;
// what reached the device is read from the simulator's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "halyx/animation.hpp"
#include "support/pty.h"
#include "tools/sim_process.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

RunResult Cli(std::vector<std::string> args) { return halyx::test::RunProgram(HALYX_CLI_PATH, std::move(args)); }

// Exit statuses of the tool: 0 done, 1 failed, 2 wrong command line.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Each line of `text`, parsed as JSON (a line that is not JSON fails the test).
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        out.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_FALSE(out.back().is_discarded()) << line;
    }
    return out;
}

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

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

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
        CommandCase{"AnimateAnyCaseLongestDelay", {"fIRE", "-z", "desk", "-d", "65535"}, "animate",
                    "CMD SetAnimation zone=desk animation=Fire delay=65535"},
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
        CommandCase{"TextLongestDelay", {"Hi", "-z", "matrix", "-d", "65535"}, "text", "delay=65535"},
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
    int status;
    const char* expected_stderr;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class CliFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureTest, ExplainsAndExitsWithItsStatus) {
    const auto& c = GetParam();
    SimProcess sim;
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "@PORT") a = sim.Port();
    }
    RunResult r = Cli(args);
    EXPECT_EQ(r.status, c.status) << "stderr: " << r.err;
    EXPECT_NE(r.err.find(c.expected_stderr), std::string::npos) << "stderr: " << r.err;
    // Library log lines never reach standard output, and without --verbose not standard error either.
    EXPECT_EQ(r.out.find("[  Halyx"), std::string::npos) << "stdout: " << r.out;
    EXPECT_EQ(r.err.find("[  Halyx"), std::string::npos) << "stderr: " << r.err;
    // Messages are in the user's words, never a C function's name.
    EXPECT_EQ(r.err.find("halyx_"), std::string::npos) << "stderr: " << r.err;
    // A refused command line sends nothing.
    if (c.status == kUsage) {
        EXPECT_EQ(sim.CountLines("CMD "), 0u) << sim.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CliFailureTest,
    ::testing::Values(
        // One line with the system's reason, not the library's chain of log lines.
        FailureCase{"BadPort", {"info", "/dev/halyx-no-such-port"}, kFailed,
                    "halyx: cannot connect to /dev/halyx-no-such-port: open /dev/halyx-no-such-port: No such file"},
        FailureCase{"BadPortForCommand", {"color", "/nonexistent/tty", "1,2,3", "-z", "desk"}, kFailed,
                    "open /nonexistent/tty: No such file"},
        FailureCase{"BadColourWord", {"color", "@PORT", "red", "-z", "desk"}, kUsage, "invalid colour \"red\""},
        FailureCase{"BadColourRange", {"color", "@PORT", "1,2,300", "-z", "desk"}, kUsage, "invalid colour"},
        FailureCase{"BadColourShortHex", {"animate", "@PORT", "Fire", "-z", "desk", "-c", "#fff"}, kUsage,
                    "invalid colour"},
        FailureCase{"UnknownAnimation", {"animate", "@PORT", "Firework", "-z", "desk"}, kUsage,
                    "unknown animation \"Firework\""},
        FailureCase{"UnknownAnimationSuggests", {"animate", "@PORT", "larsen", "-z", "desk"}, kUsage,
                    "did you mean \"Larson\"?"},
        FailureCase{"UnknownAnimationPreview", {"preview", "fyre"}, kUsage,
                    "unknown animation \"fyre\"; did you mean \"Fire\"?"},
        FailureCase{"NoTarget", {"color", "@PORT", "1,2,3"}, kUsage, "--zone NAME or --group NAME"},
        FailureCase{"UnknownZoneReportedByDevice", {"color", "@PORT", "1,2,3", "-z", "attic"}, kFailed,
                    "EntityNotFound"},
        FailureCase{"UnknownZoneNamedAsTyped", {"color", "@PORT", "1,2,3", "-z", "attic"}, kFailed,
                    "is zone \"attic\""},
        FailureCase{"UnknownGroupNamedAsTyped", {"animate", "@PORT", "Fire", "-g", "porch"}, kFailed,
                    "is group \"porch\""},
        FailureCase{"UnknownImageNamedAsTyped", {"image", "@PORT", "sunset", "-z", "matrix"}, kFailed,
                    "is image sequence \"sunset\""},
        FailureCase{"TextTooLong", {"text", "@PORT", "this text is far too long to fit", "-z", "matrix"}, kUsage,
                    "at most 24 fit"},
        FailureCase{"BadRawHex", {"raw", "@PORT", "0g"}, kUsage, "hex bytes"},
        FailureCase{"UnknownCommand", {"colour", "@PORT", "1,2,3", "-z", "desk"}, kUsage,
                    "unknown command 'colour'; did you mean 'color'?"},
        FailureCase{"UnknownCommandAfterGlobalOptions", {"--baud", "9600", "--check-ms=10", "infp", "@PORT"}, kUsage,
                    "unknown command 'infp'; did you mean 'info'?"},
        FailureCase{"NoCommand", {}, kUsage, "subcommand is required"},
        FailureCase{"UnknownOption", {"info", "@PORT", "--bogus"}, kUsage, "--bogus"},
        FailureCase{"MissingArgument", {"color", "-z", "desk"}, kUsage, "COLOR is required"},
        // With one word, the port is left out, not the colour.
        FailureCase{"OneWordIsTheArgument", {"color", "@PORT", "-z", "desk"}, kUsage, "invalid colour \"/dev/"},
        // Numbers are checked against the width they travel in.
        FailureCase{"AnimateDelayOver16Bits", {"animate", "@PORT", "Fire", "-z", "desk", "--delay", "70000"}, kUsage,
                    "not in range 0 to 65535"},
        FailureCase{"AnimateDelayNegative", {"animate", "@PORT", "Fire", "-z", "desk", "-d", "-1"}, kUsage,
                    "not in range 0 to 65535"},
        FailureCase{"TextDelayOver16Bits", {"text", "@PORT", "Hi", "-z", "matrix", "--delay", "99999"}, kUsage,
                    "not in range 0 to 65535"},
        FailureCase{"TextFontOver8Bits", {"text", "@PORT", "Hi", "-z", "matrix", "--font", "256"}, kUsage,
                    "not in range 0 to 255"},
        FailureCase{"TextOffsetUnder8Bits", {"text", "@PORT", "Hi", "-z", "matrix", "--y-offset=-129"}, kUsage,
                    "not in range -128 to 127"},
        FailureCase{"RestartDelayOver16Bits", {"restart", "@PORT", "-d", "65536"}, kUsage, "not in range 0 to 65535"},
        FailureCase{"BaudZero", {"--baud", "0", "info", "@PORT"}, kUsage, "--baud"},
        FailureCase{"BaudNegative", {"info", "@PORT", "--baud", "-5"}, kUsage, "--baud"},
        FailureCase{"BaudNotANumber", {"info", "@PORT", "--baud", "fast"}, kUsage, "--baud"},
        FailureCase{"CheckTimeNegative", {"--check-ms", "-1", "color", "@PORT", "1,2,3", "-z", "desk"}, kUsage,
                    "--check-ms"},
        FailureCase{"DurationNegative", {"events", "@PORT", "-t", "-1"}, kUsage, "--duration"},
        FailureCase{"PreviewLedsOver16Bits", {"preview", "Fire", "--leds", "65536"}, kUsage,
                    "not in range 1 to 65535"},
        FailureCase{"PreviewTooLargeForMemory",
                    {"preview", "Fire", "--leds", "65535", "--frames", "100000", "--png", "/tmp/never.png", "--scale",
                     "64"},
                    kUsage, "over the limit of 268435456 pixels"},
        FailureCase{"ModuleNotConfigured", {"modules", "@PORT", "-m", "nosuch", "-t", "5"}, kFailed,
                    "module \"nosuch\" is not in the device's configuration"},
        // Files: the system's reason, exit 1; a directory is no file.
        FailureCase{"PutReadsADirectory", {"config", "put", "@PORT", "/"}, kFailed, "cannot read /: Is a directory"},
        FailureCase{"ShowReadsADirectory", {"config", "show", "--file", "/"}, kFailed,
                    "cannot read /: Is a directory"},
        FailureCase{"ShowReadsAMissingFile", {"config", "show", "--file", "/nonexistent.json"}, kFailed,
                    "cannot read /nonexistent.json: No such file or directory"},
        FailureCase{"PutReadsAMissingFile", {"config", "put", "@PORT", "/nonexistent.json"}, kFailed,
                    "cannot read /nonexistent.json: No such file or directory"},
        FailureCase{"GetWritesIntoADirectory", {"config", "get", "@PORT", "-o", "/"}, kFailed,
                    "cannot write /: Is a directory"},
        FailureCase{"GetWritesToAFullDisk", {"config", "get", "@PORT", "-o", "/dev/full"}, kFailed,
                    "cannot write /dev/full: No space left on device"},
        FailureCase{"PreviewWritesIntoADirectory", {"preview", "Fire", "--png", "/"}, kFailed,
                    "cannot write /: Is a directory"},
        FailureCase{"PreviewWritesToAFullDisk", {"preview", "Fire", "--png", "/dev/full"}, kFailed,
                    "cannot write /dev/full: No space left on device"},
        // An empty word is refused, not skipped (which would make the port the text).
        FailureCase{"TextEmpty", {"text", "@PORT", "", "-z", "matrix"}, kUsage, "TEXT is empty"},
        FailureCase{"TextEmptyWithoutPort", {"text", "", "-z", "matrix"}, kUsage, "TEXT is empty"},
        FailureCase{"SequenceEmpty", {"sequence", "@PORT", "", "-z", "desk"}, kUsage, "SEQUENCE is empty"},
        FailureCase{"PortEmpty", {"color", "", "1,2,3", "-z", "desk"}, kUsage, "PORT is empty"},
        FailureCase{"PortEmptyWithoutArgument", {"info", ""}, kUsage, "PORT is empty"},
        // One word naming a serial port is the port: the file is missing.
        FailureCase{"PutWithoutFile", {"config", "put", "@PORT"}, kUsage, "FILE is required"}),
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
    EXPECT_NE(r.out.find("Event: Custom customType=7 data=0102"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("errorType=QueueFull msg=\"full\""), std::string::npos) << r.out;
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

TEST(CliConfig, ShowPrintsChannelsZonesGroupsSequencesBitmapsAndModulesAsTables) {
    SimProcess sim;
    RunResult r = Cli({"config", "show", sim.Port()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* row : {"front            desk                 60", "front            shelf                60",
                            "ch2              matrix              256",
                            "climate          temperature      I2C            1000",
                            "motion           pir              DIO             100",
                            "workspace        desk,shelf", "everything       desk,shelf,matrix",
                            "evening              3  Breathe,Comet,RainbowCycle", "alert                1  Blink",
                            "logo             static   /bitmaps/logo.bmp",
                            "flame            animated /bitmaps/flame"}) {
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
    EXPECT_EQ(bad.status, kFailed);
    EXPECT_NE(bad.err.find("line 1, column 4"), std::string::npos) << bad.err;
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

TEST(CliModules, ModuleOptionsTakeOneNameEachAndLeaveThePort) {
    SimProcess sim;
    RunResult r = Cli({"modules", "-m", "motion", "-m", "light", sim.Port(), "-t", "1.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("motion bytes="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("light bytes="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("climate"), std::string::npos) << r.out;
}

TEST(CliJson, InfoConfigAndStreamsGiveJson) {
    std::string script = TempPath("json.script");
    std::ofstream(script) << "wait-handshake\nsleep 100\ncustom 7 0102\nerror QueueFull full\n";
    SimProcess sim({"--heartbeat-ms", "100", "--script", script});

    RunResult events = Cli({"events", sim.Port(), "-t", "1", "--json"});
    std::filesystem::remove(script);
    EXPECT_EQ(events.status, 0) << events.err;
    bool custom = false, error = false;
    for (const auto& event : JsonLines(events.out)) {
        custom = custom || (event.value("event", "") == "Custom" && event.value("data", "") == "0102");
        error = error || (event.value("event", "") == "Error" && event.value("msg", "") == "full");
    }
    EXPECT_TRUE(custom && error) << events.out;  // the script runs after the first handshake only

    RunResult info = Cli({"info", sim.Port(), "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto info_json = nlohmann::json::parse(info.out);
    EXPECT_EQ(info_json["port"], sim.Port());
    EXPECT_EQ(info_json["connected"], true);
    EXPECT_EQ(info_json["status"], "Active");


    RunResult modules = Cli({"modules", sim.Port(), "-m", "motion", "-t", "0.6", "--json"});
    EXPECT_EQ(modules.status, 0) << modules.err;
    const auto records = JsonLines(modules.out);
    ASSERT_FALSE(records.empty());
    for (const auto& record : records) {
        EXPECT_EQ(record["module"], "motion");
        EXPECT_TRUE(record["bytes"].is_string());
    }

    RunResult get = Cli({"config", "get", sim.Port(), "--json"});
    ASSERT_EQ(get.status, 0) << get.err;
    const auto got = nlohmann::json::parse(get.out);
    const std::string sample = ReadWhole(HALYX_SAMPLE_CONFIG_PATH);
    EXPECT_EQ(got["config"], nlohmann::json::parse(sample));
    EXPECT_EQ(got["bytes"], sample.size());

    RunResult show = Cli({"config", "show", sim.Port(), "--json"});
    ASSERT_EQ(show.status, 0) << show.err;
    const auto shown = nlohmann::json::parse(show.out);
    EXPECT_EQ(shown["groups"][0]["id"], "workspace");
    EXPECT_EQ(shown["groups"][0]["zones"], nlohmann::json::parse(R"(["desk","shelf"])"));
    EXPECT_EQ(shown["sequences"][1]["id"], "alert");
    EXPECT_EQ(shown["bitmaps"][1]["type"], "animated");
    EXPECT_EQ(shown["channels"][1]["zones"][0]["leds"], 256);
    EXPECT_EQ(shown["modules"][2]["connection"], "AIO");
}

struct PutCase {
    const char* label;
    const char* json;
    bool force;
    int status;
    const char* expected_stderr;
    bool uploaded;
};

void PrintTo(const PutCase& c, std::ostream* os) { *os << c.label; }

class CliConfigPutTest : public ::testing::TestWithParam<PutCase> {};

TEST_P(CliConfigPutTest, ChecksTheFileBeforeUploading) {
    const auto& c = GetParam();
    SimProcess sim;
    std::string file = TempPath(std::string(c.label) + ".json");
    std::ofstream(file) << c.json;
    std::vector<std::string> args = {"config", "put", sim.Port(), file};
    if (c.force) args.push_back("--force");
    RunResult r = Cli(args);
    std::filesystem::remove(file);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.expected_stderr), std::string::npos) << r.err;
    if (c.uploaded) {
        EXPECT_TRUE(sim.WaitForLine("FILE Config", 3s)) << sim.Output();
    } else {
        EXPECT_EQ(sim.CountLines("FILE Config"), 0u) << sim.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliConfigPutTest,
    ::testing::Values(
        PutCase{"SyntaxError", "{\n  \"channels\": {,}\n}", false, kFailed, "line 2, column 16", false},
        PutCase{"ChannelsNotAnObject", R"({"channels":5})", false, kFailed,
                "channels is a number; an object is expected", false},
        PutCase{"LengthAsText", R"({"channels":{"c":{"id":"porch","length":"12"}}})", false, kFailed,
                "channels.c.length is a string; a number is expected", false},
        // Forced, it goes out; the device refuses it as the tool did, and says so.
        PutCase{"ForcedAnyway", R"({"channels":5})", true, kFailed,
                "device reported: Event: Error errorType=InvalidConfigUpload", true},
        // Numbers the reader would wrap, clamp or drop are named with their range.
        PutCase{"ZoneLengthWraps",
                R"({"channels":{"c":{"length":12,"zones":[{"id":"z","type":"strip","length":70000}]}}})", false,
                kFailed, "channels.c.zones[0].length is 70000; a whole number from 0 to 65535 is expected", false},
        PutCase{"ZoneLengthNegative",
                R"({"channels":{"c":{"length":12,"zones":[{"id":"z","type":"strip","length":-5}]}}})", false,
                kFailed, "channels.c.zones[0].length is -5; a whole number from 0 to 65535 is expected", false},
        PutCase{"ChannelLengthNegative", R"({"channels":{"c":{"length":-5,"zones":[]}}})", false, kFailed,
                "channels.c.length is -5; a whole number from 1 to 65535 is expected", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CliOutput, AFailedWriteToStandardOutputIsAFailure) {
    SimProcess sim;
    const std::vector<std::vector<std::string>> commands = {
        {"ports", "--json"}, {"animate", "--list"}, {"config", "get", sim.Port()}, {"preview", "Fire"}};
    for (const auto& command : commands) {
        // Standard output on a full disk.
        std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >/dev/full", HALYX_CLI_PATH};
        shell.insert(shell.end(), command.begin(), command.end());
        RunResult r = halyx::test::RunProgram("/bin/sh", shell);
        EXPECT_EQ(r.status, kFailed) << command[0] << ": " << r.err;
        EXPECT_NE(r.err.find("halyx: cannot write to standard output: No space left on device"), std::string::npos)
            << command[0] << ": " << r.err;
    }
}

TEST(CliConfig, PutRefusesAConfigurationLargerThanTheDeviceTakesBeforeConnecting) {
    SimProcess sim;
    const std::string file = TempPath("large.json");
    // A valid configuration of 4521 bytes: {"team":"xx...x"}.
    const std::string json = "{\"team\":\"" + std::string(4521 - 11, 'x') + "\"}";
    ASSERT_EQ(json.size(), 4521u);
    std::ofstream(file) << json;
    for (const char* force : {"", "--force"}) {
        std::vector<std::string> args = {"config", "put", sim.Port(), file};
        if (*force != '\0') args.push_back(force);
        RunResult r = Cli(args);
        EXPECT_EQ(r.status, kFailed) << r.err;
        EXPECT_NE(r.err.find("configuration is 4521 bytes; the device takes at most 4047"), std::string::npos)
            << r.err;
    }
    std::filesystem::remove(file);
    EXPECT_EQ(sim.CountLines("HOST "), 0u) << sim.Output();  // never connected
    EXPECT_EQ(sim.CountLines("FILE Config"), 0u) << sim.Output();
}

// The tool run with HALYX_PORT set to `port_setting` (through env, so the
// test's own environment stays as it is).
RunResult CliWithPortSetting(const std::string& port_setting, std::vector<std::string> args) {
    args.insert(args.begin(), {"HALYX_PORT=" + port_setting, HALYX_CLI_PATH});
    return halyx::test::RunProgram("/usr/bin/env", std::move(args));
}

// A folder of links to simulators, so that a HALYX_PORT pattern sees only
// the simulators of this test (others may run on the machine at the same
// time).
struct SimFolder {
    SimFolder() : path(TempPath("sims-" + std::to_string(++count))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~SimFolder() { std::filesystem::remove_all(path); }
    std::string Link(const std::string& name) const { return path + "/" + name; }
    std::string Pattern() const { return path + "/*"; }
    std::string path;
    static inline int count = 0;
};

TEST(CliPortSelection, UsesTheOneDeviceFoundAndListsSeveral) {
    SimFolder folder;
    RunResult none = CliWithPortSetting(folder.Pattern(), {"info"});
    EXPECT_EQ(none.status, kFailed) << none.err;
    EXPECT_NE(none.err.find("no device found"), std::string::npos) << none.err;

    SimProcess first({"--link", folder.Link("a"), "--id", "sim-first", "--firmware", "4.3.1"});
    RunResult one = CliWithPortSetting(folder.Pattern(), {"info"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find("using " + folder.Link("a")), std::string::npos) << one.err;
    EXPECT_NE(one.out.find("port:       " + folder.Link("a")), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("device:     \"sim-first\""), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("firmware:   4.3.1"), std::string::npos) << one.out;

    SimProcess second({"--link", folder.Link("b"), "--id", "sim-second"});
    RunResult two = CliWithPortSetting(folder.Pattern(), {"color", "1,2,3", "-z", "desk"});
    EXPECT_EQ(two.status, kUsage) << two.err;
    EXPECT_NE(two.err.find("2 devices found"), std::string::npos) << two.err;
    EXPECT_NE(two.err.find(folder.Link("a") + "  sim-first  firmware 4.3.1"), std::string::npos) << two.err;
    EXPECT_NE(two.err.find(folder.Link("b") + "  sim-second"), std::string::npos) << two.err;
    EXPECT_EQ(first.CountLines("CMD "), 0u);
    EXPECT_EQ(second.CountLines("CMD "), 0u);

    // Naming the port, on the command line or as HALYX_PORT, needs no search.
    RunResult named = CliWithPortSetting(folder.Pattern(), {"color", second.Port(), "1,2,3", "-z", "desk"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(second.WaitForLine("CMD SetColor zone=desk", 3s)) << second.Output();
    RunResult setting = CliWithPortSetting(first.Port(), {"color", "4,5,6", "-z", "shelf"});
    EXPECT_EQ(setting.status, 0) << setting.err;
    EXPECT_TRUE(first.WaitForLine("CMD SetColor zone=shelf color=4,5,6", 3s)) << first.Output();
}

// The tool as a running child whose standard error is merged into the
// standard output that ChildProcess reads line by line.
std::unique_ptr<ChildProcess> CliRunning(const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", HALYX_CLI_PATH};
    shell.insert(shell.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/bin/sh", shell);
}

TEST(CliPorts, ProbeShowsEachDeviceAndWhyAPortWasNotAskedAsTextAndJson) {
    SimFolder folder;
    SimProcess sim({"--link", folder.Link("dev"), "--id", "sim-probed", "--firmware", "4.2.7"});
    // A device another program holds: it cannot be asked.
    SimProcess held_sim({"--link", folder.Link("held"), "--id", "sim-held"});
    auto holder = CliRunning({"events", held_sim.Port(), "-t", "120"});
    ASSERT_TRUE(holder->WaitForLine("Event: Connected", 10s)) << holder->Output();
    // Matches that are no serial port: a link to nothing, a directory, the
    // pseudo-terminal multiplexer. They are not listed, let alone probed.
    std::filesystem::create_symlink(folder.Link("nothing-there"), folder.Link("gone"));
    std::filesystem::create_directory(folder.Link("folder"));
    std::filesystem::create_symlink("/dev/ptmx", folder.Link("mux"));

    const std::string busy = "Device or resource busy (another program holds the port)";
    RunResult text = CliWithPortSetting(folder.Pattern(), {"ports", "--probe"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(folder.Link("dev") + " kind=pty"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("device=\"sim-probed\" firmware=4.2.7"), std::string::npos) << text.out;
    // The reason, not "device=none": nothing was asked there.
    EXPECT_NE(text.out.find(folder.Link("held") + " kind=pty error=\"" + busy + "\""), std::string::npos)
        << text.out;
    for (const char* name : {"gone", "folder", "mux"}) {
        EXPECT_EQ(text.out.find(folder.Link(name)), std::string::npos) << text.out;
    }

    RunResult json = CliWithPortSetting(folder.Pattern(), {"ports", "--probe", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 2u) << json.out;
    std::map<std::string, nlohmann::json> by_name;
    for (const auto& entry : list) by_name[entry["name"]] = entry;
    const auto& dev = by_name[folder.Link("dev")];
    EXPECT_EQ(dev["device"]["identifier"], "sim-probed");
    EXPECT_EQ(dev["device"]["firmware"], "4.2.7");
    EXPECT_EQ(dev["device"]["supported"], true);
    EXPECT_EQ(dev["device"]["error"], nullptr);
    EXPECT_EQ(dev["console"], false);
    const auto& held = by_name[folder.Link("held")];
    EXPECT_EQ(held["device"]["answered"], false);
    EXPECT_EQ(held["device"]["error"], busy);

    // Looking for the one device among ports that cannot be asked says why.
    RunResult none = CliWithPortSetting(folder.Link("hel?"), {"info"});
    EXPECT_EQ(none.status, kFailed) << none.err;
    EXPECT_NE(none.err.find("no device found on 1 port(s)"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("  " + folder.Link("held") + ": " + busy), std::string::npos) << none.err;
}

TEST(CliWatch, EventsAndModulesEndWhenTheDeviceGoesAway) {
    SimFolder folder;
    struct Watch {
        std::vector<std::string> args;  // after the port
        const char* first_output;
    };
    const std::vector<Watch> watches = {{{"events", "-t", "120"}, "Event: Connected"},
                                        {{"modules", "-m", "motion", "-t", "120"}, "motion bytes="}};
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::unique_ptr<ChildProcess>> tools;
    for (std::size_t i = 0; i < watches.size(); ++i) {
        const std::string link = folder.Link(std::to_string(i));
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--link", link}));
        std::vector<std::string> args = {watches[i].args[0], link};
        args.insert(args.end(), watches[i].args.begin() + 1, watches[i].args.end());
        tools.push_back(CliRunning(args));
        EXPECT_TRUE(tools[i]->WaitForLine(watches[i].first_output, 10s)) << tools[i]->Output();
    }
    sims.clear();  // both devices vanish
    for (std::size_t i = 0; i < watches.size(); ++i) {
        EXPECT_EQ(tools[i]->Wait(60s), kFailed) << tools[i]->Output();
        EXPECT_NE(tools[i]->Output().find("halyx: device disconnected"), std::string::npos) << tools[i]->Output();
    }
}

TEST(CliWatch, FollowWaitsForTheDeviceAndCarriesOn) {
    SimFolder folder;
    const std::string link = folder.Link("dev");
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link, "--heartbeat-ms", "200"});
    auto tool = CliRunning({"events", link, "--follow"});
    ASSERT_TRUE(tool->WaitForLine("Event: Connected", 10s)) << tool->Output();
    sim.reset();
    EXPECT_TRUE(tool->WaitForLine("halyx: device disconnected; waiting for it to return", 60s)) << tool->Output();
    // The device comes back on the same path.
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link, "--heartbeat-ms", "200"});
    EXPECT_TRUE(tool->WaitForLine("halyx: device reconnected", 60s)) << tool->Output();
    // It carries on with the returned device's events.
    auto heartbeat_after_return = [&] {
        const std::string out = tool->Output();
        const auto returned = out.find("halyx: device reconnected");
        return returned != std::string::npos && out.find("Event: HeartBeat", returned) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!heartbeat_after_return() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(heartbeat_after_return()) << tool->Output();
    ::kill(tool->Pid(), SIGINT);
    EXPECT_EQ(tool->Wait(30s), 0) << tool->Output();
}

TEST(CliPorts, ListsWithoutFailing) {
    RunResult r = Cli({"ports"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
}

TEST(CliPreview, PrintsOneLinePerFrameWithoutEscapeCodesIntoAPipe) {
    RunResult r = Cli({"preview", "Larson", "--leds", "10", "--frames", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::istringstream lines(r.out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.size(), 20u) << line;
    EXPECT_EQ(count, 7u);
}

// Runs `program` with `args` and its standard output on a terminal (of
// `columns` columns; 0 leaves the size unset); returns what it printed there.
std::string RunOnTerminal(const std::string& program, std::vector<std::string> args, unsigned short columns = 0) {
    PtyPair pty;
    const int terminal = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0) throw std::runtime_error("cannot open " + pty.slavePath());
    if (columns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(terminal, TIOCSWINSZ, &size);
    }
    SpawnArgs argv(program, std::move(args));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, 1);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.Pointers(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(terminal);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    std::string out;
    std::optional<int> status;
    while (!status) {
        const auto bytes = pty.Read(1 << 16, 100ms);
        out.append(bytes.begin(), bytes.end());
        status = WaitForExit(pid, 0ms);
    }
    const auto rest = pty.Drain(100ms);
    out.append(rest.begin(), rest.end());
    EXPECT_EQ(*status, 0) << out;
    return out;
}

TEST(CliPreview, ColoursATerminalUnlessNoColorIsSet) {
    // env sets or clears NO_COLOR for the tool alone.
    const std::vector<std::string> preview = {HALYX_CLI_PATH, "preview", "Larson", "--leds", "10", "--frames", "3"};
    std::vector<std::string> coloured = {"-u", "NO_COLOR"};
    coloured.insert(coloured.end(), preview.begin(), preview.end());
    std::vector<std::string> plain = {"NO_COLOR=1"};
    plain.insert(plain.end(), preview.begin(), preview.end());

    const std::string with = RunOnTerminal("/usr/bin/env", coloured);
    size_t cells = 0;
    for (size_t pos = 0; (pos = with.find("\x1b[48;2;", pos)) != std::string::npos; ++pos) ++cells;
    EXPECT_EQ(cells, 30u) << with;
    const std::string without = RunOnTerminal("/usr/bin/env", plain);
    EXPECT_EQ(without.find('\x1b'), std::string::npos) << without;
    EXPECT_FALSE(without.empty());
    // A terminal without escape codes gets none either.
    std::vector<std::string> dumb = {"-u", "NO_COLOR", "TERM=dumb"};
    dumb.insert(dumb.end(), preview.begin(), preview.end());
    const std::string on_dumb = RunOnTerminal("/usr/bin/env", dumb);
    EXPECT_EQ(on_dumb.find('\x1b'), std::string::npos) << on_dumb;
    EXPECT_FALSE(on_dumb.empty());
}

TEST(CliPreview, LinesFitTheTerminalsWidth) {
    // 30 LEDs: 60 columns at two cells each; 40 columns take one cell each,
    // 25 only the first 25 LEDs.
    struct Case {
        unsigned short columns;
        std::size_t width;
    };
    for (const Case& c : {Case{80, 60}, Case{40, 30}, Case{25, 25}}) {
        const std::string out = RunOnTerminal(
            "/usr/bin/env", {"NO_COLOR=1", HALYX_CLI_PATH, "preview", "Larson", "--leds", "30", "--frames", "3"},
            c.columns);
        std::istringstream lines(out);
        std::size_t count = 0;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();  // the terminal's line ends
            if (line.empty() || line.starts_with("halyx:")) continue;
            EXPECT_EQ(line.size(), c.width) << c.columns << " columns: \"" << line << "\"";
            ++count;
        }
        EXPECT_EQ(count, 3u) << out;
    }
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
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
}

TEST(CliPreview, PngIsCompressed) {
    // 40 LEDs, 24 frames, 8 pixels per LED: 737 KB of pixels before compression.
    std::string png = TempPath("larson.png");
    RunResult r = Cli({"preview", "Larson", "--leds", "40", "--frames", "24", "--png", png});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto size = std::filesystem::file_size(png);
    std::filesystem::remove(png);
    EXPECT_LT(size, 40u * 8 * 24 * 8 * 3 / 50);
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
