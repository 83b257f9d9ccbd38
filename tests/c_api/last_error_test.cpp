// Every exported function that returns a result code and fails leaves a
// reason for that failure, not an earlier one, as the calling thread's
// error text.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"

namespace {

constexpr const char* kMissingPort = "/nonexistent/halyx-no-such-port";

struct Case {
    const char* function;
    std::function<halyx_error(ts_base_t*)> call;  // given a created, unconnected handle
    halyx_error code;
    std::string reason;  // the text starts with this
};

// A failure of its own that no case produces, so that a case that records
// nothing shows up as this stale text.
void FailSomethingElse() {
    ASSERT_EQ(halyx_SetLogLevel(99), HALYX_ERR_INVALID_ARGUMENT);
    ASSERT_STREQ(halyx_GetLastErrorText(), "halyx_SetLogLevel: Invalid argument");
}

std::vector<Case> Cases() {
    const halyx_color red{255, 0, 0};
    static const char kBadJson[] = "{\"channels\": ";
    static const uint8_t kRaw[1] = {0};
    auto invalid = [](const char* function) { return std::string(function) + ": Invalid argument"; };
    auto notConnected = [](const char* function) { return std::string(function) + ": Not connected"; };
    return {
        {"halyx_serial_open", [](ts_base_t*) { halyx_serial_io io{}; return halyx_serial_open(nullptr, &io); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_serial_open")},
        {"halyx_serial_open (missing port)",
         [](ts_base_t*) {
             const halyx_serial_config config{kMissingPort, 115200, 100, 1};
             halyx_serial_io io{};
             return halyx_serial_open(&config, &io);
         },
         HALYX_ERR_IO, std::string("open ") + kMissingPort + ": "},
        {"halyx_serial_set_threaded",
         [](ts_base_t*) { const halyx_serial_io io{}; return halyx_serial_set_threaded(&io, true); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_serial_set_threaded")},
        {"halyx_serial_update", [](ts_base_t*) { return halyx_serial_update(nullptr); }, HALYX_ERR_INVALID_ARGUMENT,
         invalid("halyx_serial_update")},
        {"halyx_serial_update_timeout", [](ts_base_t*) { return halyx_serial_update_timeout(nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_serial_update_timeout")},
        {"halyx_CreateTessaron", [](ts_base_t*) { return halyx_CreateTessaron(nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_CreateTessaron")},
        {"halyx_CreateTessaronAlloc", [](ts_base_t*) { return halyx_CreateTessaronAlloc(nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_CreateTessaronAlloc")},
        {"halyx_CreateTessaronAnimate", [](ts_base_t*) { return halyx_CreateTessaronAnimate(nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_CreateTessaronAnimate")},
        {"halyx_CreateTessaronAnimateAlloc", [](ts_base_t*) { return halyx_CreateTessaronAnimateAlloc(nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_CreateTessaronAnimateAlloc")},
        {"halyx_Connect", [](ts_base_t* h) { return halyx_Connect(h, kMissingPort); }, HALYX_ERR_IO,
         std::string("open ") + kMissingPort + ": "},
        {"halyx_ConnectWithBaud", [](ts_base_t* h) { return halyx_ConnectWithBaud(h, nullptr, 9600); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_ConnectWithBaud")},
        {"halyx_ConnectIO_internal", [](ts_base_t* h) { return halyx_ConnectIO_internal(h, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_ConnectIO_internal")},
        {"halyx_Disconnect", [](ts_base_t*) { return halyx_Disconnect(nullptr); }, HALYX_ERR_INVALID_HANDLE,
         "halyx_Disconnect: Invalid handle"},
        {"halyx_SetAutoReconnect", [](ts_base_t*) { return halyx_SetAutoReconnect(nullptr, true); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetAutoReconnect")},
        {"halyx_RestartDevice", [](ts_base_t*) { return halyx_RestartDevice(nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_RestartDevice")},
        {"halyx_GetLinkStats", [](ts_base_t* h) { return halyx_GetLinkStats(h, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_GetLinkStats")},
        {"halyx_SetColor", [=](ts_base_t* h) { return halyx_SetColor(h, "desk", red); }, HALYX_ERR_NOT_CONNECTED,
         notConnected("halyx_SetColor")},
        {"halyx_SetGroupColor", [=](ts_base_t* h) { return halyx_SetGroupColor(h, nullptr, red); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetGroupColor")},
        {"halyx_SetAnimation",
         [=](ts_base_t* h) { return halyx_SetAnimation(h, "desk", HALYX_ANIMATION_FIRE, red, 0, false, false); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_SetAnimation")},
        {"halyx_SetGroupAnimation",
         [=](ts_base_t* h) { return halyx_SetGroupAnimation(h, "all", HALYX_ANIMATION_FIRE, red, 0, false, false); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_SetGroupAnimation")},
        {"halyx_SetAnimationSequence", [](ts_base_t* h) { return halyx_SetAnimationSequence(h, "desk", nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetAnimationSequence")},
        {"halyx_SetGroupAnimationSequence",
         [](ts_base_t* h) { return halyx_SetGroupAnimationSequence(h, "all", "seq"); }, HALYX_ERR_NOT_CONNECTED,
         notConnected("halyx_SetGroupAnimationSequence")},
        {"halyx_SetImageSequence", [=](ts_base_t* h) { return halyx_SetImageSequence(h, "desk", "img", red, false, false); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_SetImageSequence")},
        {"halyx_SetGroupImageSequence", [=](ts_base_t*) { return halyx_SetGroupImageSequence(nullptr, "all", "i", red, false, false); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetGroupImageSequence")},
        {"halyx_SetText", [=](ts_base_t* h) { return halyx_SetText(h, "desk", "hi", red, HALYX_MATRIX_TEXT_SCROLL_LEFT, 50, false); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_SetText")},
        {"halyx_SetGroupText", [=](ts_base_t* h) { return halyx_SetGroupText(h, "all", nullptr, red, HALYX_MATRIX_TEXT_SCROLL_LEFT, 50, false); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetGroupText")},
        {"halyx_SetTextAdvanced",
         [=](ts_base_t* h) {
             return halyx_SetTextAdvanced(h, "desk", "hi", red, HALYX_MATRIX_TEXT_SCROLL_LEFT, 50, false, red,
                                          HALYX_MATRIX_TEXT_FONT_DEFAULT, HALYX_MATRIX_TEXT_ALIGN_LEFT, {}, 0);
         },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_SetTextAdvanced")},
        {"halyx_SetGroupTextAdvanced",
         [=](ts_base_t* h) {
             return halyx_SetGroupTextAdvanced(h, nullptr, "hi", red, HALYX_MATRIX_TEXT_SCROLL_LEFT, 50, false, red,
                                               HALYX_MATRIX_TEXT_FONT_DEFAULT, HALYX_MATRIX_TEXT_ALIGN_LEFT, {}, 0);
         },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetGroupTextAdvanced")},
        {"halyx_SendRawCommand", [](ts_base_t* h) { return halyx_SendRawCommand(h, nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SendRawCommand")},
        {"halyx_AnimationFromString",
         [](ts_base_t*) { uint16_t value = 0; return halyx_AnimationFromString("no such animation", &value); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_AnimationFromString")},
        {"halyx_AddEventHandler", [](ts_base_t* h) { return halyx_AddEventHandler(h, nullptr, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_AddEventHandler")},
        {"halyx_GetEvents", [](ts_base_t* h) { int32_t n = 0; return halyx_GetEvents(h, nullptr, 4, &n); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_GetEvents")},
        {"halyx_GetLatestEvent", [](ts_base_t* h) { halyx_event e{}; return halyx_GetLatestEvent(h, &e); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_GetLatestEvent")},
        {"halyx_RegisterModule", [](ts_base_t*) { return halyx_RegisterModule(nullptr, "m", nullptr, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_RegisterModule")},
        {"halyx_UnregisterModule", [](ts_base_t*) { return halyx_UnregisterModule(nullptr, "m"); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_UnregisterModule")},
        {"halyx_GetLatestData",
         [](ts_base_t*) { uint8_t b[4]; return halyx_GetLatestData(nullptr, "m", b, sizeof b); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_GetLatestData")},
        {"halyx_SetModulePollingEnabled", [](ts_base_t*) { return halyx_SetModulePollingEnabled(nullptr, true); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_SetModulePollingEnabled")},
        {"halyx_PollModules", [](ts_base_t*) { return halyx_PollModules(nullptr); }, HALYX_ERR_INVALID_ARGUMENT,
         invalid("halyx_PollModules")},
        {"halyx_RequestConfig", [](ts_base_t* h) { return halyx_RequestConfig(h, nullptr, nullptr, 10); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_RequestConfig")},
        {"halyx_RequestConfigAlloc", [](ts_base_t* h) { return halyx_RequestConfigAlloc(h, nullptr, 10); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_RequestConfigAlloc")},
        {"halyx_ApplyConfig", [](ts_base_t* h) { return halyx_ApplyConfig(h, nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_ApplyConfig")},
        {"halyx_ParseConfig",
         [](ts_base_t*) {
             halyx_config* config = nullptr;
             return halyx_ParseConfig(kBadJson, sizeof kBadJson - 1, &config);
         },
         HALYX_ERR_PARSE, "halyx_ParseConfig: Parse error"},
        {"halyx_DirectLEDCreate",
         [](ts_base_t* h) { halyx_direct_led* led = nullptr; return halyx_DirectLEDCreate(h, nullptr, 10, 0, &led); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_DirectLEDCreate")},
        {"halyx_DirectLEDUpdate", [](ts_base_t*) { return halyx_DirectLEDUpdate(nullptr, nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_DirectLEDUpdate")},
        {"halyx_DirectLEDUpdateRaw", [](ts_base_t*) { return halyx_DirectLEDUpdateRaw(nullptr, kRaw, 1); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_DirectLEDUpdateRaw")},
        {"halyx_DirectLEDForceFullUpdate", [](ts_base_t*) { return halyx_DirectLEDForceFullUpdate(nullptr, nullptr, 0); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_DirectLEDForceFullUpdate")},
        {"halyx_DirectLEDForceFullUpdateRaw",
         [](ts_base_t*) { return halyx_DirectLEDForceFullUpdateRaw(nullptr, kRaw, 1); }, HALYX_ERR_INVALID_ARGUMENT,
         invalid("halyx_DirectLEDForceFullUpdateRaw")},
        {"halyx_UpdateDirectBuffer", [](ts_base_t* h) { return halyx_UpdateDirectBuffer(h, "desk", kRaw, 1, false); },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_UpdateDirectBuffer")},
        {"halyx_UpdateDirectBufferByHash",
         [](ts_base_t* h) { return halyx_UpdateDirectBufferByHash(h, 7, nullptr, 1, false); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_UpdateDirectBufferByHash")},
        {"halyx_CreateDirectBuffer", [](ts_base_t* h) { return halyx_CreateDirectBuffer(h, nullptr, 3); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_CreateDirectBuffer")},
        {"halyx_ListPortsAlloc", [](ts_base_t*) { return halyx_ListPortsAlloc(nullptr, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_ListPortsAlloc")},
        {"halyx_Probe", [](ts_base_t*) { return halyx_Probe(kMissingPort, 10, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_Probe")},
        {"halyx_ProbeAll", [](ts_base_t*) { return halyx_ProbeAll(10, nullptr, 1, nullptr, nullptr); },
         HALYX_ERR_INVALID_ARGUMENT, invalid("halyx_ProbeAll")},
        {"halyx_GetDeviceInfo",
         [](ts_base_t* h) {
             halyx_device_info info{};
             info.size = sizeof info;
             return halyx_GetDeviceInfo(h, &info);
         },
         HALYX_ERR_NOT_CONNECTED, notConnected("halyx_GetDeviceInfo")},
    };
}

TEST(CApiLastError, EveryFailureNamesItselfOnTheCallingThread) {
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    halyx_SetLogLevel(HALYX_LOG_NONE);
    testing::internal::CaptureStderr();  // the connect functions' failure lines
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.function);
        FailSomethingElse();
        EXPECT_EQ(c.call(&handle), c.code);
        const std::string text = halyx_GetLastErrorText();
        EXPECT_EQ(text.rfind(c.reason, 0), 0u) << "text: " << text;
    }
    testing::internal::GetCapturedStderr();
    halyx_SetLogLevel(HALYX_LOG_WARNING);
    halyx_DestroyTessaron(&handle);
}

TEST(CApiLastError, AFailureOnAnotherThreadLeavesThisThreadsTextAlone) {
    FailSomethingElse();
    std::thread([] {
        EXPECT_EQ(halyx_SetColor(nullptr, "desk", {1, 2, 3}), HALYX_ERR_INVALID_ARGUMENT);
        EXPECT_STREQ(halyx_GetLastErrorText(), "halyx_SetColor: Invalid argument");
    }).join();
    EXPECT_STREQ(halyx_GetLastErrorText(), "halyx_SetLogLevel: Invalid argument");
}

}  // namespace
