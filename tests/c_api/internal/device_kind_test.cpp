// White-box checks of the C device objects: an object of neither kind
// behind a handle, and event listeners.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_api/device_internal.h"
#include "c_api/event_dispatch.h"
#include "support/fake_device.h"

namespace halyx::test {
namespace {

using halyx::internal::DeviceInternalBase;
using halyx::internal::InternalEvent;
using halyx::internal::TessaronInternalBase;

// A complete device object that is neither of the two kinds.
class OtherKind final : public TessaronInternalBase<halyx::internal::TessaronCore> {};

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class OtherKindHandle : public ::testing::Test {
protected:
    void SetUp() override {
        object_ = new OtherKind();
        object_->SetEventDispatcher(&halyx::internal::DeliverToCHandlers);
        handle_.internal = static_cast<DeviceInternalBase*>(object_);
        ASSERT_TRUE(object_->Connect(device_.CreateHostLink()));
        ASSERT_TRUE(halyx_IsConnected(&handle_));
    }

    void TearDown() override {
        halyx_DestroyTessaron(&handle_);  // deletes through the virtual destructor
        EXPECT_EQ(handle_.internal, nullptr);
        EXPECT_EQ(device_.LiveLinks(), 0);  // the destructor released the link
    }

    FakeDevice device_;  // outlives the object holding its link
    OtherKind* object_ = nullptr;
    ts_base_t handle_{};
};

TEST_F(OtherKindHandle, KindOperationsAnswerNotSupportedAfterTheEarlierChecks) {
    const halyx_color color{1, 2, 3};
    const halyx_matrix_text_flags flags{};
    const uint8_t raw[] = {1, 2};
    EXPECT_EQ(halyx_SetColor(&handle_, nullptr, color), 1);
    EXPECT_EQ(halyx_SetColor(&handle_, "z", color), 7);
    EXPECT_EQ(halyx_SetAnimation(&handle_, "z", 1, color, 1, false, false), 7);
    EXPECT_EQ(halyx_SetGroupAnimationSequence(&handle_, "g", "s"), 7);
    EXPECT_EQ(halyx_SetImageSequence(&handle_, "z", "s", color, true, false), 7);
    EXPECT_EQ(halyx_SetTextAdvanced(&handle_, "z", "t", color, 0, 1, false, color, 0, 0, flags, 0), 7);
    EXPECT_EQ(halyx_SendRawCommand(&handle_, raw, sizeof raw), 7);

    // Connecting needs a kind too, but answers 1 (and leaves the link alone).
    halyx_serial_io io{};
    EXPECT_EQ(halyx_ConnectIO_internal(&handle_, &io), 1);
    EXPECT_EQ(halyx_ConnectWithBaud(&handle_, "/nonexistent/port", 0), 5);  // the open fails first
    EXPECT_TRUE(halyx_IsConnected(&handle_));

    // Nothing reached the device but the handshake request.
    device_.SendEvent(1024, {1, 1});
    ASSERT_TRUE(WaitUntil([&] { return halyx_GetDeviceHealth(&handle_) == HALYX_STATUS_ACTIVE; }));
    for (const ReceivedTransmission& t : device_.Received()) EXPECT_NE(t.type, 3) << "a command was sent";
}

TEST_F(OtherKindHandle, SessionOperationsStillWork) {
    std::atomic<int> calls{0};
    ASSERT_EQ(halyx_AddEventHandler(
                  &handle_, [](halyx_event*, void* user) { ++*static_cast<std::atomic<int>*>(user); }, &calls),
              0);
    device_.SendEvent(512, {9});
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
    halyx_event latest;
    ASSERT_EQ(halyx_GetLatestEvent(&handle_, &latest), 0);
    EXPECT_EQ(latest.pinInterrupt.pin, 9);
    halyx_event events[4];
    int32_t count = 0;
    EXPECT_EQ(halyx_GetEvents(&handle_, events, 4, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(halyx_Disconnect(&handle_), 0);
    EXPECT_FALSE(halyx_IsConnected(&handle_));
}

// Listeners see the internal event before the C handlers; a null listener
// and an empty callable are skipped.
TEST_F(OtherKindHandle, ListenersRunBeforeCHandlers) {
    struct Order {
        std::mutex mutex;
        std::vector<std::string> calls;
        void Add(std::string s) {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(s));
        }
    } order;
    object_->AddEventListener(nullptr);
    object_->AddEventListener(std::make_shared<halyx::internal::EventListener>());
    object_->AddEventListener(std::make_shared<halyx::internal::EventListener>(
        [&](const InternalEvent& e) { order.Add("listener " + std::to_string(e.type)); }));
    ASSERT_EQ(halyx_AddEventHandler(
                  &handle_,
                  [](halyx_event* e, void* user) { static_cast<Order*>(user)->Add("handler " + std::to_string(e->type)); },
                  &order),
              0);
    device_.SendEvent(2048);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(order.mutex);
        return order.calls.size() == 2;
    }));
    std::lock_guard lock(order.mutex);
    EXPECT_EQ(order.calls, (std::vector<std::string>{"listener 2048", "handler 2048"}));
}

// Disconnecting or connecting from inside one of the handle's own callbacks
// would wait for the thread the callback runs on: it is refused at once.
TEST_F(OtherKindHandle, ConnectOrDisconnectFromItsOwnCallbacksIsRefused) {
    struct Seen {
        ts_base_t* handle = nullptr;
        std::atomic<int> fromEvent{-1};
        std::atomic<int> fromState{-1};
        std::atomic<int> connectFromEvent{-1};
    } seen;
    seen.handle = &handle_;
    ASSERT_EQ(halyx_AddEventHandler(
                  &handle_,
                  [](halyx_event* e, void* user) {
                      auto* s = static_cast<Seen*>(user);
                      if (e->type != 2048) return;
                      s->fromEvent = halyx_Disconnect(s->handle);
                      s->connectFromEvent = halyx_Connect(s->handle, "/nonexistent/port");
                  },
                  &seen),
              HALYX_OK);
    halyx_SetConnectionStateCallback(
        &handle_, [](bool, void* user) {
            auto* s = static_cast<Seen*>(user);
            s->fromState = halyx_Disconnect(s->handle);
        },
        &seen);
    device_.SendEvent(8);  // Connected: the connection-state callback
    device_.SendEvent(2048);
    ASSERT_TRUE(WaitUntil([&] { return seen.fromEvent.load() != -1 && seen.fromState.load() != -1; }));
    EXPECT_EQ(seen.fromEvent.load(), HALYX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(seen.connectFromEvent.load(), HALYX_ERR_NOT_SUPPORTED);
    EXPECT_EQ(seen.fromState.load(), HALYX_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(halyx_IsConnected(&handle_));
    // From outside the callbacks it works as ever.
    EXPECT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    EXPECT_FALSE(halyx_IsConnected(&handle_));
}

}  // namespace
}  // namespace halyx::test
