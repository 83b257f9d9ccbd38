// Shared pieces of the public C interface tests: a device handle of either
// kind connected to the pseudo-terminal peer, and waiting for events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "c_api/peer_process.h"
#include "halyx/halyx.h"
#include "support/hex.h"

namespace halyx::test {

enum class Kind { Tessaron, TessaronAnimate };

inline const char* KindName(Kind kind) { return kind == Kind::Tessaron ? "Tessaron" : "TessaronAnimate"; }

inline halyx_error CreateDevice(Kind kind, ts_base_t* handle) {
    return kind == Kind::Tessaron ? halyx_CreateTessaron(handle) : halyx_CreateTessaronAnimate(handle);
}

inline void DestroyDevice(Kind kind, ts_base_t* handle) {
    if (kind == Kind::Tessaron) {
        halyx_DestroyTessaron(handle);
    } else {
        halyx_DestroyTessaronAnimate(handle);
    }
}

// Counts events delivered to a C handler, so a test can wait until the
// library has recorded (queued) what the peer sent.
class EventWaiter {
public:
    void Attach(ts_base_t* handle) { ASSERT_EQ(halyx_AddEventHandler(handle, &EventWaiter::OnEvent, this), 0); }

    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return types_.size() >= count; });
    }

    std::vector<int32_t> Types() {
        std::lock_guard lock(mutex_);
        return types_;
    }

private:
    static void OnEvent(halyx_event* event, void* user) {
        auto* self = static_cast<EventWaiter*>(user);
        std::lock_guard lock(self->mutex_);
        self->types_.push_back(event->type);
        self->cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int32_t> types_;
};

// A handle of one kind connected to a fresh peer.
class ConnectedDevice : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        peer_ = std::make_unique<PeerProcess>();
        ASSERT_EQ(CreateDevice(GetParam(), &handle_), 0);
        ASSERT_EQ(halyx_Connect(&handle_, peer_->Port()), 0);
        ASSERT_TRUE(halyx_IsConnected(&handle_));
    }

    void TearDown() override {
        DestroyDevice(GetParam(), &handle_);
        peer_.reset();
    }

    // Sends an event from the peer and waits until the library recorded it.
    void SendEvent(const std::string& typeDataExtra, EventWaiter& waiter, std::size_t total) {
        ASSERT_TRUE(peer_->Command("event " + typeDataExtra));
        ASSERT_TRUE(waiter.WaitFor(total)) << "event not delivered: " << typeDataExtra;
    }

    std::unique_ptr<PeerProcess> peer_;
    ts_base_t handle_{};
};

inline std::string ParamName(const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); }

}  // namespace halyx::test
