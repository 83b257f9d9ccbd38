// A C device handle connected over a pseudo-terminal to an in-process fake
// device, for end-to-end tests of the C functions.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halyx/halyx.h"
#include "support/fake_device.h"
#include "support/pty.h"

namespace halyx::test {

enum class DeviceKind { Tessaron, TessaronAnimate };

inline std::string DeviceKindName(const ::testing::TestParamInfo<DeviceKind>& info) {
    return info.param == DeviceKind::Tessaron ? "Tessaron" : "TessaronAnimate";
}

inline constexpr uint8_t kCommandTransmission = 3;
inline constexpr uint8_t kFileTransmission = 4;

// Counts events delivered to C handlers. Transmissions are handled in
// arrival order, so once an event sent after some module data has been
// delivered, that data is queued too.
class EventCounter {
public:
    void Attach(ts_base_t* handle) { ASSERT_EQ(halyx_AddEventHandler(handle, &EventCounter::OnEvent, this), 0); }

    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }

    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    static void OnEvent(halyx_event*, void* user) {
        auto* self = static_cast<EventCounter*>(user);
        std::lock_guard lock(self->mutex_);
        ++self->count_;
        self->cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
};

class PtyDeviceTest : public ::testing::TestWithParam<DeviceKind> {
protected:
    void SetUp() override {
        fake_.AttachPty(pty_.master());
        const halyx_error created = GetParam() == DeviceKind::Tessaron ? halyx_CreateTessaron(&handle_)
                                                                      : halyx_CreateTessaronAnimate(&handle_);
        ASSERT_EQ(created, HALYX_OK);
        events_.Attach(&handle_);
        ASSERT_NO_FATAL_FAILURE(Connect());
    }

    void TearDown() override {
        if (GetParam() == DeviceKind::Tessaron) {
            halyx_DestroyTessaron(&handle_);
        } else {
            halyx_DestroyTessaronAnimate(&handle_);
        }
        fake_.DetachPty();
    }

    void Connect() {
        ASSERT_EQ(halyx_ConnectWithBaud(&handle_, pty_.slavePath().c_str(), 115200), HALYX_OK);
        ASSERT_TRUE(halyx_IsConnected(&handle_));
    }

    // Sends a module data transmission followed by an event and waits until
    // the event has been delivered, so the data is queued on return.
    void SendModuleDataAndWait(const Bytes& payload) {
        const std::size_t before = events_.Count();
        fake_.SendModuleData(payload);
        fake_.SendEvent(256);  // Custom
        ASSERT_TRUE(events_.WaitFor(before + 1)) << "module data not delivered";
    }

    // Payloads of the Command transmissions received so far, waiting until
    // at least `count` have arrived.
    std::vector<Bytes> Commands(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            std::vector<Bytes> commands = ReceivedOfType(kCommandTransmission);
            if (commands.size() >= count || std::chrono::steady_clock::now() > deadline) return commands;
            fake_.WaitForReceived(fake_.Received().size() + 1, std::chrono::milliseconds(50));
        }
    }

    std::vector<Bytes> ReceivedOfType(uint8_t type) {
        std::vector<Bytes> out;
        for (const ReceivedTransmission& t : fake_.Received()) {
            if (t.type == type) out.push_back(t.payload);
        }
        return out;
    }

    FakeDevice fake_;  // outlives the handle
    PtyPair pty_;
    ts_base_t handle_{};
    EventCounter events_;
};

}  // namespace halyx::test
