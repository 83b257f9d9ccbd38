// halyx_ParseConfig and its accessors: any byte string gives 0 (with a copy),
// 8 or 1, never a crash; a copy answers every accessor, in range and out of
// range, and agrees with the C++ reader on the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_common.h"
#include "halyx/config.hpp"
#include "halyx/halyx.h"

namespace {

bool SameText(const char* c, const std::string& s) { return c != nullptr && s == c; }

void CheckAgainst(const halyx_config* copy, const halyx::internal::Configuration::HalyxConfiguration& parsed) {
    const int32_t channels = halyx_ConfigGetChannelCount(copy);
    FUZZ_CHECK(channels == (parsed.channels ? static_cast<int32_t>(parsed.channels->size()) : 0));
    FUZZ_CHECK(halyx_ConfigGetChannel(copy, -1) == nullptr);
    FUZZ_CHECK(halyx_ConfigGetChannel(copy, channels) == nullptr);
    for (int32_t i = 0; i < channels; ++i) {
        const auto& expected = (*parsed.channels)[static_cast<std::size_t>(i)];
        const halyx_channel* channel = halyx_ConfigGetChannel(copy, i);
        FUZZ_CHECK(channel != nullptr);
        FUZZ_CHECK(SameText(halyx_ChannelGetId(channel), expected.id));
        const int32_t zones = halyx_ChannelGetZoneCount(channel);
        FUZZ_CHECK(zones == static_cast<int32_t>(expected.zones.size()));
        FUZZ_CHECK(halyx_ChannelGetZone(channel, -1) == nullptr);
        FUZZ_CHECK(halyx_ChannelGetZone(channel, zones) == nullptr);
        for (int32_t z = 0; z < zones; ++z) {
            const auto& zoneExpected = expected.zones[static_cast<std::size_t>(z)];
            const halyx_zone* zone = halyx_ChannelGetZone(channel, z);
            FUZZ_CHECK(zone != nullptr);
            FUZZ_CHECK(SameText(halyx_ZoneGetId(zone), zoneExpected.id));
            const int32_t leds = halyx_ZoneGetLedCount(zone);
            const uint64_t count = zoneExpected.LedCount();
            FUZZ_CHECK(leds >= 0);
            FUZZ_CHECK(static_cast<uint64_t>(leds) == (count > INT32_MAX ? uint64_t{INT32_MAX} : count));
        }
    }
    const int32_t modules = halyx_ConfigGetModuleCount(copy);
    FUZZ_CHECK(modules == (parsed.sensors ? static_cast<int32_t>(parsed.sensors->size()) : 0));
    FUZZ_CHECK(halyx_ConfigGetModule(copy, -1) == nullptr);
    FUZZ_CHECK(halyx_ConfigGetModule(copy, modules) == nullptr);
    for (int32_t i = 0; i < modules; ++i) {
        const auto& expected = (*parsed.sensors)[static_cast<std::size_t>(i)];
        const halyx_module* module = halyx_ConfigGetModule(copy, i);
        FUZZ_CHECK(module != nullptr);
        FUZZ_CHECK(SameText(halyx_ModuleGetId(module), expected.id));
        FUZZ_CHECK(SameText(halyx_ModuleGetType(module), expected.type));
        FUZZ_CHECK(halyx_ModuleGetConnectionType(module) == static_cast<int32_t>(expected.connection));
        FUZZ_CHECK(halyx_ModuleGetPollingRateMs(module) == expected.pollingRateMs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    halyx_config* copy = nullptr;
    // The copy is made from a buffer of exactly `size` bytes (no terminator),
    // so reading past the given length shows up under AddressSanitizer.
    const halyx_error result = halyx_ParseConfig(size ? text : nullptr, size, &copy);
    if (size == 0) {
        FUZZ_CHECK(result == HALYX_ERR_INVALID_ARGUMENT && copy == nullptr);
        return 0;
    }
    FUZZ_CHECK(result == HALYX_OK || result == HALYX_ERR_PARSE);
    FUZZ_CHECK((result == HALYX_OK) == (copy != nullptr));

    // The C++ reader's verdict on the same text decides what the copy holds.
    std::optional<halyx::internal::Configuration::HalyxConfiguration> parsed;
    bool typeError = false;
    if (std::memchr(text, '\0', size) == nullptr) {
        try {
            parsed = halyx::config::ParseConfig(std::string(text, size));
        } catch (const nlohmann::json::type_error&) {
            typeError = true;
        }
    }
    FUZZ_CHECK((result == HALYX_OK) == (parsed.has_value() && !typeError));
    if (copy) CheckAgainst(copy, *parsed);

    // Null arguments and a null copy are answered, not dereferenced.
    FUZZ_CHECK(halyx_ConfigGetChannelCount(nullptr) == 0);
    FUZZ_CHECK(halyx_ConfigGetChannel(nullptr, 0) == nullptr);
    FUZZ_CHECK(halyx_ChannelGetId(nullptr) == nullptr);
    FUZZ_CHECK(halyx_ChannelGetZoneCount(nullptr) == 0);
    FUZZ_CHECK(halyx_ChannelGetZone(nullptr, 0) == nullptr);
    FUZZ_CHECK(halyx_ZoneGetId(nullptr) == nullptr);
    FUZZ_CHECK(halyx_ZoneGetLedCount(nullptr) == 0);
    FUZZ_CHECK(halyx_ConfigGetModuleCount(nullptr) == 0);
    FUZZ_CHECK(halyx_ConfigGetModule(nullptr, 0) == nullptr);
    FUZZ_CHECK(halyx_ModuleGetId(nullptr) == nullptr);
    FUZZ_CHECK(halyx_ModuleGetType(nullptr) == nullptr);
    FUZZ_CHECK(halyx_ModuleGetConnectionType(nullptr) == HALYX_MODULE_CONNECTION_I2C);
    FUZZ_CHECK(halyx_ModuleGetPollingRateMs(nullptr) == 0);
    FUZZ_CHECK(halyx_ParseConfig(text, size, nullptr) == HALYX_ERR_INVALID_ARGUMENT);
    halyx_FreeConfig(copy);
    halyx_FreeConfig(nullptr);
    return 0;
}
