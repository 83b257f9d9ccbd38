// Runs examples/cpp_tour.cpp against the device peer: it must connect, send
// one command per builder kind, print the events and module data the peer
// sends while it runs, and disconnect cleanly.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cpp_api/cpp_api_test_util.h"

namespace halyx::test {
namespace {

// Starts the example with its standard output on a pipe.
class ExampleRun {
public:
    ExampleRun(const char* port, const char* seconds) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(HALYX_CPP_TOUR_PATH), const_cast<char*>(port),
                        const_cast<char*>(seconds), nullptr};
        const int rc = ::posix_spawn(&pid_, HALYX_CPP_TOUR_PATH, &actions, nullptr, argv, environ);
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

    ~ExampleRun() {
        if (reader_.joinable()) Wait(std::chrono::seconds(20));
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

TEST(CppTourExample, DrivesTheDeviceAndPrintsEventsAndModuleData) {
    PeerProcess peer;
    ExampleRun example(peer.Port(), "1.5");

    const auto commands = peer.WaitForTransmissions(4);
    ASSERT_EQ(commands.size(), 4u);
    // Colour, animation, image sequence, text: kinds 2, 0, 6 and 8, each
    // for the example's zone or matrix.
    const std::vector<std::pair<uint8_t, std::string>> expected = {
        {0x02, "zone0"}, {0x00, "zone0"}, {0x06, "matrix0"}, {0x08, "matrix0"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_GE(commands[i].payload.size(), 4u);
        EXPECT_EQ(Hex(Bytes(commands[i].payload.begin(), commands[i].payload.begin() + 4)),
                  Hex(Cat({{0x01, expected[i].first}, Id(expected[i].second)})))
            << i;
    }

    ASSERT_TRUE(peer.Command("event 1024 01010001"));
    ASSERT_TRUE(peer.Command("event 8 04 6869"));
    ASSERT_TRUE(peer.Command(ModuleDataCommand({{"sensor0", {1, 2, 0xAB}}})));

    EXPECT_EQ(example.Wait(std::chrono::seconds(30)), 0);
    const std::string& out = example.Output();
    for (const std::string& line : {
             "Connected to " + std::string(peer.Port()) + ", status Active\n",
             std::string("Commands sent\n"),
             std::string("Event: HeartBeat status=Active enabled=1 usb=0 can=1\n"),
             std::string("Event: Connected connType=UART extra=\"hi\"\n"),
             std::string("Link up\n"),
             std::string("Module sensor0: 01 02 ab\n"),
             std::string("Queued events: 2\n"),
             std::string("Link down\nDisconnected\n"),
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "in:\n" << out;
    }
}

TEST(CppTourExample, ReportsAPortThatCannotBeOpened) {
    ExampleRun example("/nonexistent/port", "0");
    EXPECT_EQ(example.Wait(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace halyx::test
