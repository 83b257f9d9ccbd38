// Device cores against an in-memory device: the exact bytes of every command
// kind, direct buffers, restart, module data and the event drain thread.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/tessaron_core.h"
#include "halyx/name_id.hpp"
#include "support/fake_device.h"

namespace halyx::internal {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kCommandTransmission = 3;

Bytes Id(std::string_view name) {
    const auto id = NameIdBytes(name);
    return {id[0], id[1]};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <class Core>
class DeviceCoreTest : public ::testing::Test {
public:
    // The device outlives the core, which holds one of its links.
    test::FakeDevice device;
    Core core;

    void Connect() {
        ASSERT_TRUE(core.Connect(device.CreateHostLink()));
        device.ClearReceived();
    }

    // Payloads of the Command transmissions that arrived, in order.
    std::vector<Bytes> Commands() {
        std::vector<Bytes> out;
        for (const auto& t : device.Received()) {
            if (t.type == kCommandTransmission) out.push_back(t.payload);
        }
        return out;
    }

    // Sends a marker event and waits until the core has recorded it. The
    // link delivers in order, so everything the device sent before has been
    // handled too.
    void Sync() {
        static uint8_t marker = 0;
        std::array<uint8_t, 18> data{};
        data[0] = ++marker;
        device.SendEvent(static_cast<uint32_t>(Eventing::EventType::Custom), data);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto latest = core.GetLatestEvent();
            if (latest && latest->Is(Eventing::EventType::Custom) && latest->data[0] == marker) {
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        FAIL() << "the core never recorded the marker event";
    }
};

using CoreKinds = ::testing::Types<TessaronCore, TessaronAnimateCore>;
TYPED_TEST_SUITE(DeviceCoreTest, CoreKinds);

TEST(DeviceCoreKinds, AreDistinctDynamicTypes) {
    TessaronCore plain;
    TessaronAnimateCore animate;
    BaseTessaronCore* a = &plain;
    BaseTessaronCore* b = &animate;
    EXPECT_NE(dynamic_cast<TessaronCore*>(a), nullptr);
    EXPECT_EQ(dynamic_cast<TessaronAnimateCore*>(a), nullptr);
    EXPECT_NE(dynamic_cast<TessaronAnimateCore*>(b), nullptr);
    EXPECT_EQ(dynamic_cast<TessaronCore*>(b), nullptr);
    // Both abilities lead back to the same object.
    EXPECT_EQ(plain.GetDevice(), static_cast<BaseHalyxDevice*>(&plain));
    EXPECT_EQ(plain.GetDeviceObject(), static_cast<BaseLEDDevice*>(&plain));
}

// Each commander call leaves as header (1, kind) and the kind's payload size
// of record bytes. The zone "abc" travels as 72 7F (MD5("abc") ends 7F 72).
TYPED_TEST(DeviceCoreTest, EveryCommandKindLeavesWithItsTablePayload) {
    this->Connect();
    LEDCommander& led = this->core.GetLEDCommander();
    MatrixCommander& matrix = this->core.GetMatrixCommander();
    const Bytes abc{0x72, 0x7F};
    const Bytes text24(24, 'T');

    struct Case {
        const char* label;
        std::function<void()> call;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"SetAnimation", [&] { led.SetAnimation("abc", led::Animation::Fire, {1, 2, 3}, 70000, true, true); },
         Cat({{0x01, 0x00}, abc, Id("Fire"), {0x70, 0x11, 1, 2, 3, 0x03}})},
        {"SetGroupAnimation", [&] { led.SetGroupAnimation("abc", led::Animation::Fill, {4, 5, 6}, 1, false, true); },
         Cat({{0x01, 0x01}, abc, Id("Fill"), {0x01, 0x00, 4, 5, 6, 0x02}})},
        {"SetColor", [&] { led.SetColor("abc", {255, 0, 16}); },
         {0x01, 0x02, 0x72, 0x7F, 0xFF, 0x00, 0x10}},
        {"SetGroupColor", [&] { led.SetGroupColor("abc", {0, 1, 2}); },
         {0x01, 0x03, 0x72, 0x7F, 0x00, 0x01, 0x02}},
        {"SetAnimationSequence", [&] { led.SetAnimationSequence("abc", "seq"); },
         Cat({{0x01, 0x04}, abc, Id("seq")})},
        {"SetGroupAnimationSequence", [&] { led.SetGroupAnimationSequence("abc", "seq"); },
         Cat({{0x01, 0x05}, abc, Id("seq")})},
        {"SetImageSequence", [&] { matrix.SetImageSequence("abc", "img", {7, 8, 9}, true, false); },
         Cat({{0x01, 0x06}, abc, Id("img"), {7, 8, 9, 0x01}})},
        {"SetGroupImageSequence", [&] { matrix.SetGroupImageSequence("abc", "img", {7, 8, 9}, true, true); },
         Cat({{0x01, 0x07}, abc, Id("img"), {7, 8, 9, 0x03}})},
        {"SetText", [&] { matrix.SetText("abc", "Hi", {1, 1, 1}, 2, 300, true); },
         Cat({{0x01, 0x08}, abc, {1, 1, 1, 1, 2, 'H', 'i'}, Bytes(22, 0), {2, 0x2C, 0x01},
              Bytes(7, 0)})},
        {"SetGroupTextAdvanced",
         [&] {
             matrix.SetGroupTextAdvanced("abc", std::string(text24.begin(), text24.end()), {1, 2, 3}, 4, 5,
                                         false, {6, 7, 8}, 9, 10, 11, -1);
         },
         Cat({{0x01, 0x09}, abc, {0, 1, 2, 3, 4}, text24, {24, 5, 0, 6, 7, 8, 9, 10, 11, 0xFF}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        this->device.ClearReceived();
        c.call();
        ASSERT_TRUE(this->device.WaitForReceived(1, 5s));
        const auto commands = this->Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0], c.expected);
    }
}

TYPED_TEST(DeviceCoreTest, RecordsOutsideTheTableAndMalformedRecords) {
    this->Connect();
    // A kind beyond the table goes out whole, type byte included, at the
    // given size.
    const uint8_t custom[] = {0x2A, 0x10, 0x20, 0x30};
    this->core.SendLEDCommandBytes(custom, sizeof(custom));
    // Kind 10 from a record carries only its 5-byte buffer header.
    uint8_t direct[42] = {0x0A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    this->core.SendLEDCommandBytes(direct, sizeof(direct));
    // Nothing for a null record, a zero size, or a record too short for its
    // kind (kind 0 needs 10 payload bytes).
    this->core.SendLEDCommandBytes(nullptr, 42);
    this->core.SendLEDCommandBytes(direct, 0);
    const uint8_t shortAnimation[] = {0x00, 1, 2, 3, 4};
    this->core.SendLEDCommandBytes(shortAnimation, sizeof(shortAnimation));
    // A marker command proves the refused ones would have arrived by now.
    this->core.GetLEDCommander().SetColor("abc", {0, 0, 0});
    ASSERT_TRUE(this->device.WaitForReceived(3, 5s));

    const auto commands = this->Commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], (Bytes{0x01, 0x2A, 0x2A, 0x10, 0x20, 0x30}));
    EXPECT_EQ(commands[1], (Bytes{0x01, 0x0A, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(commands[2], (Bytes{0x01, 0x02, 0x72, 0x7F, 0, 0, 0}));
}

TYPED_TEST(DeviceCoreTest, DirectBufferLayoutAndLimits) {
    this->Connect();
    Bytes pixels(300);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);

    EXPECT_EQ(this->core.SendDirectBuffer(0xBEEF, pixels.data(), pixels.size(), true), SendResult::Sent);
    EXPECT_EQ(this->core.SendDirectBuffer(0x0102, pixels.data(), 3, false), SendResult::Sent);
    ASSERT_TRUE(this->device.WaitForReceived(2, 5s));
    auto commands = this->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], Cat({{0x01, 0x0A, 0xEF, 0xBE, 0x2C, 0x01, 0x80}, pixels}));
    EXPECT_EQ(commands[1], Cat({{0x01, 0x0A, 0x02, 0x01, 0x03, 0x00, 0x00}, Bytes(pixels.begin(), pixels.begin() + 3)}));

    // The largest buffer that fits one transmission arrives intact; one byte
    // more, or anything outside 1..65535, is refused without sending.
    const uint64_t limit = BaseTessaronCore::kMaxDirectBufferLength;
    EXPECT_EQ(limit, 4077u);
    Bytes big(65536, 0x5A);
    this->device.ClearReceived();
    EXPECT_EQ(this->core.SendDirectBuffer(1, big.data(), limit + 1, false), SendResult::Refused);
    EXPECT_EQ(this->core.SendDirectBuffer(1, big.data(), 65535, false), SendResult::Refused);
    EXPECT_EQ(this->core.SendDirectBuffer(1, big.data(), 65536, false), SendResult::Refused);
    EXPECT_EQ(this->core.SendDirectBuffer(1, big.data(), 0, false), SendResult::Refused);
    EXPECT_EQ(this->core.SendDirectBuffer(1, nullptr, 10, false), SendResult::Refused);
    EXPECT_EQ(this->core.SendDirectBuffer(1, big.data(), limit, true), SendResult::Sent);
    ASSERT_TRUE(this->device.WaitForReceived(1, 5s));
    commands = this->Commands();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(commands[0].size(), 2 + 5 + limit);
    EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 7),
              (Bytes{0x01, 0x0A, 0x01, 0x00, 0xED, 0x0F, 0x80}));
    EXPECT_EQ(Bytes(commands[0].begin() + 7, commands[0].end()), Bytes(limit, 0x5A));
}

TYPED_TEST(DeviceCoreTest, RestartClampsTheDelay) {
    this->Connect();
    this->core.Restart(100);
    this->core.Restart(70000);
    ASSERT_TRUE(this->device.WaitForReceived(2, 5s));
    const auto commands = this->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], (Bytes{0x00, 0x02, 0x64, 0x00}));
    EXPECT_EQ(commands[1], (Bytes{0x00, 0x02, 0xFF, 0xFF}));
}

// ---- module data ----

TYPED_TEST(DeviceCoreTest, ModuleDataBeforeAnyConnectAndArgumentErrors) {
    Bytes out{9, 9};
    this->core.RegisterModule("temp", [](const Bytes&) {});
    EXPECT_EQ(this->core.GetLatestModuleData("temp", out), 4);
    EXPECT_EQ(this->core.GetLatestModuleData("", out), 1);
    EXPECT_EQ(out, (Bytes{9, 9}));
}

TYPED_TEST(DeviceCoreTest, LatestModuleDataWinsAndOlderOnesAreDropped) {
    this->Connect();
    const uint16_t temp = NameId("temp");
    this->device.SendModuleData(test::ModuleDataPayload(temp, {1}));
    this->device.SendModuleData(test::ModuleDataPayload(temp, {2, 2}));
    this->device.SendModuleData(test::ModuleDataPayload(temp, {3, 3, 3}, {{NameId("other"), {7}}}));
    this->Sync();

    Bytes out{0xEE};
    EXPECT_EQ(this->core.GetLatestModuleData("temp", out), 0);
    EXPECT_EQ(out, (Bytes{3, 3, 3}));
    // The older readings went with it; other modules keep theirs.
    EXPECT_EQ(this->core.GetLatestModuleData("temp", out), 4);
    EXPECT_EQ(out, (Bytes{3, 3, 3}));
    EXPECT_EQ(this->core.GetLatestModuleData("other", out), 0);
    EXPECT_EQ(out, (Bytes{7}));
}

TYPED_TEST(DeviceCoreTest, PollModulesHandsLatestDataToTheCurrentCallback) {
    this->Connect();
    std::vector<std::string> calls;
    this->core.RegisterModule("temp", [&](const Bytes&) { calls.push_back("first"); });
    this->core.RegisterModule("temp", [&](const Bytes& d) { calls.push_back("second:" + std::to_string(d.size())); });
    this->core.RegisterModule("idle", [&](const Bytes&) { calls.push_back("idle"); });

    this->device.SendModuleData(test::ModuleDataPayload(NameId("temp"), {1}));
    this->device.SendModuleData(test::ModuleDataPayload(NameId("temp"), {1, 2, 3, 4}));
    this->device.SendModuleData(test::ModuleDataPayload(NameId("unregistered"), {5}));
    this->Sync();

    // Polling is off until enabled: no callback, and the data stays queued.
    this->core.PollModules();
    EXPECT_TRUE(calls.empty());

    this->core.SetModulePollingEnabled(true);
    this->core.PollModules();
    EXPECT_EQ(calls, (std::vector<std::string>{"second:4"}));
    // Nothing new arrived: a second pass calls nothing.
    this->core.PollModules();
    EXPECT_EQ(calls.size(), 1u);

    this->core.SetModulePollingEnabled(false);
    this->device.SendModuleData(test::ModuleDataPayload(NameId("temp"), {8}));
    this->Sync();
    this->core.PollModules();
    EXPECT_EQ(calls.size(), 1u);
}

TEST(ModuleDeviceTest, WithoutADevicePartReportsInvalidHandle) {
    struct Detached : BaseModuleDevice {
        const BaseHalyxDevice* GetDevice() const override { return nullptr; }
        BaseHalyxDevice* GetDevice() override { return nullptr; }
    } detached;
    Bytes out{1};
    EXPECT_EQ(detached.GetLatestModuleData("temp", out), 2);
    EXPECT_EQ(detached.GetLatestModuleData("", out), 1);
    EXPECT_EQ(out, (Bytes{1}));

    bool called = false;
    detached.RegisterModule("temp", [&](const Bytes&) { called = true; });
    detached.SetModulePollingEnabled(true);
    detached.PollModules();
    EXPECT_FALSE(called);

}

// Module table on its own, borrowing the session of a core.
struct BorrowedModules : BaseModuleDevice {
    explicit BorrowedModules(BaseHalyxDevice* d) : device(d) {}
    const BaseHalyxDevice* GetDevice() const override { return device; }
    BaseHalyxDevice* GetDevice() override { return device; }
    BaseHalyxDevice* device;
};

TYPED_TEST(DeviceCoreTest, MovingModuleTableTakesRegistrationsAndFlag) {
    this->Connect();
    BorrowedModules source(&this->core);
    int calls = 0;
    source.RegisterModule("temp", [&](const Bytes&) { ++calls; });
    source.SetModulePollingEnabled(true);

    BorrowedModules target(&this->core);
    static_cast<BaseModuleDevice&>(target) = std::move(static_cast<BaseModuleDevice&>(source));

    this->device.SendModuleData(test::ModuleDataPayload(NameId("temp"), {1}));
    this->Sync();
    source.PollModules();  // its table is empty now
    EXPECT_EQ(calls, 0);
    target.PollModules();  // registration and enabled flag came along
    EXPECT_EQ(calls, 1);
}

// ---- event drain thread ----

TYPED_TEST(DeviceCoreTest, DrainThreadIsNotStartedWhileDisconnected) {
    this->core.SetAutoPollEvents(true);
    EXPECT_FALSE(this->core.IsEventPollThreadRunning());
    EXPECT_EQ(this->core.EventPollThreadStarts(), 0u);

    // Connect alone does not start it either.
    this->Connect();
    EXPECT_FALSE(this->core.IsEventPollThreadRunning());
    EXPECT_FALSE(this->core.HasEventPollThread());
    EXPECT_EQ(this->core.EventPollThreadStarts(), 0u);
}

TYPED_TEST(DeviceCoreTest, DrainThreadStartStopSemantics) {
    this->Connect();
    this->core.SetAutoPollEvents(true);
    this->core.SetAutoPollEvents(true);
    EXPECT_TRUE(this->core.IsEventPollThreadRunning());
    EXPECT_EQ(this->core.EventPollThreadStarts(), 1u);

    this->core.SetAutoPollEvents(false);
    EXPECT_FALSE(this->core.IsEventPollThreadRunning());
    EXPECT_FALSE(this->core.HasEventPollThread());

    this->core.SetAutoPollEvents(true);
    EXPECT_TRUE(this->core.IsEventPollThreadRunning());
    EXPECT_TRUE(this->core.HasEventPollThread());
    EXPECT_EQ(this->core.EventPollThreadStarts(), 2u);

    // Disconnect returns with the thread joined, and enabling again while
    // disconnected starts nothing.
    this->core.Disconnect();
    EXPECT_FALSE(this->core.IsEventPollThreadRunning());
    EXPECT_FALSE(this->core.HasEventPollThread());
    this->core.SetAutoPollEvents(true);
    EXPECT_FALSE(this->core.HasEventPollThread());
    EXPECT_EQ(this->core.EventPollThreadStarts(), 2u);
}

// Sends an event, waits until it is recorded, gives the drain thread a few
// periods, then reports whether the queue was found empty. Repeated so a
// slow scheduler cannot make a running drain thread look absent.
template <class Fixture>
bool QueueGetsEmptiedInBackground(Fixture& f) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        f.Sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * BaseTessaronCore::kEventPollPeriodMs));
        if (f.core.DrainEvents().empty()) return true;
    }
    return false;
}

TYPED_TEST(DeviceCoreTest, DrainThreadEmptiesTheEventQueue) {
    this->Connect();
    // Without the thread, recorded events stay queued.
    this->Sync();
    EXPECT_FALSE(this->core.DrainEvents().empty());

    this->core.SetAutoPollEvents(true);
    EXPECT_TRUE(QueueGetsEmptiedInBackground(*this));
    // Events still reach the latest-event slot while the thread drains.
    ASSERT_NE(this->core.GetLatestEvent(), nullptr);
    EXPECT_TRUE(this->core.GetLatestEvent()->Is(Eventing::EventType::Custom));
}

TYPED_TEST(DeviceCoreTest, DestroyingACoreWithARunningDrainThreadJoinsIt) {
    auto core = std::make_unique<TypeParam>();
    ASSERT_TRUE(core->Connect(this->device.CreateHostLink()));
    core->SetAutoPollEvents(true);
    ASSERT_TRUE(core->IsEventPollThreadRunning());
    this->device.SendHeartBeat(1);
    core.reset();  // sanitizers report a thread outliving its object
    EXPECT_EQ(this->device.LiveLinks(), 0);
}

}  // namespace
}  // namespace halyx::internal
