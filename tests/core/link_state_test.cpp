// What the application is told about the link (OnLinkStateChanged) for
// sequences of device events, hang-ups, reconnections and disconnects.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base_halyx_device.h"
#include "support/fake_device.h"

namespace halyx::internal {
namespace {

using test::FakeDevice;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // generous: only detects hangs
// Long enough that a handshake ending within kWait was ended by something
// other than its time-out.
constexpr int32_t kLongHandshakeMs = 60'000;

class WatchedDevice final : public BaseHalyxDevice {
public:
    WatchedDevice() { SetHandshakeTimeoutMs(kLongHandshakeMs); }
    ~WatchedDevice() override { Disconnect(); }

    const BaseLEDDevice* GetDeviceObject() const override { return nullptr; }
    BaseLEDDevice* GetDeviceObject() override { return nullptr; }

    std::vector<bool> Reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    bool WaitForReports(std::size_t n, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return reports_.size() >= n; });
    }
    bool WaitForEvents(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return events_ >= n; });
    }

protected:
    void OnEvent(const Eventing::Event&) override {
        {
            std::lock_guard lock(mutex_);
            ++events_;
        }
        cv_.notify_all();
    }
    void OnLinkStateChanged(bool up) override {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back(up);
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<bool> reports_;
    std::size_t events_ = 0;
};

// How the device answers a handshake. Like a real one, it announces itself
// with a Connected event (except in AnswerOnly and Silent), also when its
// answer makes the handshake fail (Refuse: firmware of another major
// version).
enum class Handshakes { Announce, AnswerOnly, Refuse, Silent };

enum class Op {
    Connect,          // explicit Connect (expected to succeed), with reopening
    Disconnect,       // the application's disconnect
    AutoReconnect,    // switch automatic reconnection on
    Connected,        // the device sends a Connected event
    Disconnected,     // the device sends a Disconnected event
    HangUp,           // the newest link hangs up
    Announce,         // from now the device answers handshakes this way...
    AnswerOnly,
    Refuse,
    Silent,
    AwaitReports,     // wait for `n` reports in all
    AwaitEvents,      // wait until the session has recorded `n` events
    AwaitHandshakes,  // wait until the device has seen `n` handshakes
    AwaitReleased,    // wait until no link is held
};

struct Step {
    Op op;
    std::size_t n = 0;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> heard;
};

class Harness {
public:
    Harness() {
        fake_.SetResponder([this](FakeDevice& fake, uint8_t type, uint32_t id) {
            if (type != 0) return false;
            const Handshakes mode = Mode();
            if (mode == Handshakes::Silent) return true;
            Response::ResponseHandshakeInfo info{};
            info.status = 1;
            std::memcpy(info.deviceId, "link-state", 10);
            info.versionMajor = mode == Handshakes::Refuse ? 5 : BaseHalyxDevice::kDriverVersion;
            const auto* raw = reinterpret_cast<const uint8_t*>(&info);
            const auto connected = static_cast<uint32_t>(Eventing::EventType::Connected);
            // A refusing device's announcement goes first, so that it surely
            // arrives while the attempt is still in flight.
            if (mode == Handshakes::Refuse) fake.SendEvent(connected);
            fake.SendResponse(type, id, test::Bytes(raw, raw + sizeof info));
            if (mode == Handshakes::Announce) fake.SendEvent(connected);
            return true;
        });
    }

    void Run(const Step& step) {
        switch (step.op) {
            case Op::Connect:
                ASSERT_TRUE(device_.Connect(fake_.CreateHostLink(), [this] { return fake_.CreateHostLink(); }));
                break;
            case Op::Disconnect: device_.DisconnectAndReport(); break;
            case Op::AutoReconnect: device_.SetAutoReconnect(true); break;
            case Op::Connected: fake_.SendEvent(static_cast<uint32_t>(Eventing::EventType::Connected)); break;
            case Op::Disconnected: fake_.SendEvent(static_cast<uint32_t>(Eventing::EventType::Disconnected)); break;
            case Op::HangUp: fake_.HangUpHostLink(); break;
            case Op::Announce: SetMode(Handshakes::Announce); break;
            case Op::AnswerOnly: SetMode(Handshakes::AnswerOnly); break;
            case Op::Refuse: SetMode(Handshakes::Refuse); break;
            case Op::Silent: SetMode(Handshakes::Silent); break;
            case Op::AwaitReports: ASSERT_TRUE(device_.WaitForReports(step.n)) << Heard(); break;
            case Op::AwaitEvents: ASSERT_TRUE(device_.WaitForEvents(step.n)); break;
            case Op::AwaitHandshakes: ASSERT_TRUE(Until([&] { return fake_.RequestCount(0) >= step.n; })); break;
            case Op::AwaitReleased: ASSERT_TRUE(Until([&] { return fake_.LiveLinks() == 0; })); break;
        }
    }

    // Every report due, and then nothing more for a moment.
    std::vector<bool> Settled(std::size_t expected) {
        device_.WaitForReports(expected);
        std::this_thread::sleep_for(100ms);
        return device_.Reports();
    }

    std::string Heard() {
        std::string text;
        for (bool up : device_.Reports()) text += up ? "up " : "down ";
        return text;
    }

private:
    Handshakes Mode() {
        std::lock_guard lock(modeMutex_);
        return mode_;
    }
    void SetMode(Handshakes mode) {
        std::lock_guard lock(modeMutex_);
        mode_ = mode;
    }
    static bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    FakeDevice fake_;  // outlives the device, which holds its links
    WatchedDevice device_;
    std::mutex modeMutex_;
    Handshakes mode_ = Handshakes::Announce;
};

TEST(LinkState, EachChangeIsHeardOnceAndInOrder) {
    const std::vector<Case> cases = {
        {"hang-up", {{Op::Connect}, {Op::AwaitReports, 1}, {Op::HangUp}}, {true, false}},
        {"device Disconnected event, then the hang-up it led to",
         {{Op::Connect}, {Op::AwaitReports, 1}, {Op::Disconnected}, {Op::HangUp}, {Op::AwaitReleased}},
         {true, false}},
        {"reconnection answered but failed, then one that succeeds",
         {{Op::AutoReconnect},
          {Op::Connect},
          {Op::AwaitReports, 1},
          {Op::Refuse},
          {Op::HangUp},
          {Op::AwaitHandshakes, 3},
          {Op::AwaitEvents, 3},
          {Op::Announce}},
         {true, false, true}},
        {"explicit disconnect, each one told",
         {{Op::Connect}, {Op::AwaitReports, 1}, {Op::Disconnect}, {Op::Disconnect}},
         {true, false, false}},
        {"device echo of the reconnection the library reported",
         {{Op::AutoReconnect}, {Op::Connect}, {Op::AwaitReports, 1}, {Op::HangUp}, {Op::AwaitEvents, 2}},
         {true, false, true}},
        {"device echo of a hang-up it announced",
         {{Op::AutoReconnect}, {Op::Connect}, {Op::AwaitReports, 1}, {Op::Disconnected}, {Op::HangUp},
          {Op::AwaitEvents, 3}},
         {true, false, true}},
        {"loss right after connect, before any Connected event",
         {{Op::AnswerOnly}, {Op::Connect}, {Op::Disconnect}, {Op::Connect}, {Op::HangUp}},
         {false, false}},
        {"hang-up during a reconnection handshake ends it at once",
         {{Op::AutoReconnect},
          {Op::Connect},
          {Op::AwaitReports, 1},
          {Op::Silent},
          {Op::HangUp},
          {Op::AwaitReports, 2},
          {Op::AwaitHandshakes, 2},
          {Op::Announce},
          {Op::HangUp}},
         {true, false, true}},
        {"two Connected events on one attachment",
         {{Op::Connect}, {Op::Connected}, {Op::AwaitEvents, 2}},
         {true}},
        {"device restart without a hang-up",
         {{Op::Connect}, {Op::Disconnected}, {Op::Connected}, {Op::AwaitEvents, 3}},
         {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        for (const Step& step : c.steps) {
            harness.Run(step);
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(harness.Settled(c.heard.size()), c.heard) << harness.Heard();
    }
}

}  // namespace
}  // namespace halyx::internal
