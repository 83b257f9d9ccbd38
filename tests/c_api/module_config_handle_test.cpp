// Handle and argument checks of the module, configuration-transfer and
// direct-buffer functions, on devices that were never connected.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "halyx/halyx.h"

namespace {

void IgnoreData(const char*, const uint8_t*, size_t, void*) {}

class UnconnectedDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(halyx_CreateTessaron(&tessaron_), HALYX_OK);
        ASSERT_EQ(halyx_CreateTessaronAnimate(&animate_), HALYX_OK);
    }
    void TearDown() override {
        halyx_DestroyTessaron(&tessaron_);
        halyx_DestroyTessaronAnimate(&animate_);
    }

    ts_base_t tessaron_{};
    ts_base_t animate_{};
};

// Every module function with valid other arguments.
struct ModuleCall {
    const char* name;
    std::function<halyx_error(ts_base_t*)> call;
};

std::vector<ModuleCall> ModuleCalls() {
    static uint8_t buffer[8];
    return {
        {"RegisterModule", [](ts_base_t* h) { return halyx_RegisterModule(h, "m", &IgnoreData, nullptr); }},
        {"UnregisterModule", [](ts_base_t* h) { return halyx_UnregisterModule(h, "m"); }},
        {"GetLatestData", [](ts_base_t* h) { return halyx_GetLatestData(h, "m", buffer, sizeof buffer); }},
        {"SetModulePollingEnabled", [](ts_base_t* h) { return halyx_SetModulePollingEnabled(h, true); }},
        {"PollModules", [](ts_base_t* h) { return halyx_PollModules(h); }},
    };
}

TEST_F(UnconnectedDevices, ModuleFunctionsCheckTheHandleThenTheTableThenTheKind) {
    ts_base_t empty{};
    ts_base_t noTable{tessaron_.internal, nullptr};
    // Each kind's table works only on its own kind.
    ts_base_t crossedA{tessaron_.internal, animate_.ops};
    ts_base_t crossedB{animate_.internal, tessaron_.ops};
    for (const ModuleCall& c : ModuleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(nullptr), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(c.call(&empty), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(c.call(&noTable), HALYX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(c.call(&crossedA), HALYX_ERR_NOT_SUPPORTED);
        EXPECT_EQ(c.call(&crossedB), HALYX_ERR_NOT_SUPPORTED);
    }
}

TEST_F(UnconnectedDevices, ModuleFunctionsWorkWithoutALinkExceptLatestData) {
    uint8_t buffer[4] = {};
    for (ts_base_t* handle : {&tessaron_, &animate_}) {
        EXPECT_EQ(halyx_RegisterModule(handle, nullptr, &IgnoreData, nullptr), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(halyx_RegisterModule(handle, "m", nullptr, nullptr), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(halyx_UnregisterModule(handle, nullptr), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(halyx_UnregisterModule(handle, "m"), HALYX_ERR_INVALID_ARGUMENT);  // never registered

        EXPECT_EQ(halyx_RegisterModule(handle, "m", &IgnoreData, nullptr), HALYX_OK);
        EXPECT_EQ(halyx_SetModulePollingEnabled(handle, false), HALYX_OK);
        EXPECT_EQ(halyx_PollModules(handle), HALYX_OK);
        EXPECT_EQ(halyx_GetLatestData(handle, "m", buffer, sizeof buffer), HALYX_ERR_NOT_CONNECTED);
        EXPECT_EQ(halyx_UnregisterModule(handle, "m"), HALYX_OK);
    }
}

TEST_F(UnconnectedDevices, ConfigurationTransferChecksArgumentsThenTheLink) {
    ts_base_t empty{};
    uint64_t size = 0;
    char* text = nullptr;
    const std::string json = "{}";
    EXPECT_EQ(halyx_RequestConfig(nullptr, nullptr, &size, 10), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_RequestConfig(&empty, nullptr, &size, 10), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_RequestConfig(&tessaron_, nullptr, nullptr, 10), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_RequestConfigAlloc(nullptr, &text, 10), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_RequestConfigAlloc(&tessaron_, nullptr, 10), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ApplyConfig(nullptr, json.data(), json.size()), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ApplyConfig(&empty, json.data(), json.size()), HALYX_ERR_INVALID_ARGUMENT);

    // Never connected: the download cannot happen, the upload needs a link.
    for (ts_base_t* handle : {&tessaron_, &animate_}) {
        size = 5;
        EXPECT_EQ(halyx_RequestConfig(handle, nullptr, &size, 10), HALYX_ERR_TIMEOUT);
        EXPECT_EQ(size, 5U);
        EXPECT_EQ(halyx_RequestConfigAlloc(handle, &text, 10), HALYX_ERR_TIMEOUT);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(halyx_ApplyConfig(handle, json.data(), json.size()), HALYX_ERR_NOT_CONNECTED);
    }
}

TEST_F(UnconnectedDevices, DirectBufferFunctionsCheckArgumentsThenTheLink) {
    ts_base_t empty{};
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(halyx_UpdateDirectBuffer(nullptr, "z", data, 4, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_UpdateDirectBuffer(&empty, "z", data, 4, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_UpdateDirectBufferByHash(&empty, 1, data, 4, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_UpdateDirectBuffer(&tessaron_, "z", data, 4, true), HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(halyx_UpdateDirectBufferByHash(&animate_, 1, data, 4, true), HALYX_ERR_NOT_CONNECTED);

    // Creates nothing: only the arguments are looked at.
    EXPECT_EQ(halyx_CreateDirectBuffer(&tessaron_, "z", 12), HALYX_OK);
    EXPECT_EQ(halyx_CreateDirectBuffer(&animate_, "z", 1), HALYX_OK);
    EXPECT_EQ(halyx_CreateDirectBuffer(nullptr, "z", 12), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_CreateDirectBuffer(&empty, "z", 12), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_CreateDirectBuffer(&tessaron_, nullptr, 12), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_CreateDirectBuffer(&tessaron_, "z", 0), HALYX_ERR_INVALID_ARGUMENT);
}

TEST_F(UnconnectedDevices, DirectLedObjectsCheckTheirArguments) {
    ts_base_t empty{};
    halyx_direct_led* sentinel = reinterpret_cast<halyx_direct_led*>(&empty);
    struct Case {
        const char* name;
        ts_base_t* handle;
        const char* zone;
        uint64_t leds;
        bool nullOut;
        halyx_error expected;
    };
    const Case cases[] = {
        {"null handle", nullptr, "z", 5, false, HALYX_ERR_INVALID_ARGUMENT},
        {"empty handle", &empty, "z", 5, false, HALYX_ERR_INVALID_ARGUMENT},
        {"null zone", &tessaron_, nullptr, 5, false, HALYX_ERR_INVALID_ARGUMENT},
        {"no LEDs", &tessaron_, "z", 0, false, HALYX_ERR_INVALID_ARGUMENT},
        {"too many LEDs", &tessaron_, "z", 1359, false, HALYX_ERR_INVALID_ARGUMENT},
        {"null out", &tessaron_, "z", 5, true, HALYX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        halyx_direct_led* out = sentinel;
        EXPECT_EQ(halyx_DirectLEDCreate(c.handle, c.zone, c.leds, 0, c.nullOut ? nullptr : &out), c.expected)
            << c.name;
        EXPECT_EQ(out, sentinel) << c.name;
    }

    halyx_direct_led* led = nullptr;
    ASSERT_EQ(halyx_DirectLEDCreate(&animate_, "Zone A", 1358, 2, &led), HALYX_OK);
    EXPECT_EQ(halyx_DirectLEDGetLength(led), 1358U);
    EXPECT_STREQ(halyx_DirectLEDGetZoneId(led), "Zone A");
    EXPECT_TRUE(halyx_DirectLEDIsInitialized(led));

    const halyx_color colors[2] = {{1, 2, 3}, {4, 5, 6}};
    const uint8_t raw[3] = {1, 2, 3};
    EXPECT_EQ(halyx_DirectLEDUpdate(nullptr, colors, 2), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDUpdate(led, nullptr, 2), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDUpdate(led, colors, 0), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDForceFullUpdate(led, colors, 0), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDUpdateRaw(led, nullptr, 3), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDForceFullUpdateRaw(nullptr, raw, 3), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_DirectLEDUpdate(led, colors, 2), HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(halyx_DirectLEDUpdateRaw(led, raw, 3), HALYX_ERR_NOT_CONNECTED);

    // The object keeps the record pointer: once the device is gone, its
    // updates report an empty handle instead of reaching a freed object.
    halyx_DestroyTessaronAnimate(&animate_);
    EXPECT_EQ(halyx_DirectLEDUpdate(led, colors, 2), HALYX_ERR_INVALID_ARGUMENT);
    halyx_DirectLEDDestroy(led);

    EXPECT_EQ(halyx_DirectLEDGetLength(nullptr), 0U);
    EXPECT_EQ(halyx_DirectLEDGetZoneId(nullptr), nullptr);
    EXPECT_FALSE(halyx_DirectLEDIsInitialized(nullptr));
    halyx_DirectLEDReset(nullptr);
    halyx_DirectLEDSetRefreshInterval(nullptr, 3);
    halyx_DirectLEDDestroy(nullptr);
}

}  // namespace
