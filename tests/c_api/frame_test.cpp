// Handles, creation and destruction, connection, status and the
// connection-state callback, through the public C header.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "c_api/c_api_test_util.h"

namespace halyx::test {
namespace {

TEST(CApiErrorString, TextOfEveryCodeAndUnknownOthers) {
    const std::vector<std::pair<halyx_error, std::string>> cases = {
        {0, "OK"},           {1, "Invalid argument"}, {2, "Invalid handle"},
        {3, "Not connected"}, {4, "Timeout"},         {5, "I/O error"},
        {6, "Internal error"}, {7, "Not supported"},  {8, "Parse error"},
        {9, "Unknown error"}, {-1, "Unknown error"},  {INT32_MIN, "Unknown error"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(Halyx_ErrorString(code), text) << code;
}

// The build's project version reaches the generated header and the library;
// the text and the three numbers agree.
TEST(CApiVersion, LibraryHeaderAndProjectVersionAgree) {
    EXPECT_STREQ(halyx_GetVersion(), HALYX_PROJECT_VERSION);
    EXPECT_STREQ(halyx_GetVersion(), HALYX_VERSION_STRING);
    EXPECT_EQ(halyx_GetVersionMajor(), HALYX_VERSION_MAJOR);
    EXPECT_EQ(halyx_GetVersionMinor(), HALYX_VERSION_MINOR);
    EXPECT_EQ(halyx_GetVersionPatch(), HALYX_VERSION_PATCH);
    EXPECT_EQ(std::string(halyx_GetVersion()), std::to_string(halyx_GetVersionMajor()) + "." +
                                                   std::to_string(halyx_GetVersionMinor()) + "." +
                                                   std::to_string(halyx_GetVersionPatch()));
}

// Every function that reports a code, given a null or an empty handle.
TEST(CApiEmptyHandle, EveryFamilyRefusesWithoutTouchingAnything) {
    const halyx_color color{1, 2, 3};
    const halyx_matrix_text_flags flags{};
    const uint8_t raw[] = {1, 2};
    halyx_event events[2];
    halyx_serial_io io{};
    int32_t count = 77;
    struct Case {
        const char* name;
        std::function<halyx_error(ts_base_t*)> call;
        halyx_error expected;
    };
    const std::vector<Case> cases = {
        {"Connect", [](ts_base_t* h) { return halyx_Connect(h, "/dev/null"); }, 1},
        {"ConnectWithBaud", [](ts_base_t* h) { return halyx_ConnectWithBaud(h, "/dev/null", 9600); }, 1},
        {"ConnectIO_internal", [&](ts_base_t* h) { return halyx_ConnectIO_internal(h, &io); }, 1},
        {"Disconnect", [](ts_base_t* h) { return halyx_Disconnect(h); }, 2},
        {"SetAutoReconnect", [](ts_base_t* h) { return halyx_SetAutoReconnect(h, true); }, 1},
        {"SetColor", [&](ts_base_t* h) { return halyx_SetColor(h, "z", color); }, 1},
        {"SetGroupColor", [&](ts_base_t* h) { return halyx_SetGroupColor(h, "g", color); }, 1},
        {"SetAnimation", [&](ts_base_t* h) { return halyx_SetAnimation(h, "z", 1, color, 10, false, false); }, 1},
        {"SetGroupAnimation",
         [&](ts_base_t* h) { return halyx_SetGroupAnimation(h, "g", 1, color, 10, false, false); }, 1},
        {"SetAnimationSequence", [](ts_base_t* h) { return halyx_SetAnimationSequence(h, "z", "s"); }, 1},
        {"SetGroupAnimationSequence", [](ts_base_t* h) { return halyx_SetGroupAnimationSequence(h, "g", "s"); }, 1},
        {"SetImageSequence", [&](ts_base_t* h) { return halyx_SetImageSequence(h, "z", "s", color, true, true); }, 1},
        {"SetGroupImageSequence",
         [&](ts_base_t* h) { return halyx_SetGroupImageSequence(h, "g", "s", color, true, true); }, 1},
        {"SetText", [&](ts_base_t* h) { return halyx_SetText(h, "z", "t", color, 0, 10, false); }, 1},
        {"SetGroupText", [&](ts_base_t* h) { return halyx_SetGroupText(h, "g", "t", color, 0, 10, false); }, 1},
        {"SetTextAdvanced",
         [&](ts_base_t* h) { return halyx_SetTextAdvanced(h, "z", "t", color, 0, 1, false, color, 0, 0, flags, 0); },
         1},
        {"SetGroupTextAdvanced",
         [&](ts_base_t* h) {
             return halyx_SetGroupTextAdvanced(h, "g", "t", color, 0, 1, false, color, 0, 0, flags, 0);
         },
         1},
        {"SendRawCommand", [&](ts_base_t* h) { return halyx_SendRawCommand(h, raw, sizeof raw); }, 1},
        {"AddEventHandler",
         [](ts_base_t* h) { return halyx_AddEventHandler(h, [](halyx_event*, void*) {}, nullptr); }, 1},
        {"GetEvents", [&](ts_base_t* h) { return halyx_GetEvents(h, events, 2, &count); }, 1},
        {"GetLatestEvent", [&](ts_base_t* h) { return halyx_GetLatestEvent(h, &events[0]); }, 1},
    };
    ts_base_t empty{};
    for (ts_base_t* handle : {static_cast<ts_base_t*>(nullptr), &empty}) {
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(handle), c.expected) << c.name << (handle ? " (empty record)" : " (null)");
        }
        EXPECT_FALSE(halyx_IsConnected(handle));
        const halyx_connection_status status = halyx_GetCurrentStatus(handle);
        EXPECT_FALSE(status.connected);
        EXPECT_FALSE(status.enabled);
        EXPECT_EQ(halyx_GetDeviceHealth(handle), HALYX_STATUS_UNKNOWN);
        // Functions without a result ignore the handle.
        halyx_SetConnectionStateCallback(handle, [](bool, void*) {}, nullptr);
        halyx_SetAutoPollEvents(handle, true);
        halyx_RestartDevice(handle, 5);
        halyx_DestroyTessaron(handle);
        halyx_DestroyTessaronAnimate(handle);
    }
    EXPECT_EQ(count, 77);
    EXPECT_EQ(empty.internal, nullptr);
    halyx_DestroyTessaronAlloc(nullptr);
    halyx_DestroyTessaronAnimateAlloc(nullptr);
}

TEST(CApiCreate, NullRecordPointersAreInvalidArguments) {
    EXPECT_EQ(halyx_CreateTessaron(nullptr), 1);
    EXPECT_EQ(halyx_CreateTessaronAnimate(nullptr), 1);
    EXPECT_EQ(halyx_CreateTessaronAlloc(nullptr), 1);
    EXPECT_EQ(halyx_CreateTessaronAnimateAlloc(nullptr), 1);
}

TEST(CApiCreate, EachKindHasItsOwnModuleTable) {
    ts_base_t first{}, second{}, animate{};
    ASSERT_EQ(halyx_CreateTessaron(&first), 0);
    ASSERT_EQ(halyx_CreateTessaron(&second), 0);
    ASSERT_EQ(halyx_CreateTessaronAnimate(&animate), 0);
    EXPECT_NE(first.internal, nullptr);
    EXPECT_NE(first.internal, second.internal);
    EXPECT_NE(first.ops, nullptr);
    EXPECT_EQ(first.ops, second.ops);
    EXPECT_NE(first.ops, animate.ops);

    ts_base_t* allocated = nullptr;
    ASSERT_EQ(halyx_CreateTessaronAlloc(&allocated), 0);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(allocated->ops, first.ops);
    ts_base_t* allocatedAnimate = nullptr;
    ASSERT_EQ(halyx_CreateTessaronAnimateAlloc(&allocatedAnimate), 0);
    ASSERT_NE(allocatedAnimate, nullptr);
    EXPECT_EQ(allocatedAnimate->ops, animate.ops);

    halyx_DestroyTessaron(&first);
    halyx_DestroyTessaron(&second);
    halyx_DestroyTessaronAnimate(&animate);
    halyx_DestroyTessaronAlloc(allocated);
    halyx_DestroyTessaronAnimateAlloc(allocatedAnimate);
}

// Either destroy function takes a handle of either kind, frees its object
// (the leak checker of the sanitizer build would notice otherwise) and
// leaves the record empty, so a second destroy does nothing.
TEST(CApiDestroy, EitherDestroyTakesEitherKindAndEmptiesTheRecord) {
    using Create = halyx_error (*)(ts_base_t*);
    using Destroy = void (*)(ts_base_t*);
    for (Create create : {&halyx_CreateTessaron, &halyx_CreateTessaronAnimate}) {
        for (Destroy destroy : {&halyx_DestroyTessaron, &halyx_DestroyTessaronAnimate}) {
            ts_base_t handle{};
            ASSERT_EQ(create(&handle), 0);
            destroy(&handle);
            EXPECT_EQ(handle.internal, nullptr);
            EXPECT_EQ(handle.ops, nullptr);
            destroy(&handle);
            EXPECT_EQ(halyx_Disconnect(&handle), 2);
        }
    }
    ts_base_t* mixed = nullptr;
    ASSERT_EQ(halyx_CreateTessaronAlloc(&mixed), 0);
    halyx_DestroyTessaronAnimateAlloc(mixed);
}

TEST(CApiConnect, MissingPortGivesIoErrorWithOneLineOnStandardError) {
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), 0);
    testing::internal::CaptureStderr();
    const halyx_error result = halyx_Connect(&handle, "/nonexistent/halyx-port");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(err, "[SDK] Failed to open serial port /nonexistent/halyx-port: I/O error\n");
    EXPECT_EQ(halyx_Connect(&handle, nullptr), 1);
    EXPECT_FALSE(halyx_IsConnected(&handle));
    halyx_DestroyTessaron(&handle);
}

TEST(CApiCreatedHandle, BehavesAsNeverConnected) {
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaronAnimate(&handle), 0);
    EXPECT_FALSE(halyx_IsConnected(&handle));
    EXPECT_EQ(halyx_GetDeviceHealth(&handle), HALYX_STATUS_UNKNOWN);
    EXPECT_EQ(halyx_Disconnect(&handle), 0);
    halyx_event event;
    EXPECT_EQ(halyx_GetLatestEvent(&handle, &event), 3);
    halyx_event events[4];
    int32_t count = -1;
    EXPECT_EQ(halyx_GetEvents(&handle, events, 4, &count), 0);
    EXPECT_EQ(count, 0);
    halyx_SetAutoPollEvents(&handle, true);  // not connected: nothing starts
    halyx_RestartDevice(&handle, 100);       // no link yet: nothing to send through
    halyx_DestroyTessaronAnimate(&handle);
}

class CApiConnection : public ConnectedDevice {};

speed_t LineSpeed(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return 0;
    termios tio{};
    const speed_t speed = ::tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : 0;
    ::close(fd);
    return speed;
}

TEST_P(CApiConnection, OpensAtTheRequestedOrDefaultBaud) {
    EXPECT_EQ(LineSpeed(peer_->Port()), B115200);
    ASSERT_EQ(halyx_ConnectWithBaud(&handle_, peer_->Port(), 57600), 0);
    EXPECT_EQ(LineSpeed(peer_->Port()), B57600);
    ASSERT_EQ(halyx_ConnectWithBaud(&handle_, peer_->Port(), 0), 0);
    EXPECT_EQ(LineSpeed(peer_->Port()), B115200);
    EXPECT_TRUE(halyx_IsConnected(&handle_));
}

TEST_P(CApiConnection, HealthComesFromTheHandshakeThenFromHeartBeats) {
    ASSERT_TRUE(peer_->Command("status 2"));
    ASSERT_EQ(halyx_Connect(&handle_, peer_->Port()), 0);
    EXPECT_EQ(halyx_GetDeviceHealth(&handle_), HALYX_STATUS_ERROR);

    EventWaiter waiter;
    waiter.Attach(&handle_);
    SendEvent("1024 0301", waiter, 1);  // HeartBeat: Fatal, enabled
    EXPECT_EQ(halyx_GetDeviceHealth(&handle_), HALYX_STATUS_FATAL);
    halyx_connection_status status = halyx_GetCurrentStatus(&handle_);
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.enabled);

    // The enabled flag follows only the most recent event.
    SendEvent("2", waiter, 2);
    status = halyx_GetCurrentStatus(&handle_);
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.enabled);
    SendEvent("1024 0100", waiter, 3);  // HeartBeat, not enabled
    EXPECT_FALSE(halyx_GetCurrentStatus(&handle_).enabled);

    ASSERT_EQ(halyx_Disconnect(&handle_), 0);
    EXPECT_FALSE(halyx_GetCurrentStatus(&handle_).connected);
    EXPECT_EQ(halyx_GetDeviceHealth(&handle_), HALYX_STATUS_UNKNOWN);
}

TEST_P(CApiConnection, WrongFirmwareVersionIsRefusedWithOneLine) {
    ASSERT_TRUE(peer_->Command("version 3 9 9"));
    testing::internal::CaptureStderr();
    const halyx_error result = halyx_Connect(&handle_, peer_->Port());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(err, std::string("[SDK] Connection failure in ") + KindName(GetParam()) + " logic.\n");
    EXPECT_FALSE(halyx_IsConnected(&handle_));
}

// Records connection-state calls.
struct StateLog {
    std::mutex mutex;
    std::vector<bool> calls;
    static void Record(bool connected, void* user) {
        auto* log = static_cast<StateLog*>(user);
        std::lock_guard lock(log->mutex);
        log->calls.push_back(connected);
    }
    std::vector<bool> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

TEST_P(CApiConnection, StateCallbackFollowsEventsAndDisconnectButNotConnectOrDestroy) {
    StateLog log;
    EventWaiter waiter;
    waiter.Attach(&handle_);
    halyx_SetConnectionStateCallback(&handle_, &StateLog::Record, &log);

    // Reconnecting a live handle disconnects it silently.
    ASSERT_EQ(halyx_Connect(&handle_, peer_->Port()), 0);
    EXPECT_TRUE(log.Calls().empty());

    SendEvent("8 04", waiter, 1);   // Connected
    SendEvent("16 04", waiter, 2);  // Disconnected
    SendEvent("1024 01", waiter, 3);  // other events do not call it
    EXPECT_EQ(log.Calls(), (std::vector<bool>{true, false}));

    ASSERT_EQ(halyx_Disconnect(&handle_), 0);
    EXPECT_EQ(log.Calls(), (std::vector<bool>{true, false, false}));

    // Cleared: no further calls.
    ASSERT_EQ(halyx_Connect(&handle_, peer_->Port()), 0);
    halyx_SetConnectionStateCallback(&handle_, nullptr, nullptr);
    SendEvent("8 04", waiter, 4);
    ASSERT_EQ(halyx_Disconnect(&handle_), 0);
    EXPECT_EQ(log.Calls().size(), 3u);

    // Destroying a connected handle does not call it.
    ASSERT_EQ(halyx_Connect(&handle_, peer_->Port()), 0);
    halyx_SetConnectionStateCallback(&handle_, &StateLog::Record, &log);
    DestroyDevice(GetParam(), &handle_);
    EXPECT_EQ(log.Calls().size(), 3u);
}

// Replacing the callback while events keep arriving: once the setter has
// returned, the old callback never runs again.
TEST_P(CApiConnection, ReplacedStateCallbackNeverRunsAfterTheSetterReturns) {
    struct Slot {
        std::atomic<bool> retired{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> calls{0};
    };
    Slot first, second;
    auto record = [](bool, void* user) {
        auto* slot = static_cast<Slot*>(user);
        slot->calls++;
        if (slot->retired) slot->lateCalls++;
    };
    EventWaiter waiter;
    waiter.Attach(&handle_);
    halyx_SetConnectionStateCallback(&handle_, record, &first);
    // Connected and Disconnected in turn: each one is a change, so each is
    // heard.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(peer_->Command(i % 2 == 0 ? "event 8 04" : "event 16 04"));
    halyx_SetConnectionStateCallback(&handle_, record, &second);
    first.retired = true;
    ASSERT_TRUE(peer_->Command("event 8 04"));
    ASSERT_TRUE(waiter.WaitFor(21));
    EXPECT_EQ(first.lateCalls, 0);
    EXPECT_EQ(first.calls + second.calls, 21);
    EXPECT_GE(second.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CApiConnection, ::testing::Values(Kind::Tessaron, Kind::TessaronAnimate),
                         ParamName);

}  // namespace
}  // namespace halyx::test
