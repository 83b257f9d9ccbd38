// Probing ports and asking a connected handle who its device is, against
// the fake device on pseudo-terminals.
#include <gtest/gtest.h>

#include <asm/termbits.h>  // termios2: the exact line speed
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "transport/messages.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kAnswerTimeoutMs = 5000;  // only waited out when a test fails
constexpr uint32_t kSilenceTimeoutMs = 300;

halyx_device_info Record() {
    halyx_device_info info;
    std::memset(&info, 0xAB, sizeof info);  // stale content the library must overwrite
    info.size = sizeof info;
    return info;
}

// A fake device serving a pseudo-terminal; the fake outlives the pair's use.
struct PtyDevice {
    FakeDevice fake;
    PtyPair pty;
    explicit PtyDevice(bool attach = true) {
        if (attach) fake.AttachPty(pty.master());
    }
    ~PtyDevice() { fake.DetachPty(); }
};

TEST(Probe, ReportsWhoAnswers) {
    struct Case {
        const char* what;
        bool answers;
        uint8_t major, minor, patch;
        int8_t status;
        const char* id;
        halyx_error expected;
    };
    const Case cases[] = {
        {"supported device", true, 4, 3, 1, HALYX_STATUS_BOOTING, "lamp-7", HALYX_OK},
        {"newer firmware", true, 5, 1, 2, HALYX_STATUS_ACTIVE, "lamp-8", HALYX_ERR_NOT_SUPPORTED},
        {"older firmware", true, 3, 9, 9, HALYX_STATUS_ERROR, "old", HALYX_ERR_NOT_SUPPORTED},
        {"silence", false, 4, 0, 0, HALYX_STATUS_ACTIVE, "", HALYX_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyDevice device;
        device.fake.SetVersion(c.major, c.minor, c.patch);
        device.fake.SetStatus(c.status);
        device.fake.SetDeviceId(c.id);
        device.fake.SetAnswerHandshake(c.answers);
        halyx_device_info info = Record();
        const uint32_t timeout = c.answers ? kAnswerTimeoutMs : kSilenceTimeoutMs;
        EXPECT_EQ(halyx_Probe(device.pty.slavePath().c_str(), timeout, &info), c.expected);
        EXPECT_EQ(info.size, sizeof info);
        EXPECT_STREQ(info.port, device.pty.slavePath().c_str());
        EXPECT_STREQ(info.error, "");  // the port was asked
        if (c.answers) {
            EXPECT_STREQ(info.identifier, c.id);
            EXPECT_EQ(info.status, c.status);
            EXPECT_EQ(info.firmwareMajor, c.major);
            EXPECT_EQ(info.firmwareMinor, c.minor);
            EXPECT_EQ(info.firmwarePatch, c.patch);
        } else {
            EXPECT_STREQ(info.identifier, "");
            EXPECT_EQ(info.status, HALYX_STATUS_UNKNOWN);
            EXPECT_EQ(info.firmwareMajor, 0);
        }
        EXPECT_EQ(device.fake.RequestCount(0), 1u);
    }
}

// A probe, and a session at another speed, leave the port's settings as
// they found them: a pseudo-terminal's default echo, line editing and speed.
TEST(Probe, LeavesTheLineSettingsAsFound) {
    PtyDevice device;
    auto settings = [&] {
        struct termios2 now {};
        EXPECT_EQ(::ioctl(device.pty.master(), TCGETS2, &now), 0);
        return now;
    };
    auto expectAsFound = [&](const struct termios2& found) {
        const struct termios2 now = settings();
        EXPECT_EQ(now.c_iflag, found.c_iflag);
        EXPECT_EQ(now.c_oflag, found.c_oflag);
        EXPECT_EQ(now.c_cflag, found.c_cflag);
        EXPECT_EQ(now.c_lflag, found.c_lflag);
        EXPECT_EQ(std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc), 0);
        EXPECT_EQ(now.c_ispeed, found.c_ispeed);
        EXPECT_EQ(now.c_ospeed, found.c_ospeed);
    };
    const struct termios2 found = settings();
    ASSERT_NE(found.c_lflag & ECHO, 0u);

    halyx_device_info info = Record();
    EXPECT_EQ(halyx_Probe(device.pty.slavePath().c_str(), kAnswerTimeoutMs, &info), HALYX_OK);
    expectAsFound(found);

    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    ASSERT_EQ(halyx_ConnectWithBaud(&handle, device.pty.slavePath().c_str(), 9600), HALYX_OK);
    EXPECT_EQ(settings().c_ospeed, 9600u);
    ASSERT_EQ(halyx_Disconnect(&handle), HALYX_OK);
    expectAsFound(found);
    halyx_DestroyTessaron(&handle);
}

TEST(Probe, StaleBytesOnTheLineDoNotSpoilTheAnswer) {
    PtyDevice device(false);
    // Half a frame left on the line before the probe opens the port (and,
    // through the terminal's echo, on the device's side too).
    const uint8_t stale[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_TRUE(device.pty.WriteAll(stale, sizeof stale));
    device.fake.AttachPty(device.pty.master());
    halyx_device_info info = Record();
    EXPECT_EQ(halyx_Probe(device.pty.slavePath().c_str(), kAnswerTimeoutMs, &info), HALYX_OK);
    EXPECT_STREQ(info.identifier, "fake-0001");
}

TEST(Probe, UntrustedHandshakeBodies) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        halyx_error expected;
        std::string identifier;
        uint8_t major;
    };
    std::vector<uint8_t> full(sizeof(internal::Response::ResponseHandshakeInfo), 0);
    full[0] = HALYX_STATUS_ACTIVE;
    std::memset(full.data() + 28, 'x', 24);  // identifier without a terminator
    full[52] = 4;
    std::vector<uint8_t> longer = full;
    longer.resize(80, 'y');
    const std::vector<Case> cases = {
        {"identifier filling its field", full, HALYX_OK, std::string(24, 'x'), 4},
        {"body longer than the record", longer, HALYX_OK, std::string(24, 'x'), 4},
        {"body of the status only", {HALYX_STATUS_ACTIVE}, HALYX_ERR_NOT_SUPPORTED, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyDevice device;
        const std::vector<uint8_t> body = c.body;
        device.fake.SetResponder([body](FakeDevice& fake, uint8_t type, uint32_t id) {
            if (type == 0) fake.SendResponse(type, id, body);
            return true;
        });
        halyx_device_info info = Record();
        EXPECT_EQ(halyx_Probe(device.pty.slavePath().c_str(), kAnswerTimeoutMs, &info), c.expected);
        EXPECT_EQ(std::string(info.identifier), c.identifier);
        EXPECT_EQ(info.firmwareMajor, c.major);
    }
}

TEST(Probe, AnswerToAnotherRequestIsNotTakenForTheProbes) {
    PtyDevice device;
    device.fake.SetResponder([](FakeDevice& fake, uint8_t type, uint32_t id) {
        internal::Response::ResponseHandshakeInfo info;
        info.versionMajor = 4;
        const auto* raw = reinterpret_cast<const uint8_t*>(&info);
        fake.SendResponse(type, id + 1, Bytes(raw, raw + sizeof info));  // wrong identifier
        return true;
    });
    halyx_device_info info = Record();
    EXPECT_EQ(halyx_Probe(device.pty.slavePath().c_str(), kSilenceTimeoutMs, &info), HALYX_ERR_TIMEOUT);
}

TEST(Probe, ArgumentsAndUnopenablePorts) {
    halyx_device_info info = Record();
    EXPECT_EQ(halyx_Probe(nullptr, 10, &info), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_Probe("/dev/null", 10, nullptr), HALYX_ERR_INVALID_ARGUMENT);
    info.size = sizeof info - 1;
    EXPECT_EQ(halyx_Probe("/dev/null", 10, &info), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(static_cast<unsigned char>(info.port[0]), 0xAB) << "record written despite its size";

    // The system's reason, in the record and as the thread's error text.
    struct Case {
        std::string port;
        const char* reason;
    };
    PtyDevice held;
    const halyx_serial_config config{held.pty.slavePath().c_str(), 0, 0, 0};
    halyx_serial_io holder{};
    ASSERT_EQ(halyx_serial_open(&config, &holder), HALYX_OK);
    const Case cases[] = {
        {"/nonexistent/ttyHALYX", "No such file or directory"},
        {"/dev/null", "Inappropriate ioctl for device (not a serial port)"},
        {held.pty.slavePath(), "Device or resource busy (another program holds the port)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        info = Record();
        EXPECT_EQ(halyx_Probe(c.port.c_str(), 10, &info), HALYX_ERR_IO);
        EXPECT_EQ(info.port, c.port);
        EXPECT_STREQ(info.identifier, "");
        EXPECT_STREQ(info.error, c.reason);
        EXPECT_NE(std::string(halyx_GetLastErrorText()).find(c.port + ": " + c.reason), std::string::npos)
            << halyx_GetLastErrorText();
    }
    halyx_serial_io_close(&holder);
    EXPECT_EQ(held.fake.RequestCount(0), 0u);  // the busy port was not written to

    // A name longer than the record's field is cut, and terminated.
    const std::string longName = "/nonexistent/" + std::string(400, 'p');
    info = Record();
    EXPECT_EQ(halyx_Probe(longName.c_str(), 10, &info), HALYX_ERR_IO);
    EXPECT_EQ(std::string(info.port), longName.substr(0, HALYX_PORT_NAME_SIZE - 1));
}

// Watches the device side of silent ports: when each saw its request, and
// when each was closed again by its prober.
TEST(ProbeAll, SilentPortsAreProbedTogether) {
    constexpr std::size_t kPorts = 6;
    constexpr uint32_t kTimeoutMs = 2000;
    std::vector<std::unique_ptr<PtyPair>> ptys;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kPorts; ++i) {
        ptys.push_back(std::make_unique<PtyPair>());
        names.push_back(ptys.back()->slavePath());
    }
    std::vector<halyx_port_info> ports(kPorts);
    for (std::size_t i = 0; i < kPorts; ++i) {
        ports[i] = halyx_port_info{names[i].c_str(), "", HALYX_PORT_KIND_PTY, 0, 0, -1, "", "", "", false};
    }
    std::vector<halyx_device_info> infos(kPorts, Record());
    std::vector<halyx_error> results(kPorts, -1);

    halyx_error overall = -1;
    std::thread prober([&] {
        overall = halyx_ProbeAll(kTimeoutMs, ports.data(), kPorts, infos.data(), results.data());
    });

    // Event order as the device sides see it: "R" request arrived, "C" closed.
    std::vector<std::string> order;
    std::vector<bool> requested(kPorts, false), closed(kPorts, false);
    const auto giveUp = std::chrono::steady_clock::now() + 60s;  // a hang guard, not a time limit
    while (std::count(closed.begin(), closed.end(), true) < static_cast<long>(kPorts) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::vector<pollfd> fds;
        for (const auto& pty : ptys) fds.push_back(pollfd{pty->master(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
        for (std::size_t i = 0; i < kPorts; ++i) {
            if (!requested[i] && (fds[i].revents & POLLIN) && !ptys[i]->Read(1, 0ms).empty()) {
                requested[i] = true;
                order.push_back("R");
                ptys[i]->Drain(0ms);
            } else if (requested[i] && !closed[i] && (fds[i].revents & POLLHUP) && !(fds[i].revents & POLLIN)) {
                closed[i] = true;
                order.push_back("C");
            } else if (requested[i] && (fds[i].revents & POLLIN)) {
                ptys[i]->Drain(0ms);
            }
        }
    }
    prober.join();
    EXPECT_EQ(overall, HALYX_OK);
    for (std::size_t i = 0; i < kPorts; ++i) {
        EXPECT_EQ(results[i], HALYX_ERR_TIMEOUT) << names[i];
        EXPECT_STREQ(infos[i].port, names[i].c_str());
    }
    // Every port had its request before any probe gave up: they waited out
    // their time-outs together, not one after the other.
    const std::vector<std::string> together = [] {
        std::vector<std::string> v(kPorts, "R");
        v.insert(v.end(), kPorts, "C");
        return v;
    }();
    EXPECT_EQ(order, together);
}

TEST(ProbeAll, ResultsFollowThePortsInOrder) {
    PtyDevice answering;
    answering.fake.SetDeviceId("shelf");
    PtyDevice silent;
    silent.fake.SetAnswerHandshake(false);
    const std::string names[] = {silent.pty.slavePath(), "/nonexistent/ttyHALYX", answering.pty.slavePath()};
    halyx_port_info ports[3];
    for (int i = 0; i < 3; ++i) {
        ports[i] = halyx_port_info{names[i].c_str(), "", HALYX_PORT_KIND_UNKNOWN, 0, 0, -1, "", "", "", false};
    }
    halyx_device_info infos[3] = {Record(), Record(), Record()};
    halyx_error results[3] = {-1, -1, -1};
    // The answering device must answer within the time-out that the silent
    // port waits out: long enough for a loaded machine.
    constexpr uint32_t kMixedTimeoutMs = 2000;
    ASSERT_EQ(halyx_ProbeAll(kMixedTimeoutMs, ports, 3, infos, results), HALYX_OK);
    EXPECT_EQ(results[0], HALYX_ERR_TIMEOUT);
    EXPECT_EQ(results[1], HALYX_ERR_IO);
    EXPECT_STREQ(infos[1].error, "No such file or directory");
    EXPECT_EQ(results[2], HALYX_OK);
    EXPECT_STREQ(infos[2].identifier, "shelf");
    EXPECT_STREQ(infos[0].port, names[0].c_str());
}

// Probing all ports leaves the kernel console alone: /dev/console stands for
// it on every Linux system, whatever its record says.
TEST(ProbeAll, TheKernelConsoleIsSkipped) {
    struct stat info {};
    if (::stat("/dev/console", &info) != 0 || !S_ISCHR(info.st_mode) || major(info.st_rdev) != 5 ||
        minor(info.st_rdev) != 1) {
        GTEST_SKIP() << "no /dev/console device here";
    }
    PtyDevice device;
    const std::string names[] = {"/dev/console", device.pty.slavePath()};
    halyx_port_info ports[2];
    for (int i = 0; i < 2; ++i) {
        ports[i] = halyx_port_info{names[i].c_str(), "", HALYX_PORT_KIND_UNKNOWN, 0, 0, -1, "", "", "", false};
    }
    halyx_device_info infos[2] = {Record(), Record()};
    halyx_error results[2] = {-1, -1};
    ASSERT_EQ(halyx_ProbeAll(kAnswerTimeoutMs, ports, 2, infos, results), HALYX_OK);
    EXPECT_EQ(results[0], HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(infos[0].port, "/dev/console");
    EXPECT_STREQ(infos[0].identifier, "");
    EXPECT_STREQ(infos[0].error, "kernel console: probed only when named");
    EXPECT_EQ(results[1], HALYX_OK);
}

TEST(ProbeAll, BadArgumentsProbeNothing) {
    PtyDevice device;
    halyx_port_info port{nullptr, "", HALYX_PORT_KIND_PTY, 0, 0, -1, "", "", "", false};
    const std::string name = device.pty.slavePath();
    port.name = name.c_str();
    halyx_device_info infos[2] = {Record(), Record()};
    halyx_port_info ports[2] = {port, port};
    halyx_error results[2] = {-1, -1};
    infos[1].size = 4;
    EXPECT_EQ(halyx_ProbeAll(10, ports, 2, infos, results), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ProbeAll(10, nullptr, 1, infos, results), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ProbeAll(10, ports, 1, infos, nullptr), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_ProbeAll(10, nullptr, 0, nullptr, nullptr), HALYX_OK);
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(device.fake.RequestCount(0), 0u);
}

TEST(DeviceInfo, ComesFromTheHandshakeOfTheLiveLink) {
    PtyDevice device;
    device.fake.SetDeviceId("desk-lamp");
    device.fake.SetVersion(4, 1, 7);
    device.fake.SetStatus(HALYX_STATUS_ACTIVE);
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    halyx_device_info info = Record();
    EXPECT_EQ(halyx_GetDeviceInfo(&handle, &info), HALYX_ERR_NOT_CONNECTED);

    ASSERT_EQ(halyx_Connect(&handle, device.pty.slavePath().c_str()), HALYX_OK);
    ASSERT_EQ(halyx_GetDeviceInfo(&handle, &info), HALYX_OK);
    EXPECT_STREQ(info.identifier, "desk-lamp");
    EXPECT_EQ(info.status, HALYX_STATUS_ACTIVE);
    EXPECT_EQ(info.firmwareMajor, 4);
    EXPECT_EQ(info.firmwareMinor, 1);
    EXPECT_EQ(info.firmwarePatch, 7);
    EXPECT_STREQ(info.port, device.pty.slavePath().c_str());

    halyx_device_info small = Record();
    small.size = 8;
    EXPECT_EQ(halyx_GetDeviceInfo(&handle, &small), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_GetDeviceInfo(&handle, nullptr), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_GetDeviceInfo(nullptr, &info), HALYX_ERR_INVALID_ARGUMENT);

    ASSERT_EQ(halyx_Disconnect(&handle), HALYX_OK);
    info = Record();
    EXPECT_EQ(halyx_GetDeviceInfo(&handle, &info), HALYX_ERR_NOT_CONNECTED);
    EXPECT_EQ(static_cast<unsigned char>(info.identifier[0]), 0xAB) << "record written while not connected";
    halyx_DestroyTessaron(&handle);
}

}  // namespace
}  // namespace halyx::test
