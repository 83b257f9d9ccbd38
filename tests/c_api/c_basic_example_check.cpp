// Runs examples/c_basic.c against the device peer: it must connect, send a
// colour and an animation, print the events the peer sends while it runs,
// and disconnect cleanly.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "c_api/c_api_test_util.h"
#include "halyx/name_id.hpp"

namespace halyx::test {
namespace {

// Starts the example with its output on a pipe.
class ExampleRun {
public:
    ExampleRun(const char* port, const char* seconds) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(HALYX_C_BASIC_PATH), const_cast<char*>(port), const_cast<char*>(seconds),
                        nullptr};
        const int rc = ::posix_spawn(&pid_, HALYX_C_BASIC_PATH, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start the example");
        }
        reader_ = std::thread([this, fd = out[0]] {
            char buffer[1024];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        });
    }

    // Waits for the exit (killing it after `timeout`); the exit status.
    int Wait(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::string output_;
};

TEST(CBasicExample, LightsAZoneAndPrintsTheEventsItReceives) {
    PeerProcess peer;
    ExampleRun example(peer.Port(), "1");

    // The colour, then the animation, for the default zone.
    const auto commands = peer.WaitForTransmissions(2);
    ASSERT_EQ(commands.size(), 2u);
    const auto zone = NameIdBytes("zone0");
    EXPECT_EQ(Hex(commands[0].payload), Hex({0x01, 0x02, zone[0], zone[1], 0xFF, 0x60, 0x00}));
    ASSERT_GE(commands[1].payload.size(), 4u);
    EXPECT_EQ(Hex({commands[1].payload.begin(), commands[1].payload.begin() + 4}),
              Hex({0x01, 0x00, zone[0], zone[1]}));

    ASSERT_TRUE(peer.Command("event 1024 01010001"));
    ASSERT_TRUE(peer.Command("event 8 04 6869"));

    EXPECT_EQ(example.Wait(std::chrono::seconds(20)), 0);
    const std::string& out = example.Output();
    EXPECT_NE(out.find("Connected to " + std::string(peer.Port()) + ", status Active\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SetColor(zone0): OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SetAnimation(zone0): OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Event: HeartBeat status=Active enabled=1 usb=0 can=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Event: Connected connType=UART extra=\"hi\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Link up\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Link down\nDisconnect: OK\n"), std::string::npos) << out;
}

TEST(CBasicExample, ReportsAPortThatCannotBeOpened) {
    ExampleRun example("/nonexistent/port", "0");
    EXPECT_EQ(example.Wait(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace halyx::test
