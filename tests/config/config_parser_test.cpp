#include "config/config_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halyx::config {
namespace {

namespace model = internal::Configuration;

const std::string kErrorLine =
    "[  Halyx   ] ERROR - HalyxConfigurationParser: Invalid JSON text provided\n";

// Runs the text overload and returns what it wrote to standard output.
std::string ParseCapturing(const std::string& text, std::optional<HalyxConfiguration>& out) {
    testing::internal::CaptureStdout();
    out = ParseConfig(text);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

HalyxConfiguration MustParse(const std::string& text) {
    auto result = ParseConfig(text);
    if (!result) {
        ADD_FAILURE() << "no value for: " << text;
        return {};
    }
    return *result;
}

// The single channel that `channelBody` yields under key "ch", if any.
std::optional<ChannelConfig> OneChannel(const std::string& channelBody) {
    const auto config = MustParse(R"({"channels": {"ch": )" + channelBody + "}}");
    if (!config.channels) {
        return std::nullopt;
    }
    EXPECT_EQ(config.channels->size(), 1U);
    return config.channels->front();
}

std::optional<ZoneConfig> OneZone(const std::string& zone) {
    const auto channel = OneChannel(R"({"length": 10, "zones": [)" + zone + "]}");
    if (!channel || channel->zones.empty()) {
        return std::nullopt;
    }
    EXPECT_EQ(channel->zones.size(), 1U);
    return channel->zones.front();
}

std::optional<SequenceStep> OneStep(const std::string& step) {
    const auto config = MustParse(R"({"sequences": [{"id": "s", "steps": [)" + step + "]}]}");
    if (!config.sequences || config.sequences->front().steps.empty()) {
        return std::nullopt;
    }
    return config.sequences->front().steps.front();
}

std::optional<BitmapConfig> OneBitmap(const std::string& bitmap) {
    const auto config = MustParse(R"({"bitmaps": [)" + bitmap + "]}");
    if (!config.bitmaps) {
        return std::nullopt;
    }
    return config.bitmaps->front();
}

std::optional<ModuleConfig> OneModule(const std::string& module) {
    const auto config = MustParse(R"({"sensors": [)" + module + "]}");
    if (!config.sensors) {
        return std::nullopt;
    }
    return config.sensors->front();
}

// ---------------------------------------------------------------------------
// Text validation

TEST(ParseConfigText, InvalidTextGivesNoValueAndOneErrorLine) {
    const std::vector<std::string> texts = {
        "",
        "   ",
        R"({"channels": {"ch1": {"length": 3})",  // unterminated object
        "{} // comment",
        "/* comment */ {}",
        "{} trailing",
        "{}{}",
        "{'team': 'x'}",
        "[1, 2,]",
        "NaN",
        "1e400",                                    // overflows a double
        std::string("{\"team\": \"a\0b\"}", 15),    // NUL inside a string
        std::string("\0{}", 3),                     // NUL before the value
        "{\"team\": \"\xff\xfe\"}",                 // invalid UTF-8
        "{\"team\": \"\xc3\"}",                     // truncated UTF-8 sequence
        std::string(100000, '['),                   // deep and unterminated
    };
    for (const auto& text : texts) {
        std::optional<HalyxConfiguration> result;
        const std::string log = ParseCapturing(text, result);
        EXPECT_FALSE(result.has_value()) << text.substr(0, 40);
        EXPECT_EQ(log, kErrorLine) << text.substr(0, 40);
    }
}

// The JSON library reads a NUL byte outside a string as the end of the
// input, so a C caller's length that counts the terminator still parses and
// bytes after the NUL are never interpreted.
TEST(ParseConfigText, NulByteAfterTheValueEndsTheText) {
    const std::string text("{\"team\": \"a\"}\0{\"team\": \"b\"}", 27);
    const auto config = ParseConfig(text);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->team, "a");
}

TEST(ParseConfigText, DocumentsThatAreNotObjectsGiveOnlyTheDefaults) {
    const std::vector<std::string> texts = {
        R"([{"channels": {"ch": {"length": 5}}}])",
        "42",
        R"("text")",
        "null",
        "true",
        "  {}  \n\t",
        std::string(100000, '[') + std::string(100000, ']'),
    };
    for (const auto& text : texts) {
        std::optional<HalyxConfiguration> result;
        const std::string log = ParseCapturing(text, result);
        ASSERT_TRUE(result.has_value()) << text.substr(0, 40);
        EXPECT_EQ(log, "");
        EXPECT_FALSE(result->team);
        EXPECT_EQ(result->network.mode, NetworkMode::Unspecified);
        EXPECT_EQ(result->network.address, 0);
        EXPECT_FALSE(result->channels);
        EXPECT_FALSE(result->sequences);
        EXPECT_FALSE(result->bitmaps);
        EXPECT_FALSE(result->groups);
        EXPECT_FALSE(result->sensors);
    }
}

TEST(ParseConfigDocument, NonObjectDocumentStillGivesAValue) {
    EXPECT_EQ(ParseConfig(nlohmann::json::array({1, 2})), HalyxConfiguration{});
    EXPECT_EQ(ParseConfig(nlohmann::json()), HalyxConfiguration{});
}

TEST(ParseConfigDocument, NonFiniteNumbersInABuiltDocumentDoNotBreakIntReads) {
    nlohmann::json doc;
    doc["channels"]["nan"]["length"] = std::nan("");
    doc["channels"]["inf"]["length"] = std::numeric_limits<double>::infinity();
    doc["channels"]["ninf"]["length"] = -std::numeric_limits<double>::infinity();
    const auto result = ParseConfig(doc);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->channels);
    // NaN reads as 0 and -inf saturates low: both dropped. +inf saturates
    // to the largest 32-bit value, whose low 16 bits are 65535.
    ASSERT_EQ(result->channels->size(), 1U);
    EXPECT_EQ(result->channels->front().key, "inf");
    EXPECT_EQ(result->channels->front().length, 65535);
}

// ---------------------------------------------------------------------------
// Team and network

TEST(ParseConfigTop, TeamOnlyWhenString) {
    EXPECT_EQ(MustParse(R"({"team": "Blue"})").team, "Blue");
    EXPECT_FALSE(MustParse(R"({"team": 7})").team);
}

TEST(ParseConfigTop, NetworkModeAndAddress) {
    const struct {
        const char* network;
        NetworkMode mode;
        int address;
    } cases[] = {
        {R"({"mode": "i2c", "address": 300})", NetworkMode::I2C, 44},
        {R"({"mode": "I2C", "address": 4.5})", NetworkMode::I2C, 0},
        {R"({"mode": "I2C", "address": 17})", NetworkMode::I2C, 17},
        {R"({"mode": "I2C", "address": -1})", NetworkMode::I2C, 255},
        {R"({"mode": "I2C", "address": "17"})", NetworkMode::I2C, 0},
        {R"({"mode": "I2C"})", NetworkMode::I2C, 0},
        {R"({"mode": "CAN", "address": 17})", NetworkMode::CAN, 0},
        {R"({"mode": "can"})", NetworkMode::CAN, 0},
        {R"({"mode": "Can"})", NetworkMode::Unspecified, 0},
        {R"({"mode": "I2C "})", NetworkMode::Unspecified, 0},
        {R"({"mode": "spi", "address": 17})", NetworkMode::Unspecified, 0},
        {R"({"mode": 0, "address": 17})", NetworkMode::Unspecified, 0},
        {R"({"address": 17})", NetworkMode::Unspecified, 0},
        {R"(["I2C"])", NetworkMode::Unspecified, 0},
    };
    for (const auto& c : cases) {
        const auto config = MustParse(std::string(R"({"network": )") + c.network + "}");
        EXPECT_EQ(config.network.mode, c.mode) << c.network;
        EXPECT_EQ(config.network.address, c.address) << c.network;
    }
}

// ---------------------------------------------------------------------------
// Channels

TEST(ParseConfigChannels, MembersComeInByteWiseAscendingKeyOrder) {
    const auto config = MustParse(R"({"channels": {
        "ch2": {"length": 2}, "ch1": {"length": 1}, "Zeta": {"length": 3}, "alpha": {"length": 4}}})");
    ASSERT_TRUE(config.channels);
    std::vector<std::string> keys;
    for (const auto& channel : *config.channels) {
        keys.push_back(channel.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "ch1", "ch2"}));
}

TEST(ParseConfigChannels, IdIsTheIdTextElseTheKey) {
    const struct {
        const char* body;
        const char* id;
    } cases[] = {
        {R"({"length": 5})", "ch"},
        {R"({"length": 5, "id": 12})", "ch"},
        {R"({"length": 5, "id": null})", "ch"},
        {R"({"length": 5, "id": "front"})", "front"},
    };
    for (const auto& c : cases) {
        const auto channel = OneChannel(c.body);
        ASSERT_TRUE(channel) << c.body;
        EXPECT_EQ(channel->key, "ch");
        EXPECT_EQ(channel->id, c.id) << c.body;
    }
}

TEST(ParseConfigChannels, LengthIsStoredInSixteenBitsAndZeroDrops) {
    const struct {
        const char* length;
        std::optional<uint16_t> expected;  // nullopt: channel dropped
    } cases[] = {
        {"0", std::nullopt},
        {"-3", std::nullopt},
        {"65536", std::nullopt},  // low 16 bits are 0
        {"0.5", std::nullopt},
        {"false", std::nullopt},
        {"1", 1},
        {"65535", 65535},
        {"70000", 4464},
        {"12.9", 12},
        {"true", 1},
        {"4294967297", 1},  // 64-bit integer keeps its low 32 bits
        {"1e300", 65535},   // saturates to the largest 32-bit value
    };
    for (const auto& c : cases) {
        const auto channel = OneChannel(std::string(R"({"length": )") + c.length + "}");
        const std::optional<uint16_t> got =
            channel ? std::optional<uint16_t>(channel->length) : std::nullopt;
        EXPECT_EQ(got, c.expected) << c.length;
    }
    EXPECT_FALSE(OneChannel("{}")) << "missing length";
}

TEST(ParseConfigChannels, EmptyIdDropsTheChannel) {
    EXPECT_FALSE(MustParse(R"({"channels": {"": {"length": 5}}})").channels);
    EXPECT_FALSE(OneChannel(R"({"length": 5, "id": ""})"));
}

TEST(ParseConfigChannels, BrightnessOnlyFromIntegersClamped) {
    const struct {
        const char* brightness;
        std::optional<uint8_t> expected;
    } cases[] = {
        {"300", 255}, {"128", 128}, {"-5", 0}, {"12.5", std::nullopt},
        {R"("200")", std::nullopt}, {"true", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto channel =
            OneChannel(std::string(R"({"length": 5, "brightness": )") + c.brightness + "}");
        ASSERT_TRUE(channel) << c.brightness;
        EXPECT_EQ(channel->brightness, c.expected) << c.brightness;

        const auto zone = OneZone(std::string(R"({"id": "z", "type": "strip", "brightness": )") +
                                  c.brightness + "}");
        ASSERT_TRUE(zone) << c.brightness;
        EXPECT_EQ(zone->brightness, c.expected) << c.brightness;
    }
}

TEST(ParseConfigChannels, NonObjectChannelsAreIgnored) {
    EXPECT_FALSE(MustParse(R"({"channels": [{"id": "a", "length": 5}]})").channels);

    const auto config = MustParse(R"({"channels": {"a": 5, "b": [1], "c": {"length": 4}, "d": null}})");
    ASSERT_TRUE(config.channels);
    ASSERT_EQ(config.channels->size(), 1U);
    EXPECT_EQ(config.channels->front().key, "c");

    EXPECT_FALSE(MustParse(R"({"channels": {"a": {"length": 0}, "b": "x"}})").channels);
    EXPECT_FALSE(MustParse(R"({"channels": {}})").channels);
}

TEST(ParseConfigChannels, DeepNestingInsideAChannelIsSkipped) {
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    const auto config = MustParse(R"({"channels": {"a": )" + deep + R"(, "b": {"length": 3, "zones": )" +
                                  deep + "}}}");
    ASSERT_TRUE(config.channels);
    ASSERT_EQ(config.channels->size(), 1U);
    EXPECT_TRUE(config.channels->front().zones.empty());
}

// ---------------------------------------------------------------------------
// Zones

TEST(ParseConfigZones, TypeAndIdDecideWhetherAZoneExists) {
    const struct {
        const char* zone;
        std::optional<ZoneType> type;  // nullopt: zone dropped
    } cases[] = {
        {R"({"id": "z", "type": "strip"})", ZoneType::Strip},
        {R"({"id": "z", "type": "Strip"})", ZoneType::Strip},
        {R"({"id": "z", "type": "STRIP"})", std::nullopt},
        {R"({"id": "z", "type": "matrix"})", ZoneType::Matrix},
        {R"({"id": "z", "type": "Matrix"})", ZoneType::Matrix},
        {R"({"id": "z", "type": "MATRIX"})", std::nullopt},
        {R"({"id": "z", "type": 0})", std::nullopt},
        {R"({"id": "z"})", std::nullopt},
        {R"({"type": "strip"})", std::nullopt},
        {R"({"id": 3, "type": "strip"})", std::nullopt},
        {R"("strip")", std::nullopt},
        // Dropped before its unusable "length" is read.
        {R"({"id": "z", "type": "STRIP", "length": "x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto zone = OneZone(c.zone);
        const std::optional<ZoneType> got = zone ? std::optional<ZoneType>(zone->type) : std::nullopt;
        EXPECT_EQ(got, c.type) << c.zone;
        if (zone) {
            EXPECT_EQ(zone->id, "z");
        }
    }
}

TEST(ParseConfigZones, ValidZonesKeepTheirOrder) {
    const auto channel = OneChannel(R"({"length": 10, "zones": [
        {"id": "b", "type": "strip"}, {"id": "x", "type": "ring"},
        {"id": "a", "type": "matrix"}, 4, {"id": "c", "type": "strip"}]})");
    ASSERT_TRUE(channel);
    std::vector<std::string> ids;
    for (const auto& zone : channel->zones) {
        ids.push_back(zone.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(OneChannel(R"({"length": 10, "zones": {"id": "b", "type": "strip"}})")->zones.empty());
}

TEST(ParseConfigZones, StripFields) {
    const struct {
        const char* extra;
        uint16_t length;
        uint16_t reversed;
    } cases[] = {
        {"", 0, 0},
        {R"(, "length": 60, "reversed": true)", 60, 1},
        {R"(, "length": 70000, "reversed": false)", 4464, 0},
        {R"(, "length": -1)", 0, 0},
        {R"(, "length": 7.8)", 7, 0},
    };
    for (const auto& c : cases) {
        const auto zone = OneZone(std::string(R"({"id": "z", "type": "strip",
            "orientation": {"cornerTopBottom": "bottom"}, "rows": 3, "cols": 4)") + c.extra + "}");
        ASSERT_TRUE(zone) << c.extra;
        EXPECT_EQ(zone->length, c.length) << c.extra;
        EXPECT_EQ(zone->reversed, c.reversed) << c.extra;
        EXPECT_EQ(zone->orientation, 0) << c.extra;
        EXPECT_EQ(zone->rows, 0);
        EXPECT_EQ(zone->cols, 0);
        EXPECT_EQ(zone->LedCount(), c.length);
    }
}

TEST(ParseConfigZones, MatrixSizeAndLedCount) {
    const auto zone = OneZone(R"({"id": "m", "type": "matrix", "rows": 8, "cols": 32, "length": 5})");
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->rows, 8);
    EXPECT_EQ(zone->cols, 32);
    EXPECT_EQ(zone->length, 0);
    EXPECT_EQ(zone->LedCount(), 256U);

    const auto big = OneZone(R"({"id": "m", "type": "matrix", "rows": 65535, "cols": 70000})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->cols, 4464);
    EXPECT_EQ(big->LedCount(), 65535U * 4464U);
}

TEST(ParseConfigZones, MatrixOrientationBits) {
    const struct {
        const char* orientation;
        uint8_t bits;
    } cases[] = {
        {R"({"cornerTopBottom": "bottom", "sequenceLayout": "zigzag"})", 9},
        {R"({"cornerTopBottom": "bottom", "cornerLeftRight": "right", "axisLayout": "cols",
             "sequenceLayout": "zigzag"})", 15},
        {R"({"cornerLeftRight": "right"})", 2},
        {R"({"axisLayout": "cols"})", 4},
        {R"({"cornerTopBottom": "top", "cornerLeftRight": "left", "axisLayout": "rows",
             "sequenceLayout": "progressive"})", 0},
        {R"({"cornerTopBottom": "Bottom", "axisLayout": "COLS"})", 0},
        {R"({"cornerTopBottom": 1, "sequenceLayout": true})", 0},
        {R"({"bottom": "cornerTopBottom"})", 0},
        {R"({})", 0},
        {R"("bottom")", 0},
        {R"(["bottom", "right"])", 0},
    };
    for (const auto& c : cases) {
        const auto zone = OneZone(std::string(R"({"id": "m", "type": "matrix", "orientation": )") +
                                  c.orientation + "}");
        ASSERT_TRUE(zone) << c.orientation;
        EXPECT_EQ(zone->orientation, c.bits) << c.orientation;
    }
}

// ---------------------------------------------------------------------------
// Sequences and steps

TEST(ParseConfigSequences, StepColour) {
    const struct {
        const char* color;
        std::optional<model::Color> expected;
    } cases[] = {
        {R"({"r": 300, "g": -1, "b": 7.9})", model::Color{255, 0, 7}},
        {R"({"r": 10, "g": 20, "b": 30, "w": 99})", model::Color{10, 20, 30}},
        {R"({"r": true, "g": false, "b": 4294967551})", model::Color{1, 0, 255}},
        {R"({"r": 10, "g": 20})", std::nullopt},
        {R"([10, 20, 30])", std::nullopt},
        {R"("#ff0000")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto step =
            OneStep(std::string(R"({"animationId": "Fill", "color": )") + c.color + "}");
        ASSERT_TRUE(step) << c.color;
        EXPECT_EQ(step->color, c.expected) << c.color;
    }
}

TEST(ParseConfigSequences, StepNumbers) {
    const struct {
        const char* extra;
        uint16_t delay;
        bool reversed;
        std::optional<uint8_t> repeat;
    } cases[] = {
        {"", 0, false, std::nullopt},
        {R"(, "delay": 250, "reversed": true, "repeat": 3)", 250, true, 3},
        {R"(, "delay": 70000, "repeat": 300)", 4464, false, 255},
        {R"(, "delay": -5, "repeat": -1)", 0, false, 0},
        {R"(, "delay": 99.9, "repeat": 2.5)", 99, false, std::nullopt},
        {R"(, "repeat": "3")", 0, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto step = OneStep(std::string(R"({"animationId": "Comet")") + c.extra + "}");
        ASSERT_TRUE(step) << c.extra;
        EXPECT_EQ(step->animationId, "Comet");
        EXPECT_EQ(step->delay, c.delay) << c.extra;
        EXPECT_EQ(step->reversed, c.reversed) << c.extra;
        EXPECT_EQ(step->repeat, c.repeat) << c.extra;
    }
}

TEST(ParseConfigSequences, InvalidStepsAndSequencesAreDropped) {
    const auto config = MustParse(R"({"sequences": [
        {"id": "a", "steps": [{"animationId": "Fill"}, {"animationId": 3}, {}, "Blink",
                              {"animationId": "Blink"}]},
        {"steps": [{"animationId": "Fill"}]},
        {"id": 5},
        {"id": "b"},
        {"id": "c", "steps": {"animationId": "Fill"}}]})");
    ASSERT_TRUE(config.sequences);
    ASSERT_EQ(config.sequences->size(), 3U);
    const auto& a = (*config.sequences)[0];
    EXPECT_EQ(a.id, "a");
    ASSERT_EQ(a.steps.size(), 2U);
    EXPECT_EQ(a.steps[0].animationId, "Fill");
    EXPECT_EQ(a.steps[1].animationId, "Blink");
    EXPECT_EQ((*config.sequences)[1].id, "b");
    EXPECT_TRUE((*config.sequences)[1].steps.empty());
    EXPECT_EQ((*config.sequences)[2].id, "c");
    EXPECT_TRUE((*config.sequences)[2].steps.empty());

    EXPECT_FALSE(MustParse(R"({"sequences": [{"steps": []}, 1]})").sequences);
    EXPECT_FALSE(MustParse(R"({"sequences": {"id": "a"}})").sequences);
}

// ---------------------------------------------------------------------------
// Bitmaps

TEST(ParseConfigBitmaps, KindDecidesWhichFieldsAreRead) {
    const struct {
        const char* bitmap;
        BitmapConfig expected;
    } cases[] = {
        {R"({"id": "b", "path": "/a.bmp", "folder": "/f", "delay": 5})",
         {"b", BitmapType::Static, "/a.bmp", std::nullopt, std::nullopt}},
        {R"({"id": "b", "type": "static", "path": 7})",
         {"b", BitmapType::Static, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"id": "b", "type": "ANIMATED", "path": "/a.bmp"})",
         {"b", BitmapType::Static, "/a.bmp", std::nullopt, std::nullopt}},
        {R"({"id": "b", "type": "animated", "folder": "/f", "delay": 100, "path": "/a.bmp"})",
         {"b", BitmapType::Animated, std::nullopt, "/f", 100}},
        {R"({"id": "b", "type": "Animated", "delay": 70000})",
         {"b", BitmapType::Animated, std::nullopt, std::nullopt, 4464}},
        {R"({"id": "b", "type": "animated", "delay": -1, "folder": 3})",
         {"b", BitmapType::Animated, std::nullopt, std::nullopt, 0}},
        {R"({"id": "b", "type": "animated", "delay": 2.5})",
         {"b", BitmapType::Animated, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"id": "b", "type": "animated", "delay": "100"})",
         {"b", BitmapType::Animated, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto bitmap = OneBitmap(c.bitmap);
        ASSERT_TRUE(bitmap) << c.bitmap;
        EXPECT_EQ(*bitmap, c.expected) << c.bitmap;
    }
    EXPECT_FALSE(OneBitmap(R"({"type": "static", "path": "/a.bmp"})"));
    EXPECT_FALSE(OneBitmap(R"({"id": 1})"));
}

// ---------------------------------------------------------------------------
// Sensors

TEST(ParseConfigSensors, ConnectionTextsAreExact) {
    const struct {
        const char* extra;
        ModuleConnectionType expected;
    } cases[] = {
        {R"(, "connection": "I2C")", ModuleConnectionType::I2C},
        {"", ModuleConnectionType::I2C},
        {R"(, "connection": "uart")", ModuleConnectionType::I2C},
        {R"(, "connection": 2)", ModuleConnectionType::I2C},
        {R"(, "connection": "CAN")", ModuleConnectionType::I2C},
        {R"(, "connection": "SPI")", ModuleConnectionType::SPI},
        {R"(, "connection": "UART")", ModuleConnectionType::UART},
        {R"(, "connection": "DIO")", ModuleConnectionType::DIO},
        {R"(, "connection": "AIO")", ModuleConnectionType::AIO},
    };
    for (const auto& c : cases) {
        const auto module = OneModule(std::string(R"({"id": "m", "type": "t")") + c.extra + "}");
        ASSERT_TRUE(module) << c.extra;
        EXPECT_EQ(module->connection, c.expected) << c.extra;
    }
}

TEST(ParseConfigSensors, RequiredKeysAndPollingRate) {
    EXPECT_FALSE(MustParse(R"({"sensors": [{"id": "m"}]})").sensors);
    EXPECT_FALSE(MustParse(R"({"sensors": [{"id": "m", "type": 3}]})").sensors);
    EXPECT_FALSE(MustParse(R"({"sensors": [{"type": "t"}]})").sensors);

    const struct {
        const char* extra;
        uint16_t rate;
    } cases[] = {
        {"", 0},
        {R"(, "pollingRateMs": 1000)", 1000},
        {R"(, "pollingRateMs": 70000)", 4464},
        {R"(, "pollingRateMs": -20)", 0},
    };
    for (const auto& c : cases) {
        const auto module = OneModule(std::string(R"({"id": "m", "type": "free text")") + c.extra + "}");
        ASSERT_TRUE(module) << c.extra;
        EXPECT_EQ(module->id, "m");
        EXPECT_EQ(module->type, "free text");
        EXPECT_EQ(module->pollingRateMs, c.rate) << c.extra;
    }
}

TEST(ParseConfigSensors, ConfigMapKeepsScalarsWithTheirTypes) {
    const auto module = OneModule(R"({"id": "m", "type": "t", "config": {
        "s": "x", "i": -5, "u": 18446744073709551615, "big": 9007199254740993, "f": 1.5,
        "b": true, "zero": 0, "n": null, "o": {"k": 1}, "a": [1]}})");
    ASSERT_TRUE(module);
    ASSERT_TRUE(module->config);
    const auto& config = *module->config;
    const std::unordered_map<std::string, ModuleConfigValue> expected = {
        {"s", std::string("x")},
        {"i", int64_t{-5}},
        {"u", int64_t{-1}},  // unsigned reinterpreted as signed
        {"big", int64_t{9007199254740993}},
        {"f", 1.5},
        {"b", true},
        {"zero", int64_t{0}},
    };
    EXPECT_EQ(config, expected);

    EXPECT_FALSE(OneModule(R"({"id": "m", "type": "t", "config": {"n": null, "a": []}})")->config);
    EXPECT_FALSE(OneModule(R"({"id": "m", "type": "t", "config": {}})")->config);
    EXPECT_FALSE(OneModule(R"({"id": "m", "type": "t", "config": [["k", 1]]})")->config);
}

// ---------------------------------------------------------------------------
// Groups

TEST(ParseConfigGroups, StringZoneIdsInOrder) {
    const auto config = MustParse(R"({"groups": [
        {"id": "g", "zoneIds": ["desk", 1, null, "shelf", ["x"], "desk"]},
        {"id": "empty"},
        {"id": "obj", "zoneIds": {"a": "desk"}},
        {"zoneIds": ["desk"]}]})");
    ASSERT_TRUE(config.groups);
    const std::vector<GroupConfig> expected = {
        {"g", {"desk", "shelf", "desk"}},
        {"empty", {}},
        {"obj", {}},
    };
    EXPECT_EQ(*config.groups, expected);
}

// ---------------------------------------------------------------------------
// Type errors

TEST(ParseConfigTypeErrors, UnusableTypesOfReadKeysThrowAndLogNothing) {
    const std::vector<std::string> texts = {
        R"({"channels": {"c": {"length": "10"}}})",
        R"({"channels": {"c": {"length": null}}})",
        R"({"channels": {"c": {"length": [5]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "strip", "length": "5"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "strip", "reversed": 1}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "Strip", "reversed": "true"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "matrix", "rows": "8"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "matrix", "cols": {}}]}}})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "delay": "5"}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "reversed": 0}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "reversed": null}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "color": {"r": "255", "g": 0, "b": 0}}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "color": {"r": 1, "g": null, "b": 0}}]}]})",
        R"({"bitmaps": [{"id": "b", "type": 3}]})",
        R"({"bitmaps": [{"id": "b", "type": null}]})",
        R"({"sensors": [{"id": "m", "type": "t", "pollingRateMs": "100"}]})",
    };
    for (const auto& text : texts) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(ParseConfig(text), nlohmann::json::type_error) << text;
        EXPECT_THROW(ParseConfig(nlohmann::json::parse(text)), nlohmann::json::type_error) << text;
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << text;
    }
}

TEST(ParseConfigTypeErrors, KeysTestedForTypeNeverThrow) {
    const std::vector<std::string> texts = {
        R"({"team": [], "network": {"mode": 1, "address": "x"}})",
        R"({"network": {"mode": "I2C", "address": [1]}})",
        R"({"network": "I2C", "channels": 5, "sequences": {}, "bitmaps": "x", "sensors": 1, "groups": null})",
        R"({"channels": {"c": {"id": [], "length": 5, "brightness": "x", "zones": {"a": 1}}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": {}, "type": "strip", "length": "x"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": 1, "length": "x"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "strip", "brightness": "x"}]}}})",
        R"({"channels": {"c": {"length": 5, "zones": [{"id": "z", "type": "matrix", "orientation": 3}]}}})",
        R"({"sequences": [{"id": [], "steps": [{"animationId": "Fill", "delay": "x"}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": 1, "delay": "x"}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "repeat": "x", "color": 1}]}]})",
        R"({"sequences": [{"id": "s", "steps": [{"animationId": "Fill", "color": {"r": "x", "g": 1}}]}]})",
        R"({"bitmaps": [{"id": "b", "path": [], "delay": "x"}, {"id": "c", "type": "animated", "folder": 1, "delay": "x"}]})",
        R"({"sensors": [{"id": "m", "type": "t", "connection": [], "config": "x"}]})",
        R"({"sensors": [{"id": "m", "pollingRateMs": "x"}]})",
        R"({"groups": [{"id": "g", "zoneIds": "desk"}, {"id": 1}]})",
    };
    for (const auto& text : texts) {
        EXPECT_NO_THROW(EXPECT_TRUE(ParseConfig(text).has_value())) << text;
    }
}

// ---------------------------------------------------------------------------
// Sample configuration shipped with the tests

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ParseConfigSample, EveryRecordIsRead) {
    const std::string text = ReadFile(HALYX_TEST_DATA_DIR "/sample_config.json");
    ASSERT_FALSE(text.empty());
    const auto parsed = ParseConfig(text);
    ASSERT_TRUE(parsed);

    HalyxConfiguration expected;
    expected.team = "Workshop";
    expected.network = {NetworkMode::I2C, 42};

    ZoneConfig desk{ZoneType::Strip, "desk", std::nullopt, 60, 0, 0, 0, 0};
    ZoneConfig shelf{ZoneType::Strip, "shelf", 128, 60, 0, 1, 0, 0};
    ZoneConfig matrix{ZoneType::Matrix, "matrix", std::nullopt, 0, 8, 0, 32, model::kOrientationZigzag};
    expected.channels = std::vector<ChannelConfig>{
        {"ch1", "front", 120, 200, {desk, shelf}},
        {"ch2", "ch2", 256, std::nullopt, {matrix}},
    };
    expected.sequences = std::vector<SequenceConfig>{
        {"evening",
         {{"Breathe", false, 20, model::Color{255, 120, 0}, 3},
          {"Comet", true, 75, std::nullopt, std::nullopt},
          {"RainbowCycle", false, 10, std::nullopt, std::nullopt}}},
        {"alert", {{"Blink", false, 250, model::Color{255, 0, 0}, 10}}},
    };
    expected.bitmaps = std::vector<BitmapConfig>{
        {"logo", BitmapType::Static, "/bitmaps/logo.bmp", std::nullopt, std::nullopt},
        {"flame", BitmapType::Animated, std::nullopt, "/bitmaps/flame", 100},
    };
    expected.groups = std::vector<GroupConfig>{
        {"workspace", {"desk", "shelf"}},
        {"everything", {"desk", "shelf", "matrix"}},
    };
    using Map = std::unordered_map<std::string, ModuleConfigValue>;
    expected.sensors = std::vector<ModuleConfig>{
        {"climate", "temperature", 1000, ModuleConnectionType::I2C,
         Map{{"address", int64_t{64}}, {"unit", std::string("celsius")}, {"offset", -0.5},
             {"enabled", true}}},
        {"motion", "pir", 100, ModuleConnectionType::DIO,
         Map{{"pin", int64_t{4}}, {"activeHigh", false}}},
        {"light", "ambient", 500, ModuleConnectionType::AIO, std::nullopt},
    };

    EXPECT_EQ(parsed->team, expected.team);
    EXPECT_EQ(parsed->network, expected.network);
    EXPECT_EQ(parsed->channels, expected.channels);
    EXPECT_EQ(parsed->sequences, expected.sequences);
    EXPECT_EQ(parsed->bitmaps, expected.bitmaps);
    EXPECT_EQ(parsed->groups, expected.groups);
    EXPECT_EQ(parsed->sensors, expected.sensors);
    EXPECT_EQ(*parsed, expected);

    // Copies and moves keep everything.
    HalyxConfiguration copy = *parsed;
    const HalyxConfiguration moved = std::move(copy);
    EXPECT_EQ(moved, expected);
}

// The reader keeps no state between calls: parallel parses (with type
// errors thrown on the way) all give the same result.
TEST(ParseConfigSample, ParallelParsesAgree) {
    const std::string text = ReadFile(HALYX_TEST_DATA_DIR "/sample_config.json");
    const auto reference = ParseConfig(text);
    ASSERT_TRUE(reference);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (ParseConfig(text) != reference) {
                    ++mismatches[t];
                }
                try {
                    (void)ParseConfig(std::string(R"({"channels": {"c": {"length": "x"}}})"));
                    ++mismatches[t];
                } catch (const nlohmann::json::type_error&) {
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace halyx::config
