// Runs examples/cpp_tour.cpp against the device peer: it must connect, send
// one command per builder kind, print the events and module data the peer
// sends while it runs, and disconnect cleanly.

#include <gtest/gtest.h>

#include <string>

#include "cpp_api/cpp_api_test_util.h"
#include "support/child_process.h"

namespace halyx::test {
namespace {

TEST(CppTourExample, DrivesTheDeviceAndPrintsEventsAndModuleData) {
    PeerProcess peer;
    ChildProcess example(HALYX_CPP_TOUR_PATH, {peer.Port(), "1.5"});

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
    const std::string out = example.Output();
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
    ChildProcess example(HALYX_CPP_TOUR_PATH, {"/nonexistent/port", "0"});
    EXPECT_EQ(example.Wait(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace halyx::test
