// Successful configuration downloads through the facade and the
// configuration manager, from an in-process device on a pseudo-terminal
// (the peer process has no configuration text to give).

#include <gtest/gtest.h>

#include <string>

#include "halyx/device.hpp"
#include "halyx/managers.hpp"
#include "support/fake_device.h"
#include "support/pty.h"

namespace halyx::test {
namespace {

class ConfigDownload : public ::testing::Test {
protected:
    void SetUp() override {
        device_.AttachPty(pty_.master());
        ASSERT_EQ(facade_.Connect(pty_.slavePath()), HALYX_OK);
    }

    void TearDown() override {
        facade_.Disconnect();
        device_.DetachPty();
    }

    PtyPair pty_;
    FakeDevice device_;
    device::Tessaron facade_;
};

TEST_F(ConfigDownload, FacadeAndManagerReturnTheDevicesText) {
    // Long enough to span many packets, and sent compressed once.
    std::string text = "{\"channels\":[";
    for (int i = 0; i < 120; ++i) text += "{\"id\":\"ch" + std::to_string(i) + "\"},";
    text += "{}]}";
    for (const bool compressed : {false, true}) {
        device_.SetConfigText(text, compressed);
        std::string out = "previous";
        ASSERT_EQ(facade_.RequestConfig(out, 3000), HALYX_OK) << compressed;
        EXPECT_EQ(out, text);

        managers::ConfigManager manager(facade_.GetCBasePtr());
        std::string viaManager = "previous";
        ASSERT_EQ(manager.RequestConfig(viaManager, 3000), HALYX_OK);
        EXPECT_EQ(viaManager, text);

        char* copy = nullptr;
        ASSERT_EQ(manager.RequestConfigAlloc(&copy, 3000), HALYX_OK);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy), text);
        halyx_FreeString(copy);
    }
}

TEST_F(ConfigDownload, AnAnswerOfTheWrongTypeIsAFailure) {
    device_.SetConfigText("{\"channels\":[]}");
    device_.SetConfigResponseType(7);
    std::string out = "previous";
    EXPECT_EQ(facade_.RequestConfig(out, 300), HALYX_ERR_TIMEOUT);
    EXPECT_EQ(out, "previous");
    managers::ConfigManager manager(facade_.GetCBasePtr());
    EXPECT_EQ(manager.RequestConfig(out, 300), HALYX_ERR_TIMEOUT);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace halyx::test
