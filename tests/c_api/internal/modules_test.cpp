// Sensor modules end to end: registrations, polling passes and the latest
// payload, with module data sent by the fake device.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "c_api/internal/pty_device_fixture.h"
#include "halyx/halyx.h"
#include "halyx/name_id.hpp"

namespace halyx::test {
namespace {

// Records every callback: which callback (tag), module text and payload.
struct Delivery {
    std::string tag;
    std::string module;
    Bytes payload;
    bool operator==(const Delivery&) const = default;
};

class Recorder {
public:
    struct Tag {
        Recorder* recorder;
        std::string name;
    };

    static void Callback(const char* module, const uint8_t* data, size_t length, void* user) {
        auto* tag = static_cast<Tag*>(user);
        std::lock_guard lock(tag->recorder->mutex_);
        tag->recorder->deliveries_.push_back({tag->name, module, Bytes(data, data + length)});
    }

    std::vector<Delivery> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(deliveries_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

using ModulesTest = PtyDeviceTest;

TEST_P(ModulesTest, OnePassDeliversEveryQueuedPayloadInRegistrationThenArrivalOrder) {
    Recorder recorder;
    Recorder::Tag light{&recorder, "light"};
    Recorder::Tag climate{&recorder, "climate"};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &light), HALYX_OK);
    ASSERT_EQ(halyx_RegisterModule(&handle_, "climate", &Recorder::Callback, &climate), HALYX_OK);

    // One transmission: climate, light, climate; then light again on its own.
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(
        NameId("climate"), {1, 1}, {{NameId("light"), {2}}, {NameId("climate"), {3, 3, 3}}})));
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {4, 4})));

    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    const std::vector<Delivery> expected = {
        {"light", "light", {2}},
        {"light", "light", {4, 4}},
        {"climate", "climate", {1, 1}},
        {"climate", "climate", {3, 3, 3}},
    };
    EXPECT_EQ(recorder.Take(), expected);

    // Everything was taken out: a second pass delivers nothing.
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_P(ModulesTest, RegisteringAgainKeepsOneEntryWithTheSecondCallback) {
    Recorder recorder;
    Recorder::Tag first{&recorder, "first"};
    Recorder::Tag second{&recorder, "second"};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &first), HALYX_OK);
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &second), HALYX_OK);

    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {9})));
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_EQ(recorder.Take(), (std::vector<Delivery>{{"second", "light", {9}}}));

    EXPECT_EQ(halyx_UnregisterModule(&handle_, "light"), HALYX_OK);
    EXPECT_EQ(halyx_UnregisterModule(&handle_, "light"), HALYX_ERR_INVALID_ARGUMENT);  // it was the only one
    EXPECT_EQ(halyx_UnregisterModule(&handle_, "never registered"), HALYX_ERR_INVALID_ARGUMENT);

    // Unregistered: its payloads are no longer delivered.
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {10})));
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_P(ModulesTest, PollingSwitchedOffLeavesPayloadsQueued) {
    Recorder recorder;
    Recorder::Tag tag{&recorder, "light"};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &tag), HALYX_OK);
    ASSERT_EQ(halyx_SetModulePollingEnabled(&handle_, false), HALYX_OK);

    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {5})));
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_TRUE(recorder.Take().empty());

    ASSERT_EQ(halyx_SetModulePollingEnabled(&handle_, true), HALYX_OK);
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_EQ(recorder.Take(), (std::vector<Delivery>{{"light", "light", {5}}}));
}

TEST_P(ModulesTest, RegistrationsSurviveAReconnectAndNoPassRunsWithoutALiveLink) {
    Recorder recorder;
    Recorder::Tag tag{&recorder, "light"};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &tag), HALYX_OK);
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {6})));

    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_TRUE(recorder.Take().empty());

    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_EQ(recorder.Take(), (std::vector<Delivery>{{"light", "light", {6}}}));
}

TEST_P(ModulesTest, LatestDataIsTheNewestPayload) {
    ASSERT_NO_FATAL_FAILURE(
        SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {1, 2, 3}, {{NameId("light"), {4, 5, 6, 7}}})));

    uint8_t buffer[8] = {};
    ASSERT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{4, 5, 6, 7}));
    // The older payload was discarded with it.
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_ERR_TIMEOUT);
}

TEST_P(ModulesTest, LatestDataThatDoesNotFitIsRefusedAndLost) {
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), Bytes(10, 0xAB))));
    uint8_t buffer[10] = {};
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", buffer, 4), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(10, 0));  // nothing copied
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_ERR_TIMEOUT);

    // Exactly the payload size fits.
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), Bytes(10, 0xCD))));
    ASSERT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(10, 0xCD));
}

TEST_P(ModulesTest, LatestDataNeedsALiveLinkAndTakesNothingWithout) {
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {8})));
    ASSERT_EQ(halyx_Disconnect(&handle_), HALYX_OK);
    uint8_t buffer[4] = {};
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_ERR_NOT_CONNECTED);
    // Argument errors come before the link check.
    EXPECT_EQ(halyx_GetLatestData(&handle_, nullptr, buffer, sizeof buffer), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", nullptr, sizeof buffer), HALYX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(halyx_GetLatestData(&handle_, "light", buffer, 0), HALYX_ERR_INVALID_ARGUMENT);

    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_OK);
    EXPECT_EQ(buffer[0], 8);
}

TEST_P(ModulesTest, PollAndLatestDataShareOneQueue) {
    Recorder recorder;
    Recorder::Tag tag{&recorder, "light"};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &Recorder::Callback, &tag), HALYX_OK);
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(ModuleDataPayload(NameId("light"), {1})));
    uint8_t buffer[4] = {};
    ASSERT_EQ(halyx_GetLatestData(&handle_, "light", buffer, sizeof buffer), HALYX_OK);
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_TRUE(recorder.Take().empty());
}

// A callback may change registrations; the change applies from the next pass.
struct Reentrant {
    ts_base_t* handle;
    Recorder* recorder;
    Recorder::Tag tag;
};

void RegisterAnotherAndUnregisterSelf(const char* module, const uint8_t* data, size_t length, void* user) {
    auto* self = static_cast<Reentrant*>(user);
    Recorder::Callback(module, data, length, &self->tag);
    halyx_RegisterModule(self->handle, "climate", &Recorder::Callback, &self->tag);
    halyx_UnregisterModule(self->handle, "light");
}

TEST_P(ModulesTest, CallbacksMayChangeRegistrationsForTheNextPass) {
    Recorder recorder;
    Reentrant context{&handle_, &recorder, {&recorder, "cb"}};
    ASSERT_EQ(halyx_RegisterModule(&handle_, "light", &RegisterAnotherAndUnregisterSelf, &context), HALYX_OK);
    ASSERT_NO_FATAL_FAILURE(SendModuleDataAndWait(
        ModuleDataPayload(NameId("light"), {1}, {{NameId("light"), {2}}, {NameId("climate"), {3}}})));

    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    // Both light payloads in this pass; climate was registered during it.
    EXPECT_EQ(recorder.Take(), (std::vector<Delivery>{{"cb", "light", {1}}, {"cb", "light", {2}}}));
    ASSERT_EQ(halyx_PollModules(&handle_), HALYX_OK);
    EXPECT_EQ(recorder.Take(), (std::vector<Delivery>{{"cb", "climate", {3}}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModulesTest,
                         ::testing::Values(DeviceKind::Tessaron, DeviceKind::TessaronAnimate), DeviceKindName);

}  // namespace
}  // namespace halyx::test
