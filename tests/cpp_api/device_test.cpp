// The device facade: a facade without a handle, connecting with and
// without a baud rate, events as owning values, the connection-state
// callback, LED and raw commands, configuration upload and download, file
// loading and direct LED output, against the pseudo-terminal peer.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cpp_api/cpp_api_test_util.h"

namespace halyx::test {
namespace {

using device::BaseTessaronVariant;
using device::Tessaron;
using device::TessaronAnimate;

// A file in the test's temporary folder, removed afterwards.
class TempFile {
public:
    explicit TempFile(const std::string& content, const char* name = "config.json") {
        path_ = std::filesystem::temp_directory_path() /
                ("halyx_cpp_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + "_" + name);
        std::ofstream out(path_, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Line speed the terminal at `path` is set to (the pseudo-terminal keeps
// what the library configured).
speed_t LineSpeed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    termios tio{};
    const speed_t speed = ::tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : 0;
    ::close(fd);
    return speed;
}

// ------------------------------------------------------------ no handle

TEST(FacadeWithoutHandle, AnswersEveryOperationWithoutReachingADevice) {
    BaseTessaronVariant facade;
    EXPECT_EQ(facade.GetCBasePtr(), nullptr);
    EXPECT_EQ(facade.Connect("/dev/null"), HALYX_ERR_INVALID_HANDLE);
    EXPECT_EQ(facade.Connect("/dev/null", 115200), HALYX_ERR_INVALID_HANDLE);
    EXPECT_EQ(facade.Connect(halyx_serial_io{}), HALYX_ERR_INVALID_HANDLE);
    EXPECT_FALSE(facade.IsConnected());
    const ConnectionStatus status = facade.GetCurrentStatus();
    EXPECT_FALSE(status.connected);
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(facade.GetDeviceHealth(), HALYX_STATUS_UNKNOWN);

    EXPECT_EQ(facade.AddEventHandler({}), HALYX_ERR_INVALID_ARGUMENT);
    bool called = false;
    EXPECT_EQ(facade.AddEventHandler([&](const Event&) { called = true; }), HALYX_ERR_INVALID_HANDLE);
    EXPECT_TRUE(facade.GetEvents().empty());
    EXPECT_FALSE(facade.GetLatestEvent().has_value());
    halyx_event record{};
    EXPECT_EQ(facade.GetLatestEvent(record), HALYX_ERR_INVALID_HANDLE);

    const uint8_t pixels[] = {1, 2, 3, 4};
    EXPECT_EQ(facade.SendDirectBuffer(uint16_t{7}, pixels, sizeof pixels, false), HALYX_ERR_INVALID_HANDLE);
    EXPECT_EQ(facade.SendDirectBuffer("zone", pixels, sizeof pixels, true), HALYX_ERR_INVALID_HANDLE);
    device::DirectLED led = facade.CreateDirectLED("zone", 4, 0);
    EXPECT_FALSE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 4u);

    std::string config = "kept";
    EXPECT_EQ(facade.RequestConfig(config, 10), HALYX_ERR_INVALID_HANDLE);
    EXPECT_EQ(config, "kept");
    EXPECT_FALSE(facade.ApplyConfigurationJson("{}"));
    const TempFile file("{\"channels\":[]}");
    EXPECT_FALSE(facade.LoadConfigurationFromFile(file.Path()));

    std::vector<uint8_t> data = {9};
    EXPECT_EQ(facade.GetLatestModuleData("", data), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(facade.GetLatestModuleData("m", data), HALYX_ERR_INVALID_HANDLE);
    EXPECT_EQ(data, std::vector<uint8_t>{9});

    // Operations without a result just do nothing.
    facade.SetConnectionStateCallback([&](bool) { called = true; });
    facade.SetColor("z", {1, 2, 3});
    facade.SetGroupColor("g", {1, 2, 3});
    facade.SetAnimationSequence("z", "s");
    facade.SetGroupAnimationSequence("g", "s");
    facade.SendRawCommand(pixels, sizeof pixels);
    facade.SetAutoPollEvents(true);
    facade.PollEvents();
    facade.PollModules();
    facade.SetModulePollingEnabled(false);
    facade.RegisterModule("m", [&](const std::vector<uint8_t>&) { called = true; });
    facade.Disconnect();
    EXPECT_FALSE(called);
}

TEST(DeviceKinds, ANeverConnectedDeviceCreatesAndDestroysItsHandle) {
    auto tessaron = std::make_unique<Tessaron>();
    auto animate = std::make_unique<TessaronAnimate>();
    ASSERT_NE(tessaron->GetCBasePtr(), nullptr);
    ASSERT_NE(animate->GetCBasePtr(), nullptr);
    EXPECT_NE(tessaron->GetCBasePtr()->internal, nullptr);
    EXPECT_FALSE(tessaron->IsConnected());
    EXPECT_EQ(&tessaron->SetAutoPollEvents(true), tessaron.get());
    EXPECT_EQ(&animate->SetAutoPollEvents(false), animate.get());
    // Operations that need a link report it through the C codes.
    std::string config;
    EXPECT_EQ(tessaron->RequestConfig(config, 10), HALYX_ERR_TIMEOUT);
    EXPECT_FALSE(tessaron->ApplyConfigurationJson("{}"));
    tessaron->RestartDevice(10);
    tessaron.reset();
    animate.reset();
}

TEST(DeviceKinds, ConnectPassesTheCResultThrough) {
    Tessaron device;
    EXPECT_EQ(device.Connect("/nonexistent/halyx-port"), HALYX_ERR_IO);
    EXPECT_EQ(device.Connect("/nonexistent/halyx-port", 9600), HALYX_ERR_IO);
    EXPECT_FALSE(device.IsConnected());
}

// ------------------------------------------------------------ connection

TEST(FacadeConnect, UsesTheGivenBaudRateOrTheDefault) {
    PeerProcess peer;
    Tessaron device;
    struct Case {
        std::optional<int> baud;
        speed_t expected;
    };
    const std::vector<Case> cases = {
        {9600, B9600},
        {std::nullopt, B115200},
        {57600, B57600},
        {115200, B115200},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device.Connect(peer.Port(), c.baud), HALYX_OK) << c.baud.value_or(0);
        EXPECT_TRUE(device.IsConnected());
        EXPECT_EQ(LineSpeed(peer.Port()), c.expected) << c.baud.value_or(0);
        device.Disconnect();
        EXPECT_FALSE(device.IsConnected());
    }
}

TEST(FacadeConnect, TheSecondKindWorksTheSameWay) {
    PeerProcess peer;
    TessaronAnimate device;
    ASSERT_EQ(device.Connect(peer.Port()), HALYX_OK);
    device.SetColor("abc", {0xFF, 0x00, 0x10});
    const auto commands = peer.WaitForTransmissions(1);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(Hex(commands[0].payload), Hex(Cat({{0x01, 0x02}, Id("abc"), {0xFF, 0x00, 0x10}})));
}

// ---------------------------------------------------------------- events

class FacadeEvents : public ConnectedFacade {
protected:
    // Sends an event and waits until it is the device's latest event.
    void Send(const std::string& line, halyx_event_type type) {
        ASSERT_TRUE(peer_->Command("event " + line));
        ASSERT_TRUE(WaitUntil([&] {
            const auto latest = device_->GetLatestEvent();
            return latest && latest->type == type;
        })) << line;
    }

    // Sends RegisteredEntity events with ids first .. last - 1 and waits
    // until the last is recorded.
    void SendEntities(int first, int last) {
        for (int i = first; i < last; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "event 128 %02x", i);
            ASSERT_TRUE(peer_->Command(line));
        }
        ASSERT_TRUE(WaitUntil([&] {
            const auto latest = device_->GetLatestEvent();
            return latest && latest->type == HALYX_EVENT_REGISTERED_ENTITY && latest->registeredEntity.id == last - 1;
        }));
    }

    // Events are handled one after another on the reading thread, and an
    // event becomes the latest before its callbacks run: once a later marker
    // event is the latest, every callback of the earlier events has returned.
    void Settle() {
        SendEntities(nextMarker_, nextMarker_ + 1);
        ++nextMarker_;
    }

private:
    int nextMarker_ = 200;
};

TEST_F(FacadeEvents, EventsAreOwningValuesThatOutliveLaterCalls) {
    Send("1024 02010001", HALYX_EVENT_HEART_BEAT);
    EXPECT_EQ(device_->GetDeviceHealth(), HALYX_STATUS_ERROR);
    const ConnectionStatus status = device_->GetCurrentStatus();
    EXPECT_TRUE(status.connected);
    EXPECT_TRUE(status.enabled);

    Send("8 04 6869", HALYX_EVENT_CONNECTED);
    const std::vector<Event> events = device_->GetEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, HALYX_EVENT_HEART_BEAT);
    EXPECT_EQ(events[0].heartBeat.status, HALYX_STATUS_ERROR);
    EXPECT_EQ(events[0].heartBeat.enabled, 1);
    EXPECT_EQ(events[0].heartBeat.usb, 0);
    EXPECT_EQ(events[0].heartBeat.can, 1);
    EXPECT_TRUE(events[0].extraText.empty());
    EXPECT_EQ(events[1].type, HALYX_EVENT_CONNECTED);
    EXPECT_EQ(events[1].connection.connType, HALYX_CONNECTION_UART);
    EXPECT_EQ(events[1].extra, nullptr);
    EXPECT_EQ(events[1].extraText, "hi");

    const std::optional<Event> latest = device_->GetLatestEvent();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->extraText, "hi");
    EXPECT_EQ(latest->extra, nullptr);

    // Later calls reuse the C interface's text storage; the values keep theirs.
    Send("32 05 6572726f722074657874", HALYX_EVENT_ERROR);
    const std::vector<Event> more = device_->GetEvents();
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].extraText, "error text");
    halyx_event record{};
    ASSERT_EQ(device_->GetLatestEvent(record), HALYX_OK);
    ASSERT_NE(record.extra, nullptr);
    EXPECT_STREQ(record.extra, "error text");
    EXPECT_EQ(events[1].extraText, "hi");
    EXPECT_EQ(latest->extraText, "hi");
    EXPECT_TRUE(device_->GetEvents().empty());
}

TEST_F(FacadeEvents, GetEventsHandsOutAtMostThirtyTwoAndKeepsTheRest) {
    SendEntities(0, 40);
    std::vector<int> ids;
    const std::vector<Event> first = device_->GetEvents();
    EXPECT_EQ(first.size(), 32u);
    const std::vector<Event> second = device_->GetEvents();
    EXPECT_EQ(second.size(), 8u);
    for (const auto* batch : {&first, &second}) {
        for (const Event& e : *batch) ids.push_back(e.registeredEntity.id);
    }
    std::vector<int> expected(40);
    for (int i = 0; i < 40; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(device_->GetEvents().empty());

    // PollEvents discards what is queued.
    SendEntities(40, 45);
    device_->PollEvents();
    EXPECT_TRUE(device_->GetEvents().empty());
}

TEST_F(FacadeEvents, AddEventHandlerIsNotSupportedAndNeverCallsTheHandler) {
    std::atomic<int> calls{0};
    EXPECT_EQ(device_->AddEventHandler({}), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device_->AddEventHandler([&](const Event&) { ++calls; }), HALYX_ERR_NOT_SUPPORTED);
    Send("8 04", HALYX_EVENT_CONNECTED);
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(FacadeEvents, ConnectionStateCallbackFollowsTheLinkAndCanBeReplaced) {
    std::mutex mutex;
    std::vector<std::string> seen;
    auto recorder = [&](const char* name) {
        return [&, name](bool up) {
            std::lock_guard lock(mutex);
            seen.push_back(std::string(name) + (up ? "+" : "-"));
        };
    };
    device_->SetConnectionStateCallback(recorder("a"));
    Send("8 04", HALYX_EVENT_CONNECTED);
    Settle();
    device_->SetConnectionStateCallback(recorder("b"));
    Send("16 04", HALYX_EVENT_DISCONNECTED);
    Settle();
    // An empty callback and a throwing one are harmless.
    device_->SetConnectionStateCallback({});
    Send("8 04", HALYX_EVENT_CONNECTED);
    Settle();
    device_->SetConnectionStateCallback([](bool) { throw std::runtime_error("callback failure"); });
    Send("16 04", HALYX_EVENT_DISCONNECTED);
    Settle();
    device_->SetConnectionStateCallback(recorder("c"));
    device_->Disconnect();
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"a+", "b-", "c-"}));
}

TEST_F(FacadeEvents, ReplacingTheCallbackWhileEventsArriveFreesNothingInUse) {
    std::atomic<int> calls{0};
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (int i = 0; i < 60 && sending.load(); ++i) {
            if (!peer_->Command(i % 2 == 0 ? "event 8 04" : "event 16 04")) break;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Each callback owns state that dies with it.
        auto owned = std::make_shared<std::vector<int>>(16, i);
        device_->SetConnectionStateCallback([owned, &calls](bool) { calls += (*owned)[15] >= 0 ? 1 : 0; });
        std::this_thread::yield();
    }
    sending = false;
    sender.join();
    // The last one set is the one that runs now.
    std::atomic<bool> lastCalled{false};
    device_->SetConnectionStateCallback([&](bool up) { lastCalled = up; });
    // The sender may have stopped on either event; a change is heard.
    ASSERT_TRUE(peer_->Command("event 16 04"));
    ASSERT_TRUE(peer_->Command("event 8 04"));
    EXPECT_TRUE(WaitUntil([&] { return lastCalled.load(); }));
    // Destruction with a callback still set is clean as well.
    device_.reset();
}

// ---------------------------------------------------------- LED commands

TEST_F(ConnectedFacade, CommandsForwardTheirArgumentsAndNamesNeedNoTerminator) {
    const std::string names = "deskXgroupYseqZ";
    const std::string_view desk = std::string_view(names).substr(0, 4);
    const std::string_view group = std::string_view(names).substr(5, 5);
    const std::string_view seq = std::string_view(names).substr(11, 3);
    struct Case {
        const char* name;
        std::function<void()> run;
        Bytes expected;
    };
    const uint8_t raw[] = {0x01, 0x63, 0x00, 0xAB};
    const std::vector<Case> cases = {
        {"SetColor", [&] { device_->SetColor(desk, {1, 2, 3}); }, Cat({{0x01, 0x02}, Id("desk"), {1, 2, 3}})},
        {"SetGroupColor", [&] { device_->SetGroupColor(group, {4, 5, 6}); },
         Cat({{0x01, 0x03}, Id("group"), {4, 5, 6}})},
        {"SetAnimationSequence", [&] { device_->SetAnimationSequence(desk, seq); },
         Cat({{0x01, 0x04}, Id("desk"), Id("seq")})},
        {"SetGroupAnimationSequence", [&] { device_->SetGroupAnimationSequence(group, seq); },
         Cat({{0x01, 0x05}, Id("group"), Id("seq")})},
        {"SendRawCommand", [&] { device_->SendRawCommand(raw, sizeof raw); }, {0x01, 0x63, 0x00, 0xAB}},
        {"RestartDevice", [&] { device_->RestartDevice(70000); }, {0x00, 0x02, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(Hex(NextCommand()), Hex(c.expected)) << c.name;
    }
}

TEST_F(ConnectedFacade, SendLEDCommandSendsNothing) {
    const uint8_t bytes[] = {0x01, 0x02, 0xAA, 0xBB, 1, 2, 3};
    device_->SendLEDCommand(bytes, sizeof bytes);
    device_->SendLEDCommand(nullptr, 0);
    ExpectNothingSentBeforeMarker();
}

TEST_F(ConnectedFacade, DirectOutputByObjectByNameAndByIdentifierAgree) {
    device::DirectLED led = device_->CreateDirectLED("strip", 2, 0);
    ASSERT_TRUE(led.IsInitialized());
    EXPECT_EQ(led.GetLength(), 2u);
    const uint8_t frame[] = {10, 20, 30, 40, 50, 60};
    ASSERT_TRUE(led.UpdateRaw(frame, sizeof frame));
    const Bytes fromObject = NextCommand();

    // The same full frame, padded to a multiple of four bytes, by hand.
    const uint8_t padded[] = {10, 20, 30, 40, 50, 60, 0, 0};
    EXPECT_EQ(device_->SendDirectBuffer("strip", padded, sizeof padded, false), HALYX_OK);
    EXPECT_EQ(Hex(NextCommand()), Hex(fromObject));
    EXPECT_EQ(device_->SendDirectBuffer(NameId("strip"), padded, sizeof padded, false), HALYX_OK);
    EXPECT_EQ(Hex(NextCommand()), Hex(fromObject));
    ASSERT_GE(fromObject.size(), sizeof padded);
    EXPECT_EQ(Hex(Bytes(fromObject.end() - sizeof padded, fromObject.end())), Hex(Bytes(padded, padded + 8)));

    EXPECT_EQ(device_->SendDirectBuffer("strip", padded, 0, false), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(device_->SendDirectBuffer(NameId("strip"), nullptr, 4, true), HALYX_ERR_INVALID_ARGUMENT);
}

// ---------------------------------------------------------- configuration

TEST_F(ConnectedFacade, ConfigurationUploadFromTextAndFromFile) {
    const std::string json = "{\"channels\":[{\"id\":\"c0\"}]}\r\n";
    EXPECT_FALSE(device_->ApplyConfigurationJson(""));
    ASSERT_TRUE(device_->ApplyConfigurationJson(json));

    const std::string fileContent = "{\"modules\":[]}\r\n\x01";
    const TempFile file(fileContent);
    const TempFile empty("");
    EXPECT_FALSE(device_->LoadConfigurationFromFile(file.Path() + ".missing"));
    EXPECT_FALSE(device_->LoadConfigurationFromFile(empty.Path()));
    // Too long for one upload: refused by the C interface.
    const TempFile huge(std::string(5000, ' '));
    EXPECT_FALSE(device_->LoadConfigurationFromFile(huge.Path()));
    ASSERT_TRUE(device_->LoadConfigurationFromFile(file.Path()));

    constexpr int kFile = 4;
    const auto files = peer_->WaitForTransmissions(2, kFile);
    ASSERT_EQ(files.size(), 2u);
    auto endsWith = [](const Bytes& payload, const std::string& text) {
        return payload.size() > text.size() &&
               std::equal(text.begin(), text.end(), payload.end() - static_cast<std::ptrdiff_t>(text.size()),
                          [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
    };
    EXPECT_TRUE(endsWith(files[0].payload, json)) << Hex(files[0].payload);
    EXPECT_TRUE(endsWith(files[1].payload, fileContent)) << Hex(files[1].payload);

    device_->Disconnect();
    EXPECT_FALSE(device_->ApplyConfigurationJson(json));
    EXPECT_FALSE(device_->LoadConfigurationFromFile(file.Path()));
}

TEST_F(ConnectedFacade, AFailedDownloadLeavesTheTextUnchanged) {
    // The peer answers with an empty configuration, which is no answer.
    std::string out = "unchanged";
    EXPECT_EQ(device_->RequestConfig(out, 2000), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(out, "unchanged");

    // With no link attached the request cannot go out, so it fails at once.
    device_->Disconnect();
    EXPECT_EQ(device_->RequestConfig(out, 50), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(out, "unchanged");
}

}  // namespace
}  // namespace halyx::test
