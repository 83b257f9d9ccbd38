#include "core/base_halyx_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "support/fake_device.h"
#include "support/pty.h"
#include "serial/serial_io.h"
#include "transport/transmission_pool.h"

namespace halyx::internal {
namespace {

using test::Bytes;
using test::FakeDevice;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // generous: only detects hangs

// Captures the logger's standard output.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!taken_) Take();
    }
    std::string Take() {
        std::fflush(stdout);
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// A manually advanced liveness clock.
struct ManualClock {
    std::atomic<int64_t> now{1'000'000};
    BaseHalyxDevice::Clock Fn() {
        return [this] { return now.load(); };
    }
};

class TestDevice final : public BaseHalyxDevice {
public:
    explicit TestDevice(Clock clock = {}) : BaseHalyxDevice(std::move(clock)) {}
    ~TestDevice() override { Disconnect(); }

    const BaseLEDDevice* GetDeviceObject() const override { return nullptr; }
    BaseLEDDevice* GetDeviceObject() override { return nullptr; }

    using BaseHalyxDevice::GetLatestHandshake;
    using BaseHalyxDevice::SetHandshakeTimeoutMs;

    // Runs on the delivering thread for each event; set before Connect.
    std::function<void(const Eventing::Event&)> hook;

    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return seen_ >= count; });
    }
    std::size_t EventsSeen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

protected:
    void OnEvent(const Eventing::Event& event) override {
        if (hook) hook(event);
        {
            std::lock_guard lock(mutex_);
            ++seen_;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t seen_ = 0;
};

std::array<uint8_t, 18> Data(uint8_t b0, uint8_t b1 = 0) {
    std::array<uint8_t, 18> d{};
    d[0] = b0;
    d[1] = b1;
    return d;
}

std::string RandomText(std::size_t n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string s(n, ' ');
    for (char& c : s) c = static_cast<char>(letter(rng));
    return s;
}

TEST(DeviceSession, HandshakeAcceptsAnyMajorFourFirmware) {
    struct Version {
        uint8_t major, minor, patch;
    };
    for (const Version v : {Version{4, 0, 0}, Version{4, 7, 3}, Version{4, 255, 255}}) {
        FakeDevice fake;
        fake.SetVersion(v.major, v.minor, v.patch);
        fake.SetStatus(2);
        fake.SetDeviceId("unit-42");
        TestDevice device;
        EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Unknown);
        EXPECT_FALSE(device.IsConnected());

        ASSERT_TRUE(device.Connect(fake.CreateHostLink())) << int(v.minor) << "." << int(v.patch);
        EXPECT_TRUE(device.IsConnected());
        EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Error);
        const auto info = device.GetLatestHandshake();
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->deviceId, "unit-42");
        EXPECT_EQ(info->versionMinor, v.minor);
        EXPECT_EQ(info->versionPatch, v.patch);

        // One handshake request with parameter 2.
        const auto received = fake.Received();
        ASSERT_EQ(received.size(), 1u);
        ASSERT_EQ(received[0].payload.size(), 6u);
        EXPECT_EQ(received[0].payload[0], 0);
        EXPECT_EQ(received[0].payload[5], 2);
    }
}

TEST(DeviceSession, HandshakeRefusesOtherMajorVersions) {
    for (uint8_t major : {3, 5}) {
        FakeDevice fake;
        fake.SetVersion(major, 1, 1);
        TestDevice device;
        LogCapture capture;
        EXPECT_FALSE(device.Connect(fake.CreateHostLink()));
        const std::string log = capture.Take();
        EXPECT_NE(log.find("Device version mismatch! Device version: " + std::to_string(major) +
                           ", Driver version: 4"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Received unsuccessful handshake"), std::string::npos);
        EXPECT_FALSE(device.IsConnected());
        EXPECT_EQ(device.GetLatestHandshake(), nullptr);
        EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Unknown);
        EXPECT_EQ(fake.LiveLinks(), 0);  // the transport was released
    }
}

TEST(DeviceSession, HandshakeTimesOutWhenTheDeviceIsSilent) {
    FakeDevice fake;
    fake.SetAnswerHandshake(false);
    TestDevice device;
    device.SetHandshakeTimeoutMs(100);
    LogCapture capture;
    EXPECT_FALSE(device.Connect(fake.CreateHostLink()));
    const std::string log = capture.Take();
    EXPECT_NE(log.find("Handshake not received!"), std::string::npos) << log;
    EXPECT_NE(log.find("Request timed out!"), std::string::npos) << log;
    EXPECT_EQ(fake.LiveLinks(), 0);
    EXPECT_FALSE(device.IsConnected());
}

TEST(DeviceSession, NullTransportIsRefused) {
    TestDevice device;
    LogCapture capture;
    EXPECT_FALSE(device.Connect(nullptr));
}

TEST(DeviceSession, LivenessWindowAfterHandshakeAndHeartBeats) {
    ManualClock clock;
    FakeDevice fake;
    fake.SetStatus(0);
    TestDevice device(clock.Fn());
    const int64_t t0 = clock.now;
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Booting);

    clock.now = t0 + 5000;
    EXPECT_TRUE(device.IsConnected());
    clock.now = t0 + 5001;
    EXPECT_FALSE(device.IsConnected());

    // A heartbeat recorded now keeps the link alive for another window.
    const int64_t t1 = t0 + 5001;
    fake.SendHeartBeat(1);
    ASSERT_TRUE(device.WaitForEvents(1));
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Active);
    clock.now = t1 + 5000;
    EXPECT_TRUE(device.IsConnected());
    clock.now = t1 + 5001;
    EXPECT_FALSE(device.IsConnected());

    // Other events do not count as signs of life.
    fake.SendEvent(2);
    ASSERT_TRUE(device.WaitForEvents(2));
    EXPECT_FALSE(device.IsConnected());
}

TEST(DeviceSession, DisconnectForgetsTheLinkButKeepsQueuedEvents) {
    ManualClock clock;
    FakeDevice fake;
    TestDevice device(clock.Fn());
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    fake.SendHeartBeat(1);
    fake.SendEvent(8, Data(4));
    fake.SendEvent(16, Data(4));
    ASSERT_TRUE(device.WaitForEvents(3));
    ASSERT_NE(device.GetLatestEvent(), nullptr);

    device.Disconnect();
    EXPECT_FALSE(device.IsConnected());  // at once, clock unchanged
    EXPECT_EQ(device.GetLatestEvent(), nullptr);
    EXPECT_EQ(device.GetCurrentStatus(), Eventing::Status::Unknown);
    EXPECT_EQ(device.GetLatestHandshake(), nullptr);
    EXPECT_EQ(fake.LiveLinks(), 0);
    const auto events = device.DrainEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, 16u);
}

TEST(DeviceSession, QueueKeepsTheNewest128Events) {
    FakeDevice fake;
    TestDevice device;
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    for (int i = 0; i < 129; ++i) {
        fake.SendEvent(256, Data(static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)),
                       i == 128 ? "last one" : "");
    }
    ASSERT_TRUE(device.WaitForEvents(129));

    const auto latest = device.GetLatestEvent();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->data[0], 128);
    ASSERT_NE(latest->Extra(), nullptr);
    EXPECT_EQ(latest->Extra()->Text(), "last one");

    const auto events = device.DrainEvents();
    ASSERT_EQ(events.size(), 128u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].data[0] | (events[i].data[1] << 8), static_cast<int>(i + 1)) << i;
    }
    EXPECT_EQ(events.back().Extra(), latest->Extra());  // shared, not copied
    EXPECT_TRUE(device.DrainEvents().empty());

    // A bounded drain takes the oldest and leaves the rest queued.
    for (uint8_t i = 0; i < 5; ++i) fake.SendEvent(256, Data(i));
    ASSERT_TRUE(device.WaitForEvents(129 + 5));
    const auto firstTwo = device.DrainEvents(2);
    ASSERT_EQ(firstTwo.size(), 2u);
    EXPECT_EQ(firstTwo[0].data[0], 0);
    EXPECT_EQ(firstTwo[1].data[0], 1);
    const auto rest = device.DrainEvents(10);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].data[0], 2);
    // The latest event is not consumed by draining.
    EXPECT_EQ(device.GetLatestEvent()->data[0], 4);
}

TEST(DeviceSession, ConfigurationTextOverManyPacketsPlainAndCompressed) {
    struct Case {
        const char* name;
        std::string text;
        bool compressed;
    };
    const Case cases[] = {
        {"plain", RandomText(3000), false},
        {"compressed", "{\"pad\":\"" + std::string(2980, ' ') + "\",\"x\":1}", true},
    };
    for (const auto& c : cases) {
        FakeDevice fake;
        fake.SetConfigText(c.text, c.compressed);
        TestDevice device;
        ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
        std::string out = "stale";
        ASSERT_TRUE(device.RequestConfig(out, 5000)) << c.name;
        EXPECT_EQ(out.size(), c.text.size()) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
        EXPECT_EQ(fake.RequestCount(13), 1u);
    }
}

TEST(DeviceSession, RequestConfigFailuresLeaveTheTextEmpty) {
    {
        TestDevice device;  // never connected
        std::string out = "stale";
        EXPECT_FALSE(device.RequestConfig(out, 100));
        EXPECT_TRUE(out.empty());
    }
    {
        FakeDevice fake;
        fake.SetConfigText("{}");
        fake.SetConfigResponseType(12);
        TestDevice device;
        ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
        std::string out = "stale";
        EXPECT_FALSE(device.RequestConfig(out, 5000));
        EXPECT_TRUE(out.empty());
    }
    {
        FakeDevice fake;
        fake.SetResponder([](FakeDevice&, uint8_t type, uint32_t) { return type == 13; });  // silent
        TestDevice device;
        ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
        std::string out = "stale";
        LogCapture capture;
        EXPECT_FALSE(device.RequestConfig(out, 50));
        EXPECT_TRUE(out.empty());
    }
}

TEST(DeviceSession, ConfigurationUploadIsAConfigurationFile) {
    FakeDevice fake;
    TestDevice device;
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    const std::string text = "{\"channels\":{}}";
    device.SendConfiguration(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(fake.WaitForReceived(2, kWait));
    const auto file = fake.Received()[1];
    EXPECT_EQ(file.type, 4);
    EXPECT_EQ(file.payload, EncodeFile(File::FileKind::Configuration, {},
                                       reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size())));
}

TEST(DeviceSession, RestartClampsTheDelay) {
    FakeDevice fake;
    TestDevice device;
    device.Restart(1000);  // no listener yet: nothing, no crash
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    device.Restart(70000);
    device.Restart(300);
    ASSERT_TRUE(fake.WaitForReceived(3, kWait));
    const auto received = fake.Received();
    EXPECT_EQ(received[1].type, 3);
    EXPECT_EQ(received[1].payload, (Bytes{0, 2, 0xFF, 0xFF}));
    EXPECT_EQ(received[2].payload, (Bytes{0, 2, 0x2C, 0x01}));
}

TEST(DeviceSession, ModuleDataByNameAndByHashTakeTheSamePayloads) {
    const uint16_t temp = NameId("temp");
    const uint16_t hum = NameId("hum");
    FakeDevice fake;
    TestDevice device;
    std::vector<Bytes> out;
    EXPECT_FALSE(device.GetModuleDataByName("temp", out));  // before Connect
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));

    const Bytes payload = test::ModuleDataPayload(temp, {1, 2}, {{temp, {3}}, {hum, {4, 5}}});
    fake.SendModuleData(payload);
    fake.SendEvent(2);  // barrier: same stream, so the data is queued first
    ASSERT_TRUE(device.WaitForEvents(1));
    ASSERT_TRUE(device.GetModuleDataByName("temp", out));
    EXPECT_EQ(out, (std::vector<Bytes>{{1, 2}, {3}}));
    EXPECT_FALSE(device.GetModuleDataByName("temp", out));

    fake.SendModuleData(payload);
    fake.SendEvent(2);
    ASSERT_TRUE(device.WaitForEvents(2));
    std::vector<Bytes> byHash;
    ASSERT_TRUE(device.GetModuleDataByHash(temp, byHash));
    EXPECT_EQ(byHash, (std::vector<Bytes>{{1, 2}, {3}}));
    ASSERT_TRUE(device.GetModuleDataByName("hum", out));
    EXPECT_EQ(out, (std::vector<Bytes>{{4, 5}, {4, 5}}));
}

TEST(DeviceSession, MalformedModuleDataIsNotQueued) {
    const uint16_t temp = NameId("temp");
    FakeDevice fake;
    TestDevice device;
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    // First record claims 40 bytes but only a well-formed-looking record follows.
    Bytes bad{0, static_cast<uint8_t>(temp), static_cast<uint8_t>(temp >> 8), 40, 0};
    const Bytes tail = {static_cast<uint8_t>(temp), static_cast<uint8_t>(temp >> 8), 1, 0, 9};
    bad.insert(bad.end(), tail.begin(), tail.end());
    LogCapture capture;
    fake.SendModuleData(bad);
    fake.SendEvent(2);
    ASSERT_TRUE(device.WaitForEvents(1));
    std::vector<Bytes> out;
    EXPECT_FALSE(device.GetModuleDataByHash(temp, out));
}

TEST(DeviceSession, SecondConnectReplacesTheTransportAndKeepsTheListener) {
    FakeDevice fake;
    TestDevice device;
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    fake.SendModuleData(test::ModuleDataPayload(7, {0x77}));
    fake.SendEvent(2);
    ASSERT_TRUE(device.WaitForEvents(1));
    ASSERT_EQ(fake.LiveLinks(), 1);

    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    EXPECT_EQ(fake.LiveLinks(), 1);  // the first link is gone
    EXPECT_EQ(fake.RequestCount(0), 2u);
    std::vector<Bytes> out;
    ASSERT_TRUE(device.GetModuleDataByHash(7, out));  // queued before the second Connect
    EXPECT_EQ(out, (std::vector<Bytes>{{0x77}}));

    fake.SendEvent(2);  // and the new link delivers
    ASSERT_TRUE(device.WaitForEvents(2));
}

TEST(DeviceSession, RequestFromTheDeliveringThreadEndsByTimeOut) {
    FakeDevice fake;
    fake.SetConfigText("{}");
    TestDevice device;
    std::atomic<int> result{-1};
    device.hook = [&](const Eventing::Event& event) {
        if (event.type != 2) return;
        std::string out;
        result = device.RequestConfig(out, 100) ? 1 : 0;
    };
    ASSERT_TRUE(device.Connect(fake.CreateHostLink()));
    LogCapture capture;
    fake.SendEvent(2);
    fake.SendEvent(8);
    ASSERT_TRUE(device.WaitForEvents(2));
    EXPECT_EQ(result.load(), 0);  // its own answer could not be read meanwhile
    // Once the reader is free again, requests work.
    std::string out;
    EXPECT_TRUE(device.RequestConfig(out, 5000));
    EXPECT_EQ(out, "{}");
}

// One thread floods events and module data from the device while others
// send commands, read events and status, and reconnect. Run under the
// thread sanitizer, this checks the publication of the latest event, the
// status and the handshake time, and that a reconnect never lets the reader
// feed a framer that is being replaced.
TEST(DeviceSession, ConcurrentTrafficAndReconnects) {
    auto fake = std::make_unique<FakeDevice>();
    fake->SetConfigText("{}");
    auto device = std::make_unique<TestDevice>();
    ASSERT_TRUE(device->Connect(fake->CreateHostLink()));

    std::atomic<bool> stop{false};
    std::atomic<int> connects{0}, connectFailures{0};
    const uint16_t temp = NameId("temp");

    std::atomic<bool> reconnectsDone{false};
    std::atomic<std::size_t> eventsSent{0};
    std::thread flood([&] {
        // At least 400 rounds, and on until the reconnects are over.
        for (int i = 0; i < 400 || !reconnectsDone; ++i) {
            fake->SendEvent(256, Data(static_cast<uint8_t>(i)), i % 3 == 0 ? "extra text" : "");
            ++eventsSent;
            if (i % 4 == 0) {
                fake->SendHeartBeat(1);
                ++eventsSent;
            }
            fake->SendModuleData(test::ModuleDataPayload(temp, {static_cast<uint8_t>(i)}, {{temp, {1, 2, 3}}}));
        }
    });
    std::thread sender([&] {
        const uint8_t payload[5] = {1, 2, 3, 4, 5};
        while (!stop) {
            device->SendCommand(Command::CommandHeader(1, 2), payload, sizeof payload);
            device->Restart(10);
            std::this_thread::yield();
        }
    });
    std::size_t seenTotal = 0;
    std::thread reader([&] {
        std::size_t seen = 0;
        while (!stop) {
            seen += device->DrainEvents().size();
            if (auto latest = device->GetLatestEvent()) {
                if (latest->Extra() != nullptr) {
                    EXPECT_EQ(latest->Extra()->Text(), "extra text");
                }
            }
            (void)device->GetCurrentStatus();
            (void)device->IsConnected();
            std::vector<Bytes> out;
            (void)device->GetModuleDataByName("temp", out);
            std::this_thread::yield();
        }
        seenTotal = seen;
    });
    std::thread connector([&] {
        LogCapture quiet;
        for (int i = 0; i < 15; ++i) {
            device->Disconnect();
            EXPECT_FALSE(device->IsConnected());
            if (device->Connect(fake->CreateHostLink())) {
                ++connects;
            } else {
                ++connectFailures;
            }
        }
        reconnectsDone = true;
    });

    connector.join();
    flood.join();
    // Let the last link deliver what is still on its way, then stop.
    fake->SendEvent(4);
    const std::size_t total = eventsSent + 1;
    for (int i = 0; i < 500 && device->EventsSeen() < total; ++i) std::this_thread::sleep_for(1ms);
    stop = true;
    sender.join();
    reader.join();
    // Events are lost only while a link is being replaced, and never duplicated.
    EXPECT_LE(seenTotal + device->DrainEvents().size(), total);
    EXPECT_GT(device->EventsSeen(), 0u);

    EXPECT_EQ(connects.load(), 15);
    EXPECT_EQ(connectFailures.load(), 0);
    EXPECT_EQ(fake->LiveLinks(), 1);
    // The session still works end to end.
    std::string out;
    EXPECT_TRUE(device->RequestConfig(out, 5000));
    EXPECT_EQ(out, "{}");
    device->Disconnect();
    EXPECT_EQ(device->FreeBufferCount(), TransmissionPool::kSlotCount);

    device.reset();
    EXPECT_EQ(fake->LiveLinks(), 0);
    fake.reset();
    EXPECT_EQ(TransmissionPool::Instance().FreeSlotCount(), TransmissionPool::kSlotCount);
}

TEST(DeviceSession, OverAPseudoTerminal) {
    test::PtyPair pty;
    FakeDevice fake;
    const std::string config = RandomText(3000);
    fake.SetConfigText(config);
    fake.AttachPty(pty.master());

    halyx_serial_config settings{pty.slavePath().c_str(), 0, 0, 0};
    halyx_serial_io io{};
    ASSERT_EQ(halyx_serial_open(&settings, &io), HALYX_OK);
    TestDevice device;
    ASSERT_TRUE(device.Connect(new VTableSerialIO(io)));
    EXPECT_TRUE(device.IsConnected());

    fake.SendEvent(32, Data(3, 'x'), "over the line");
    ASSERT_TRUE(device.WaitForEvents(1));
    const auto latest = device.GetLatestEvent();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->type, 32u);
    ASSERT_NE(latest->Extra(), nullptr);
    EXPECT_EQ(latest->Extra()->Text(), "over the line");

    std::string out;
    ASSERT_TRUE(device.RequestConfig(out, 5000));
    EXPECT_EQ(out, config);

    device.Disconnect();
    EXPECT_FALSE(device.IsConnected());
    fake.DetachPty();
}

}  // namespace
}  // namespace halyx::internal
