// Runs examples/c_basic.c against the device peer: it must connect, send a
// colour and an animation, print the events the peer sends while it runs,
// and disconnect cleanly.

#include <gtest/gtest.h>

#include <string>

#include "c_api/c_api_test_util.h"
#include "halyx/name_id.hpp"
#include "support/child_process.h"

namespace halyx::test {
namespace {

TEST(CBasicExample, LightsAZoneAndPrintsTheEventsItReceives) {
    PeerProcess peer;
    ChildProcess example(HALYX_C_BASIC_PATH, {peer.Port(), "1"});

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
    const std::string out = example.Output();
    EXPECT_NE(out.find("Connected to " + std::string(peer.Port()) + ", status Active\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SetColor(zone0): OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SetAnimation(zone0): OK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Event: HeartBeat status=Active enabled=1 usb=0 can=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Event: Connected connType=UART extra=\"hi\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Link up\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Link down\nDisconnect: OK\n"), std::string::npos) << out;
}

TEST(CBasicExample, ReportsAPortThatCannotBeOpened) {
    ChildProcess example(HALYX_C_BASIC_PATH, {"/nonexistent/port", "0"});
    EXPECT_EQ(example.Wait(std::chrono::seconds(20)), 1);
}

}  // namespace
}  // namespace halyx::test
