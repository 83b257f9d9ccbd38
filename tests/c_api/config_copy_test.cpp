// The parsed configuration copy and its accessors, through the public C
// header only.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "halyx/halyx.h"

namespace {

// Owns a parsed copy for the length of a test.
struct ParsedConfig {
    // Preset to null and -1 so the destructor has nothing to free when the parse fails; this
    // relies on halyx_FreeConfig ignoring null, which a later test checks.
    halyx_config* config = nullptr;
    halyx_error code = -1;

    explicit ParsedConfig(const std::string& text) {
        // Passes text.size() as the length, so the parser is not meant to depend on the terminator
        // that std::string keeps after the data.
        code = halyx_ParseConfig(text.data(), text.size(), &config);
    }
    ~ParsedConfig() { halyx_FreeConfig(config); }
    // Copying is deleted because two owners would each free the same config in their destructors.
    ParsedConfig(const ParsedConfig&) = delete;
    ParsedConfig& operator=(const ParsedConfig&) = delete;
};

// Channel keys are written ch2, ch1, ch3 but expected as ch1, ch2, ch3; zone types strip, Strip,
// matrix and Matrix are kept while STRIP is not; "ch3" has a numeric id; "no type" has no type;
// "light" has no rate or connection. The expectations below show how each case comes out.
const char* kConfig = R"({
  "team": "Workshop",
  "channels": {
    "ch2": { "length": 256, "zones": [
        { "id": "matrix", "type": "matrix", "rows": 8, "cols": 32 },
        { "id": "huge", "type": "Matrix", "rows": 65535, "cols": 65535 } ] },
    "ch1": { "id": "front", "length": 120, "zones": [
        { "id": "desk", "type": "strip", "length": 60 },
        { "id": "dropped", "type": "STRIP", "length": 5 },
        { "id": "shelf", "type": "Strip", "length": 45, "reversed": true } ] },
    "ch3": { "id": 7, "length": 10 }
  },
  "sensors": [
    { "id": "climate", "type": "temperature", "pollingRateMs": 1000, "connection": "SPI" },
    { "id": "motion", "type": "pir", "pollingRateMs": 70000, "connection": "DIO" },
    { "id": "no type" },
    { "id": "light", "type": "ambient" },
    { "id": "aio", "type": "analog", "pollingRateMs": 65535, "connection": "AIO" },
    { "id": "uart", "type": "serial", "connection": "UART" }
  ]
})";

struct ZoneExpectation {
    std::string id;
    int32_t leds;
};

struct ChannelExpectation {
    std::string id;
    std::vector<ZoneExpectation> zones;
};

// The polling rate is held as 16 bits here, so expected values are written already reduced.
struct ModuleExpectation {
    std::string id;
    std::string type;
    uint16_t pollingRateMs;
    halyx_module_connection_type connection;
};

TEST(ConfigCopyTest, ChannelsZonesAndModulesAreCopiedInConfigurationOrder) {
    ParsedConfig parsed(kConfig);
    ASSERT_EQ(parsed.code, HALYX_OK);
    ASSERT_NE(parsed.config, nullptr);

    // Channels in key order; a channel without a text "id" is named by its
    // key. A matrix zone counts rows x cols LEDs; a count too large for 32
    // signed bits is capped.
    const std::vector<ChannelExpectation> channels = {
        {"front", {{"desk", 60}, {"shelf", 45}}},
        {"ch2", {{"matrix", 256}, {"huge", INT32_MAX}}},
        {"ch3", {}},
    };
    ASSERT_EQ(halyx_ConfigGetChannelCount(parsed.config), static_cast<int32_t>(channels.size()));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        SCOPED_TRACE("channel " + channels[c].id);
        // Indexes are cast to int32_t because the C accessors take signed 32-bit indexes.
        const halyx_channel* channel = halyx_ConfigGetChannel(parsed.config, static_cast<int32_t>(c));
        ASSERT_NE(channel, nullptr);
        EXPECT_STREQ(halyx_ChannelGetId(channel), channels[c].id.c_str());
        ASSERT_EQ(halyx_ChannelGetZoneCount(channel), static_cast<int32_t>(channels[c].zones.size()));
        for (std::size_t z = 0; z < channels[c].zones.size(); ++z) {
            const halyx_zone* zone = halyx_ChannelGetZone(channel, static_cast<int32_t>(z));
            ASSERT_NE(zone, nullptr);
            EXPECT_STREQ(halyx_ZoneGetId(zone), channels[c].zones[z].id.c_str());
            EXPECT_EQ(halyx_ZoneGetLedCount(zone), channels[c].zones[z].leds);
        }
    }

    // The sensor without a type is absent from this list. 70000 - 65536 = 4464 is the low 16 bits.
    // A missing rate reads as 0 and a missing connection as I2C, the connection enumeration's
    // value 0.
    const std::vector<ModuleExpectation> modules = {
        {"climate", "temperature", 1000, HALYX_MODULE_CONNECTION_SPI},
        {"motion", "pir", 4464, HALYX_MODULE_CONNECTION_DIO},  // 70000 keeps its low 16 bits
        {"light", "ambient", 0, HALYX_MODULE_CONNECTION_I2C},
        {"aio", "analog", 65535, HALYX_MODULE_CONNECTION_AIO},
        {"uart", "serial", 0, HALYX_MODULE_CONNECTION_UART},
    };
    ASSERT_EQ(halyx_ConfigGetModuleCount(parsed.config), static_cast<int32_t>(modules.size()));
    for (std::size_t m = 0; m < modules.size(); ++m) {
        SCOPED_TRACE("module " + modules[m].id);
        const halyx_module* module = halyx_ConfigGetModule(parsed.config, static_cast<int32_t>(m));
        ASSERT_NE(module, nullptr);
        EXPECT_STREQ(halyx_ModuleGetId(module), modules[m].id.c_str());
        EXPECT_STREQ(halyx_ModuleGetType(module), modules[m].type.c_str());
        EXPECT_EQ(halyx_ModuleGetPollingRateMs(module), modules[m].pollingRateMs);
        EXPECT_EQ(halyx_ModuleGetConnectionType(module), modules[m].connection);
    }
}

TEST(ConfigCopyTest, IndexesOutsideTheListsAndNullPointersGiveNullOrZero) {
    ParsedConfig parsed(kConfig);
    ASSERT_EQ(parsed.code, HALYX_OK);
    const int32_t channels = halyx_ConfigGetChannelCount(parsed.config);
    const int32_t modules = halyx_ConfigGetModuleCount(parsed.config);
    const halyx_channel* first = halyx_ConfigGetChannel(parsed.config, 0);
    ASSERT_NE(first, nullptr);
    const int32_t zones = halyx_ChannelGetZoneCount(first);
    ASSERT_GT(zones, 0);

    // Both -1 and INT32_MIN must give null, so negative indexes are refused rather than treated as
    // large unsigned positions.
    for (const int32_t index : {-1, INT32_MIN}) {
        EXPECT_EQ(halyx_ConfigGetChannel(parsed.config, index), nullptr) << index;
        EXPECT_EQ(halyx_ChannelGetZone(first, index), nullptr) << index;
        EXPECT_EQ(halyx_ConfigGetModule(parsed.config, index), nullptr) << index;
    }
    // An index equal to the count is one past the last element and must already be refused.
    EXPECT_EQ(halyx_ConfigGetChannel(parsed.config, channels), nullptr);
    EXPECT_EQ(halyx_ChannelGetZone(first, zones), nullptr);
    EXPECT_EQ(halyx_ConfigGetModule(parsed.config, modules), nullptr);
    EXPECT_EQ(halyx_ConfigGetChannel(parsed.config, INT32_MAX), nullptr);

    // Every accessor given a null pointer returns its zero value: 0 for counts and rates, null for
    // pointers, and I2C for the connection type.
    EXPECT_EQ(halyx_ConfigGetChannelCount(nullptr), 0);
    EXPECT_EQ(halyx_ConfigGetChannel(nullptr, 0), nullptr);
    EXPECT_EQ(halyx_ChannelGetId(nullptr), nullptr);
    EXPECT_EQ(halyx_ChannelGetZoneCount(nullptr), 0);
    EXPECT_EQ(halyx_ChannelGetZone(nullptr, 0), nullptr);
    EXPECT_EQ(halyx_ZoneGetId(nullptr), nullptr);
    EXPECT_EQ(halyx_ZoneGetLedCount(nullptr), 0);
    EXPECT_EQ(halyx_ConfigGetModuleCount(nullptr), 0);
    EXPECT_EQ(halyx_ConfigGetModule(nullptr, 0), nullptr);
    EXPECT_EQ(halyx_ModuleGetId(nullptr), nullptr);
    EXPECT_EQ(halyx_ModuleGetType(nullptr), nullptr);
    EXPECT_EQ(halyx_ModuleGetConnectionType(nullptr), HALYX_MODULE_CONNECTION_I2C);
    EXPECT_EQ(halyx_ModuleGetPollingRateMs(nullptr), 0);
    halyx_FreeConfig(nullptr);  // ignored
}

TEST(ConfigCopyTest, ArgumentErrorsGiveOneAndLeaveTheOutputAlone) {
    const std::string text = "{}";
    // A pointer to itself is a non-null address that no parse could return, so a test can tell
    // whether the output was overwritten.
    halyx_config* sentinel = reinterpret_cast<halyx_config*>(&sentinel);
    halyx_config* out = sentinel;
    // A null text with a nonzero length and a zero length are both argument errors, not parse
    // errors.
    EXPECT_EQ(halyx_ParseConfig(nullptr, 2, &out), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ParseConfig(text.data(), 0, &out), HALYX_ERR_INVALID_ARGUMENT);
    // Neither refused call may write the output pointer.
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(halyx_ParseConfig(text.data(), text.size(), nullptr), HALYX_ERR_INVALID_ARGUMENT);
}

struct ParseCase {
    const char* name;
    std::string text;
    halyx_error expected;
};

// Builds depth opening brackets, and the same number of closing ones only when closed is set, to
// test very deep nesting.
std::string Nested(std::size_t depth, bool closed) {
    std::string text(depth, '[');
    if (closed) text.append(depth, ']');
    return text;
}

class ParseResultTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResultTest, GivesTheExpectedCodeWithoutThrowing) {
    const ParseCase& c = GetParam();
    halyx_config* sentinel = reinterpret_cast<halyx_config*>(&sentinel);
    halyx_config* out = sentinel;
    EXPECT_EQ(halyx_ParseConfig(c.text.data(), c.text.size(), &out), c.expected);
    if (c.expected == HALYX_OK) {
        ASSERT_NE(out, sentinel);
        ASSERT_NE(out, nullptr);
        halyx_FreeConfig(out);
    } else {
        // On any failure the output pointer must keep its sentinel, so callers never receive a
        // partial copy.
        EXPECT_EQ(out, sentinel);  // no copy on failure
    }
}

// The cases call for strict JSON: comments, trailing text, a wrong type for a known field and
// invalid UTF-8 (0xC3 followed by 0x28, which is not a continuation byte) all fail. A top-level
// array is accepted, and nesting 100000 deep must return a code. NulByteInside needs its explicit
// length of 15: without it the string would end at the NUL, after 11 characters.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ParseResultTest,
    ::testing::Values(
        ParseCase{"NotJson", "this is not json", HALYX_ERR_PARSE},
        ParseCase{"Unterminated", R"({"channels": {)", HALYX_ERR_PARSE},
        ParseCase{"TrailingText", R"({} {})", HALYX_ERR_PARSE},
        ParseCase{"Comment", "{} // note", HALYX_ERR_PARSE},
        ParseCase{"LengthAsText",
                  R"({"channels": {"a": {"length": "long"}}})", HALYX_ERR_PARSE},
        ParseCase{"ReversedAsNumber",
                  R"({"channels": {"a": {"length": 3, "zones": [{"id": "z", "type": "strip", "reversed": 2}]}}})",
                  HALYX_ERR_PARSE},
        ParseCase{"PollingRateAsText", R"({"sensors": [{"id": "m", "type": "t", "pollingRateMs": "x"}]})",
                  HALYX_ERR_PARSE},
        ParseCase{"NulByteInside", std::string("{\"team\": \"a\0b\"}", 15), HALYX_ERR_PARSE},
        ParseCase{"NulByteAfter", std::string("{}\0", 3), HALYX_ERR_PARSE},
        ParseCase{"InvalidUtf8", "{\"team\": \"\xC3\x28\"}", HALYX_ERR_PARSE},
        ParseCase{"DeepUnbalanced", Nested(100000, false), HALYX_ERR_PARSE},
        ParseCase{"DeepBalanced", Nested(100000, true), HALYX_OK},
        ParseCase{"Array", "[1, 2, 3]", HALYX_OK},
        ParseCase{"EmptyObject", "{}", HALYX_OK}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(ConfigCopyTest, OnlyLengthBytesAreRead) {
    // The text is not zero-terminated where it ends: what follows must not
    // be read.
    const std::string text = R"({"sensors": [{"id": "m", "type": "t"}]}GARBAGE)";
    halyx_config* config = nullptr;
    // The length leaves off the 7 bytes of GARBAGE, so only the object is parsed and exactly one
    // module is found.
    ASSERT_EQ(halyx_ParseConfig(text.data(), text.size() - 7, &config), HALYX_OK);
    EXPECT_EQ(halyx_ConfigGetModuleCount(config), 1);
    halyx_FreeConfig(config);
}

TEST(ConfigCopyTest, ATextThatIsNotAnObjectGivesAnEmptyCopy) {
    // A top-level array parses as OK, but its contents are not searched for channels, so the copy
    // is empty.
    ParsedConfig parsed("[{\"channels\": {}}]");
    ASSERT_EQ(parsed.code, HALYX_OK);
    EXPECT_EQ(halyx_ConfigGetChannelCount(parsed.config), 0);
    EXPECT_EQ(halyx_ConfigGetModuleCount(parsed.config), 0);
    EXPECT_EQ(halyx_ConfigGetChannel(parsed.config, 0), nullptr);
    EXPECT_EQ(halyx_ConfigGetModule(parsed.config, 0), nullptr);
}

}  // namespace
