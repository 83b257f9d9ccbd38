// Pieces of the `halyx` tool that need no device: colour and hex arguments,
// the PNG encoder, animation preview frames, name
// suggestions, event output and configuration checks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation_names.h"
#include "color_parse.h"
#include "config_check.h"
#include "device_session.h"
#include "event_format.h"
#include "file_io.h"
#include "halyx/animation.hpp"
#include "halyx/name_id.hpp"
#include "png_writer.h"
#include "preview.h"
#include "suggest.h"

namespace halyx::cli {
namespace {

struct ColorCase {
    const char* text;
    std::optional<std::array<int, 3>> expected;
};

TEST(CliColorParse, AcceptsHexAndTripletsAndRejectsTheRest) {
    const std::vector<ColorCase> cases = {
        {"#ff8000", std::array{255, 128, 0}},
        {"#00Aa0f", std::array{0, 170, 15}},
        {"0,0,0", std::array{0, 0, 0}},
        {"255,255,255", std::array{255, 255, 255}},
        {" 1, 2 ,3 ", std::array{1, 2, 3}},
        {"#ff800", std::nullopt},
        {"#ff80001", std::nullopt},
        {"#gg0000", std::nullopt},
        {"ff8000", std::nullopt},
        {"256,0,0", std::nullopt},
        {"-1,0,0", std::nullopt},
        {"1,2", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"1,,3", std::nullopt},
        {"1.5,2,3", std::nullopt},
        {"0001,2,3", std::nullopt},
        {"", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ParseColor(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(got->r, (*c.expected)[0]) << c.text;
            EXPECT_EQ(got->g, (*c.expected)[1]) << c.text;
            EXPECT_EQ(got->b, (*c.expected)[2]) << c.text;
        }
    }
}

TEST(CliHexParse, ReadsBytesWithSeparatorsAndRejectsBrokenInput) {
    EXPECT_EQ(ParseHexBytes("0a1B ff"), (std::vector<std::uint8_t>{0x0a, 0x1b, 0xff}));
    EXPECT_EQ(ParseHexBytes("de:ad-be ef"), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(ParseHexBytes(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ParseHexBytes("abc").has_value());   // odd digit count
    EXPECT_FALSE(ParseHexBytes("a bc").has_value());  // a byte split by a separator
    EXPECT_FALSE(ParseHexBytes("0x12").has_value());
}

std::uint32_t Be32(const std::string& b, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Walks the chunks (checking each CRC with zlib), joins the IDAT data and
// inflates it into scanlines.
struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> raw;  // filter byte + RGB per row
};

DecodedPng Decode(const std::string& png) {
    DecodedPng out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    std::size_t pos = 8;
    bool ended = false;
    while (pos + 12 <= png.size()) {
        const std::uint32_t len = Be32(png, pos);
        const std::string type = png.substr(pos + 4, 4);
        EXPECT_LE(pos + 12 + len, png.size());
        const auto* typed = reinterpret_cast<const Bytef*>(png.data() + pos + 4);
        EXPECT_EQ(crc32(crc32(0L, Z_NULL, 0), typed, len + 4), Be32(png, pos + 8 + len)) << type;
        if (type == "IHDR") {
            out.width = Be32(png, pos + 8);
            out.height = Be32(png, pos + 12);
            EXPECT_EQ(png[pos + 16], 8);  // bit depth
            EXPECT_EQ(png[pos + 17], 2);  // truecolour
        } else if (type == "IDAT") {
            idat += png.substr(pos + 8, len);
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + len;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(pos, png.size());
    out.raw.resize((std::size_t{out.width} * 3 + 1) * out.height);
    uLongf size = out.raw.size();
    EXPECT_EQ(uncompress(out.raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    EXPECT_EQ(size, out.raw.size());
    return out;
}

std::string EncodeRows(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgb) {
    std::ostringstream out;
    PngWriter png(out, w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        EXPECT_TRUE(png.WriteRow(std::span(rgb).subspan(std::size_t{y} * w * 3, std::size_t{w} * 3))) << png.error();
    }
    EXPECT_TRUE(png.Finish()) << png.error();
    return out.str();
}

TEST(CliPng, EncodesPixelsRecoverably) {
    // One small image and one whose compressed data spans several IDAT chunks.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {700, 300}}) {
        std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
        std::mt19937 noise(w);
        for (auto& byte : rgb) byte = static_cast<std::uint8_t>(noise());
        DecodedPng d = Decode(EncodeRows(w, h, rgb));
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t y = 0; y < h && !d.raw.empty(); ++y) {
            auto row = d.raw.begin() + static_cast<long>(y * (w * 3 + 1));
            EXPECT_EQ(*row, 0) << "filter byte of row " << y;
            pixels.insert(pixels.end(), row + 1, row + 1 + w * 3);
        }
        EXPECT_EQ(pixels, rgb);
    }
}

TEST(CliPng, CompressesRepeatedRows) {
    // A preview repeats each row `scale` times and is mostly dark.
    const std::uint32_t w = 320, h = 200;
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 97) rgb[i] = 200;
    const std::string png = EncodeRows(w, h, rgb);
    EXPECT_LT(png.size(), rgb.size() / 20);
    EXPECT_EQ(Decode(png).width, w);
}

TEST(CliPng, RefusesRowsThatDoNotFitTheImage) {
    std::vector<std::uint8_t> row(12);
    {
        std::ostringstream out;
        PngWriter png(out, 4, 1);
        EXPECT_FALSE(png.WriteRow(std::span(row).first(11)));
        EXPECT_FALSE(png.error().empty());
    }
    {
        std::ostringstream out;
        PngWriter png(out, 4, 1);
        EXPECT_TRUE(png.WriteRow(row));
        EXPECT_FALSE(png.WriteRow(row));  // a second row of a one-row image
    }
    {
        std::ostringstream out;
        PngWriter png(out, 4, 2);
        EXPECT_TRUE(png.WriteRow(row));
        EXPECT_FALSE(png.Finish());  // one row missing
    }
    {
        std::ostringstream out;
        PngWriter png(out, 0, 4);
        EXPECT_FALSE(png.Finish());
    }
}


TEST(CliFiles, ReadingAndWritingGiveTheSystemsReason) {
    const auto folder = std::filesystem::temp_directory_path() / ("halyx-cli-unit-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "data.bin").string();
    const std::string bytes("a\0b\xff\n", 5);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(file, bytes, error)) << error;
    std::string read;
    ASSERT_TRUE(ReadWholeFile(file, read, error)) << error;
    EXPECT_EQ(read, bytes);

    struct Case {
        bool write;
        std::string path;
        std::string expected;
    };
    const std::string dir = folder.string();
    const std::string missing = (folder / "missing" / "x.json").string();
    std::vector<Case> cases = {
        {false, dir, "cannot read " + dir + ": Is a directory"},
        {false, missing, "cannot read " + missing + ": No such file or directory"},
        {true, dir, "cannot write " + dir + ": Is a directory"},
        {true, missing, "cannot write " + missing + ": No such file or directory"},
    };
#ifndef _WIN32
    cases.push_back({false, "/dev/null", "cannot read /dev/null: a device, not a file"});
    if (std::filesystem::exists("/dev/full")) {
        cases.push_back({true, "/dev/full", "cannot write /dev/full: No space left on device"});
    }
#endif
    for (const Case& c : cases) {
        error.clear();
        std::string out = "unchanged";
        const bool ok = c.write ? WriteWholeFile(c.path, "{}", error) : ReadWholeFile(c.path, out, error);
        EXPECT_FALSE(ok) << c.path;
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(out, "unchanged") << c.path;
    }
    std::filesystem::remove_all(folder);
}

#ifndef _WIN32
TEST(CliFiles, AStreamedFileReportsAWriteThatFailsOnTheWay) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutputFile file;
    ASSERT_TRUE(file.Open("/dev/full"));
    // More than the C library buffers, so that a write fails before Close.
    const std::string block(1 << 20, 'x');
    file.stream() << block;
    EXPECT_FALSE(file.stream().good());
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.error(), "cannot write /dev/full: No space left on device");
}
#endif

std::vector<std::vector<led::Rgb>> Frames(const std::string& name, std::uint16_t leds, std::uint32_t count,
                                          led::Rgb color, std::string& error) {
    std::vector<std::vector<led::Rgb>> frames;
    const bool ok = RenderFrames(
        name, leds, count, color,
        [&](std::span<const led::Rgb> frame) { frames.emplace_back(frame.begin(), frame.end()); }, error);
    EXPECT_EQ(ok, !frames.empty()) << name;
    return frames;
}

TEST(CliPreview, FramesFollowTheLibraryRenderer) {
    std::string error;
    const led::Rgb color{10, 200, 30};
    auto frames = Frames("Larson", 16, 20, color, error);
    ASSERT_EQ(frames.size(), 20u) << error;
    std::vector<led::Rgb> expected(16);
    for (std::uint16_t step = 0; step < 20; ++step) {
        ASSERT_TRUE(led::RenderAnimation("Larson", step, expected, color));
        EXPECT_EQ(frames[step], expected) << "frame " << step;
    }
}

TEST(CliPreview, BlinkKeepsBlinkingPastItsTwoPhases) {
    std::string error;
    auto frames = Frames("Blink", 4, 6, {255, 0, 0}, error);
    ASSERT_EQ(frames.size(), 6u) << error;
    for (std::size_t i = 2; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i % 2]) << i;
    EXPECT_NE(frames[0], frames[1]);
}

TEST(CliPreview, UnknownOrEmptyAnimationsGiveAnErrorAndNoFrame) {
    for (const char* name : {"Nope", "NONE"}) {
        std::string error;
        EXPECT_TRUE(Frames(name, 8, 4, {}, error).empty()) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(CliPreview, ColourOnlyOnATerminalWithoutNoColorThatHasEscapeCodes) {
    struct Case {
        bool terminal;
        const char* no_color;
        const char* term;
        bool colour;
    };
    for (const Case& c : {Case{true, nullptr, "xterm-256color", true}, Case{true, "", nullptr, true},
                          Case{true, "1", "xterm", false}, Case{true, nullptr, "dumb", false},
                          Case{false, nullptr, "xterm", false}, Case{false, "", nullptr, false}}) {
        EXPECT_EQ(UseColour(c.terminal, c.no_color, c.term), c.colour)
            << c.terminal << " " << (c.no_color ? c.no_color : "(unset)") << " " << (c.term ? c.term : "(unset)");
    }
}

TEST(CliPreview, TerminalLinesWithAndWithoutColour) {
    const std::vector<led::Rgb> frame = {{0, 0, 0}, {1, 0, 0}, {0, 128, 0}, {0, 0, 255}};
    EXPECT_EQ(TerminalLine(frame, false), "  ..++@@");
    EXPECT_EQ(TerminalLine(frame, false, 1), " .+@");
    const std::string coloured = TerminalLine(frame, true);
    EXPECT_EQ(coloured, "\x1b[48;2;0;0;0m  \x1b[48;2;1;0;0m  \x1b[48;2;0;128;0m  \x1b[48;2;0;0;255m  \x1b[0m");
    EXPECT_EQ(TerminalLine(std::span(frame).first(2), true, 1), "\x1b[48;2;0;0;0m \x1b[48;2;1;0;0m \x1b[0m");
}

TEST(CliPreview, LinesFitTheTerminalWidth) {
    struct Case {
        std::size_t leds, columns;
        std::size_t shown, cells;
    };
    for (const Case& c : {Case{30, 0, 30, 2},     // width unknown (not a terminal): all of it
                          Case{40, 80, 40, 2},    // exactly fits
                          Case{41, 80, 41, 1},    // one cell per LED fits
                          Case{80, 80, 80, 1},
                          Case{200, 80, 80, 1}}) {  // only the first 80 fit
        const TerminalFit fit = FitTerminal(c.leds, c.columns);
        EXPECT_EQ(fit.leds, c.shown) << c.leds << " on " << c.columns;
        EXPECT_EQ(fit.cells, c.cells) << c.leds << " on " << c.columns;
    }
}

TEST(CliPreview, RowScalesEachLedToItsWidth) {
    const std::vector<led::Rgb> frame = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(ScaledRow(frame, 2), (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
}

TEST(CliSuggest, ClosestNameIgnoresCaseAndGivesUpOnFarMisses) {
    const std::vector<std::string> names = {"color", "config", "animate", "events", "Fire", "Fill"};
    struct Case {
        const char* word;
        const char* closest;
    };
    for (const Case& c : {Case{"colour", "color"}, Case{"COLOR", "color"}, Case{"anmate", "animate"},
                          Case{"fier", "Fire"}, Case{"Firework", "Fire"}, Case{"xyz", ""}, Case{"", ""}}) {
        EXPECT_EQ(ClosestName(c.word, names), c.closest) << c.word;
    }
}

TEST(CliAnimationNames, AnyCaseFindsTheLibrarySpelling) {
    struct Case {
        const char* typed;
        std::optional<led::Animation> device;
        std::optional<std::string> catalogue;
    };
    for (const Case& c : {Case{"fire", led::Animation::Fire, "Fire"},
                          Case{"THEATERCHASE", led::Animation::TheaterChase, "TheaterChase"},
                          Case{"Heartbeat", led::Animation::Heartbeat, "Heartbeat"},
                          Case{"stripes", std::nullopt, "Stripes"},  // catalogue only: no device value
                          Case{"Fires", std::nullopt, std::nullopt}}) {
        const auto device = FindDeviceAnimation(c.typed);
        ASSERT_EQ(device.has_value(), c.device.has_value()) << c.typed;
        if (device) {
            EXPECT_EQ(device->value, static_cast<std::uint16_t>(*c.device)) << c.typed;
            EXPECT_EQ(device->name, led::AnimationName(*c.device)) << c.typed;
        }
        const auto catalogue = FindCatalogueAnimation(c.typed);
        EXPECT_EQ(catalogue ? std::optional<std::string>(catalogue->name) : std::nullopt, c.catalogue) << c.typed;
    }
    std::vector<std::string> names;
    for (const auto& animation : DeviceAnimations()) names.push_back(animation.name);
    EXPECT_EQ(names.size(), led::animationNames.size());
    EXPECT_NE(UnknownAnimationMessage("Fier", names).find("did you mean \"Fire\"?"), std::string::npos);
    EXPECT_EQ(UnknownAnimationMessage("qqqqqqqqqq", names).find("did you mean"), std::string::npos);
}

TEST(CliAnimationNames, PreviewSuggestsOnlyAnimationsThatRender) {
    const std::vector<std::string> names = PreviewableNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "NONE"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Stripes"), 1);  // catalogue only, but it renders
    EXPECT_EQ(names.size() + 1, led::ListAnimations().size());
    // "Nope" is one letter from "NONE", which renders nothing.
    EXPECT_EQ(UnknownAnimationMessage("Nope", names).find("NONE"), std::string::npos);
}

halyx_event ErrorEvent(halyx_event_type type, int kind, const char* msg, const char* extra) {
    halyx_event e{};
    e.type = type;
    e.error.errorType = kind;
    std::snprintf(e.error.msg, sizeof e.error.msg, "%s", msg);
    e.extra = extra;
    return e;
}

TEST(CliEventFormat, TextAndJsonOfEachKindOfDetail) {
    halyx_event custom{};
    custom.type = HALYX_EVENT_CUSTOM;
    custom.custom.customType = 7;
    custom.custom.data[0] = 0x01;
    custom.custom.data[1] = 0xab;
    custom.custom.length = 2;
    halyx_event overlong = custom;
    overlong.custom.length = 200;  // the device claims more than the record holds
    halyx_event beat{};
    beat.type = HALYX_EVENT_HEART_BEAT;
    beat.heartBeat.status = HALYX_STATUS_ACTIVE;
    beat.heartBeat.enabled = 1;
    halyx_event connected{};
    connected.type = HALYX_EVENT_CONNECTED;
    connected.connection.connType = HALYX_CONNECTION_UART;

    struct Case {
        halyx_event event;
        const char* text;
        const char* json;
    };
    const std::vector<Case> cases = {
        {ErrorEvent(HALYX_EVENT_ERROR, HALYX_ERROR_TYPE_ENTITY_NOT_FOUND, "zone \"x\"", nullptr),
         R"(Event: Error errorType=EntityNotFound msg="zone \"x\"")",
         R"({"event":"Error","errorType":"EntityNotFound","msg":"zone \"x\""})"},
        {ErrorEvent(HALYX_EVENT_FATAL_ERROR, HALYX_FATAL_BAD_CONFIG, "", "line\nbreak"),
         R"(Event: FatalError fatalType=BadConfig msg="" extra="line\x0abreak")",
         R"({"event":"FatalError","fatalType":"BadConfig","msg":"","extra":"line\nbreak"})"},
        {custom, "Event: Custom customType=7 data=01ab", R"({"event":"Custom","customType":7,"data":"01ab"})"},
        {overlong, "Event: Custom customType=7 data=01ab0000000000000000000000000000",
         R"({"event":"Custom","customType":7,"data":"01ab0000000000000000000000000000"})"},
        {beat, "Event: HeartBeat status=Active enabled=1 usb=0 can=0",
         R"({"event":"HeartBeat","status":"Active","enabled":true,"usb":false,"can":false})"},
        {connected, "Event: Connected connType=UART", R"({"event":"Connected","connType":"UART"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventText(c.event), c.text);
        EXPECT_EQ(JsonLine(EventJson(c.event)), c.json);
    }
}

TEST(CliEventFormat, JsonOfTextThatIsNotUtf8IsStillOneLine) {
    const halyx_event e = ErrorEvent(HALYX_EVENT_ERROR, 0, "\xff\xfe", nullptr);
    const std::string line = JsonLine(EventJson(e));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

std::string HexId(const std::string& name) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", NameId(name));
    return text;
}

TEST(CliSentNames, ExplainsTheIdentifiersOfNamesThisCommandSent) {
    SentNames names;
    names.Add("zone", "attic");
    names.Add("animation", "Fire");
    const std::string attic = HexId("attic");
    const std::string fire = HexId("Fire");
    struct Case {
        std::string text;
        std::string explained;
    };
    const std::vector<Case> cases = {
        {"zone " + attic, attic + " is zone \"attic\""},
        {"anim " + fire + " Unknown animation identifier " + fire, fire + " is animation \"Fire\""},
        {"zone " + attic + " anim " + fire, attic + " is zone \"attic\"; " + fire + " is animation \"Fire\""},
        {"zone " + attic + "ff", ""},  // a longer number is not an identifier
        {"zone " + HexId("cellar"), ""},
        {"0x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(names.Explain(c.text), c.explained) << c.text;
}

TEST(CliMessages, FailuresAreToldInTheUsersWordsWithTheLibrarysReasonWhenItHasOne) {
    // A failure the library only knows by its code ("halyx_SetColor: Invalid
    // handle"): a phrase for the code, never the function's name.
    halyx_error rc = halyx_SetColor(nullptr, "desk", halyx_color{1, 2, 3});
    ASSERT_NE(rc, HALYX_OK);
    ASSERT_EQ(std::string(halyx_GetLastErrorText()).rfind("halyx_", 0), 0u) << halyx_GetLastErrorText();
    EXPECT_EQ(FailureReason(rc).find("halyx_"), std::string::npos) << FailureReason(rc);
    testing::internal::CaptureStderr();
    ReportError("reading the configuration", HALYX_ERR_TIMEOUT);
    ReportError("sending the colour to zone desk", HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "halyx: reading the configuration timed out\n"
              "halyx: sending the colour to zone desk failed: the device is not connected\n");

#ifndef _WIN32
    // A failure with a specific reason (the system's, for a port): that reason.
    ts_base_t device{};
    ASSERT_EQ(halyx_CreateTessaron(&device), HALYX_OK);
    rc = halyx_ConnectWithBaud(&device, "/nonexistent/halyx-port", 115200);
    EXPECT_EQ(FailureReason(rc).rfind("open /nonexistent/halyx-port: No such file or directory", 0), 0u)
        << FailureReason(rc);
    halyx_DestroyTessaron(&device);
#endif
}

TEST(CliConfigCheck, NamesEachKnownKeyOfAnUnusableType) {
    struct Case {
        const char* json;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases = {
        {R"({"channels":5})", {"channels"}},
        {R"([1,2])", {"(document)"}},
        {R"({"channels":{"a":{"id":"x","length":"12","zones":[{"id":"z","type":"strip","length":3,"reversed":1}]}}})",
         {"channels.a.length", "channels.a.zones[0].reversed"}},
        {R"({"channels":{"a":7,"b":{"zones":{}}}})", {"channels.a", "channels.b.zones"}},
        {R"({"sequences":[{"id":"s","steps":[{"animationId":"Fire","color":{"r":"1","g":0,"b":0},"repeat":2.5}]}]})",
         {"sequences[0].steps[0].color.r", "sequences[0].steps[0].repeat"}},
        {R"({"groups":[{"id":"g","zoneIds":["a",3]}],"bitmaps":[5],"sensors":[{"id":"m","type":"t","config":{"x":[1]}}]})",
         {"bitmaps[0]", "groups[0].zoneIds[1]", "sensors[0].config.x"}},
        {R"({"network":{"mode":3},"team":false,"unknown":{"anything":[]}})", {"team", "network.mode"}},
        {R"({"channels":{"a":{"id":"x","length":12.0,"brightness":200,"zones":[]}},"sequences":[]})", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const auto& problem : CheckConfigValues(nlohmann::json::parse(c.json))) {
            paths.push_back(problem.path);
            EXPECT_FALSE(problem.message.empty());
        }
        EXPECT_EQ(paths, c.paths) << c.json;
    }
    const auto problems = CheckConfigValues(nlohmann::json::parse(R"({"channels":5})"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].message, "is a number; an object is expected");
}

TEST(CliConfigCheck, NamesNumbersThatWouldNotArriveAsWrittenWithTheirRange) {
    struct Case {
        const char* json;
        std::vector<std::string> problems;  // path and message
    };
    const std::vector<Case> cases = {
        {R"({"channels":{"a":{"length":12,"zones":[{"id":"z","type":"strip","length":70000}]}}})",
         {"channels.a.zones[0].length is 70000; a whole number from 0 to 65535 is expected"}},
        {R"({"channels":{"a":{"length":12,"zones":[{"id":"z","type":"strip","length":-5}]}}})",
         {"channels.a.zones[0].length is -5; a whole number from 0 to 65535 is expected"}},
        {R"({"channels":{"a":{"length":-5},"b":{"length":0},"c":{"length":65536},"d":{"length":65535}}})",
         {"channels.a.length is -5; a whole number from 1 to 65535 is expected",
          "channels.b.length is 0; a whole number from 1 to 65535 is expected",
          "channels.c.length is 65536; a whole number from 1 to 65535 is expected"}},
        {R"({"channels":{"a":{"length":12.5,"brightness":300,"zones":[{"id":"m","type":"matrix","rows":8,"cols":4294967297}]}}})",
         {"channels.a.length is 12.5; a whole number from 1 to 65535 is expected",
          "channels.a.brightness is 300; a whole number from 0 to 255 is expected",
          "channels.a.zones[0].cols is 4294967297; a whole number from 0 to 65535 is expected"}},
        {R"({"sequences":[{"id":"s","steps":[{"animationId":"Fire","delay":65536,"repeat":-1,"color":{"r":300,"g":-1,"b":7.9}}]}]})",
         {"sequences[0].steps[0].delay is 65536; a whole number from 0 to 65535 is expected",
          "sequences[0].steps[0].color.r is 300; a whole number from 0 to 255 is expected",
          "sequences[0].steps[0].color.g is -1; a whole number from 0 to 255 is expected",
          "sequences[0].steps[0].color.b is 7.9; a whole number from 0 to 255 is expected",
          "sequences[0].steps[0].repeat is -1; a whole number from 0 to 255 is expected"}},
        {R"({"bitmaps":[{"id":"b","type":"animated","delay":70000}],"sensors":[{"id":"m","type":"t","pollingRateMs":-1}],"network":{"mode":"I2C","address":300}})",
         {"network.address is 300; a whole number from 0 to 255 is expected",
          "bitmaps[0].delay is 70000; a whole number from 0 to 65535 is expected",
          "sensors[0].pollingRateMs is -1; a whole number from 0 to 65535 is expected"}},
        // The edges themselves travel.
        {R"({"channels":{"a":{"length":1,"brightness":255,"zones":[{"id":"z","type":"strip","length":65535}]}},"sequences":[{"id":"s","steps":[{"animationId":"Fire","delay":0,"repeat":255}]}]})",
         {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        for (const auto& problem : CheckConfigValues(nlohmann::json::parse(c.json))) {
            problems.push_back(problem.path + " " + problem.message);
        }
        EXPECT_EQ(problems, c.problems) << c.json;
    }
}

TEST(CliConfigCheck, SyntaxErrorsCarryLineAndColumn) {
    struct Case {
        const char* text;
        const char* where;  // empty: valid JSON
    };
    for (const Case& c : {Case{"{ not json", "line 1, column 4"}, Case{"{\n  \"a\": 1,\n}", "line 3, column 1"},
                          Case{"{} // note", "line 1, column 4"}, Case{"", "line 1, column 1"},
                          Case{"{\"a\": [1, 2]}", ""}}) {
        const auto error = JsonSyntaxError(c.text);
        if (*c.where == '\0') {
            EXPECT_FALSE(error.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_NE(error->find(c.where), std::string::npos) << *error;
        EXPECT_EQ(error->find("[json.exception"), std::string::npos) << *error;
    }
}

}  // namespace
}  // namespace halyx::cli
