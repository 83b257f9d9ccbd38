// The script format of the virtual device: parsing and what each action does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "halyx/name_id.hpp"
#include "script_runner.h"

namespace halyx::sim {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// gmock records every call the runner makes on its target, so each test can expect exactly the
// device actions a script step should cause.
class MockTarget : public ScriptTarget {
public:
    MOCK_METHOD(void, ScriptLog, (const std::string& line), (override));
    MOCK_METHOD(void, WaitForHandshake, (const std::atomic<bool>& stop), (override));
    MOCK_METHOD(void, SendEventRecord, (uint32_t type, const std::vector<uint8_t>& data, const std::string& extra),
                (override));
    MOCK_METHOD(void, SetStatus, (int8_t status), (override));
    MOCK_METHOD(void, SetEnabled, (bool enabled), (override));
    MOCK_METHOD(void, SetHeartbeat, (bool on), (override));
    MOCK_METHOD(bool, SendModule, (const std::string& name, const std::vector<uint8_t>* bytes), (override));
    MOCK_METHOD(void, Restart, (uint16_t delayMs), (override));
    MOCK_METHOD(void, Unplug, (uint32_t downMs), (override));
    MOCK_METHOD(void, Quit, (), (override));
};

// Parses a whole script. A parse error fails the calling test and prints the parser's message. The
// steps are returned either way.
std::vector<ScriptStep> Parse(const std::string& text) {
    std::istringstream in(text);
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_TRUE(ParseScript(in, steps, error)) << error;
    return steps;
}

TEST(SimScript, ParsesEveryActionSkippingCommentsAndBlankLines) {
    const auto steps = Parse(
        "# a demo\n"
        "\n"
        "wait-handshake\n"
        "sleep 250   # then\n"
        "custom 7 0102ff\n"
        "error QueueFull the queue is full\n"
        "fatal 2\n"
        "event OTA\n"
        "pin 9\n"
        "entity desk\n"
        "enable\n"
        "disable EStop\n"
        "status Error\n"
        "heartbeat off\n"
        "module climate 0000803f\n"
        "restart 500\n"
        "note hello world\n"
        "quit\n");
    ASSERT_EQ(steps.size(), 16u);
    EXPECT_EQ(steps[0].verb, ScriptVerb::WaitHandshake);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].verb, ScriptVerb::Sleep);
    EXPECT_EQ(steps[1].number, 250u);
    // The stored source has the trailing comment and the spaces before it removed.
    EXPECT_EQ(steps[1].source, "sleep 250");
    EXPECT_EQ(steps[2].code, 7);
    // The hex string is read two digits per byte, so 0102ff becomes 0x01, 0x02, 0xFF.
    EXPECT_THAT(steps[2].bytes, ElementsAre(0x01, 0x02, 0xFF));
    EXPECT_EQ(steps[3].code, 4);  // QueueFull
    EXPECT_EQ(steps[3].text, "the queue is full");
    EXPECT_EQ(steps[4].code, 2);
    EXPECT_EQ(steps[5].number, 2048u);
    EXPECT_EQ(steps[9].code, 2);  // EStop
    EXPECT_EQ(steps[10].status, 2);
    EXPECT_FALSE(steps[11].flag);
    // A module line with hex data sets hasBytes, which is what later decides whether SendModule
    // gets a byte vector or no data.
    EXPECT_TRUE(steps[12].hasBytes);
    EXPECT_EQ(steps[13].number, 500u);
    EXPECT_EQ(steps[14].text, "hello world");
    EXPECT_EQ(steps[15].verb, ScriptVerb::Quit);
}

// Every case must fail with an error that names its line, counted from 1 across all lines. The
// step list must stay empty rather than hold the steps that parsed. An odd number of hex digits
// (abc) gives the same message as data that is too long.
TEST(SimScript, RefusesBadLinesWithTheirNumber) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sleep\n", "line 1: sleep needs milliseconds"},
        {"sleep -3\n", "line 1: sleep needs milliseconds"},
        {"note ok\nfly away\n", "line 2: unknown action 'fly'"},
        {"custom 300\n", "line 1: custom needs a type 0-255"},
        {"custom 1 0102030405060708090a0b0c0d0e0f1011\n", "line 1: custom data must be at most 16 bytes"},
        {"custom 1 abc\n", "line 1: custom data must be at most 16 bytes"},
        {"error Oops\n", "line 1: error needs a type"},
        {"event Sometimes\n", "line 1: event needs a type"},
        {"heartbeat maybe\n", "line 1: heartbeat needs on or off"},
        {"restart 70000\n", "line 1: restart needs milliseconds 0-65535"},
        {"unplug\n", "line 1: unplug needs milliseconds 0-600000"},
        {"unplug 600001\n", "line 1: unplug needs milliseconds 0-600000"},
        {"module\n", "line 1: module needs a module name"},
        {"status Sleepy\n", "line 1: status needs a status name"},
    };
    for (const auto& [text, expected] : cases) {
        std::istringstream in(text);
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ParseScript(in, steps, error)) << text;
        EXPECT_THAT(error, HasSubstr(expected)) << text;
        EXPECT_TRUE(steps.empty());
    }
}

TEST(SimScript, ActionsBuildEventRecords) {
    MockTarget target;
    // A runner built with no steps can still execute single parsed steps handed to it one at a
    // time.
    ScriptRunner runner({}, target);
    // Steps may log as they run, so any number of ScriptLog calls is allowed and only the device
    // actions are checked.
    EXPECT_CALL(target, ScriptLog(_)).Times(::testing::AnyNumber());

    // The custom record is 18 bytes: the type 7 in byte 0, the data from byte 1 on, zeros after
    // it, and 2 in the last byte. It is sent as event type 256.
    std::vector<uint8_t> custom(18, 0);
    custom[0] = 7;
    custom[1] = 0x01;
    custom[2] = 0x02;
    custom[17] = 2;
    EXPECT_CALL(target, SendEventRecord(256, ElementsAreArray(custom), ""));
    runner.Execute(Parse("custom 7 0102\n")[0]);

    // A message longer than the record's 17 bytes also travels whole.
    const std::string message = "the device queue overflowed";
    std::vector<uint8_t> error(18, 0);
    error[0] = 4;
    // Byte 0 holds the QueueFull code 4, and bytes 1 to 17 hold only the first 17 characters of
    // the message.
    std::copy_n(message.begin(), 17, error.begin() + 1);
    EXPECT_CALL(target, SendEventRecord(32, ElementsAreArray(error), message));
    runner.Execute(Parse("error QueueFull " + message + "\n")[0]);

    // The entity record carries just the first two bytes of the name's id.
    const auto id = NameIdBytes("desk");
    std::vector<uint8_t> entity(18, 0);
    entity[0] = id[0];
    entity[1] = id[1];
    EXPECT_CALL(target, SendEventRecord(128, ElementsAreArray(entity), ""));
    runner.Execute(Parse("entity desk\n")[0]);

    std::vector<uint8_t> disabled(18, 0);
    disabled[0] = 1;
    EXPECT_CALL(target, SetEnabled(false));
    EXPECT_CALL(target, SendEventRecord(4, ElementsAreArray(disabled), ""));
    // Disabling does two things: it turns the device off through SetEnabled and sends a record
    // whose first byte is the reason code, 1 for Manual.
    runner.Execute(Parse("disable Manual\n")[0]);

    EXPECT_CALL(target, SendModule("climate", ::testing::Pointee(ElementsAre(0xAA, 0xBB)))).WillOnce(::testing::Return(true));
    runner.Execute(Parse("module climate aabb\n")[0]);
    // A module line without data passes a null pointer rather than an empty vector.
    EXPECT_CALL(target, SendModule("motion", nullptr)).WillOnce(::testing::Return(true));
    runner.Execute(Parse("module motion\n")[0]);

    EXPECT_CALL(target, Restart(1500));
    runner.Execute(Parse("restart 1500\n")[0]);
    EXPECT_CALL(target, Unplug(250));
    runner.Execute(Parse("unplug 250\n")[0]);
    EXPECT_CALL(target, ScriptLog("NOTE checkpoint one"));
    runner.Execute(Parse("note checkpoint one\n")[0]);
}

// Start runs the script while the test thread keeps going. Stop must end the hour-long sleep early
// and keep the runner from reaching quit, so Quit is expected zero times.
TEST(SimScript, StopInterruptsALongSleep) {
    MockTarget target;
    EXPECT_CALL(target, ScriptLog(_)).Times(::testing::AnyNumber());
    EXPECT_CALL(target, Quit()).Times(0);
    ScriptRunner runner(Parse("sleep 3600000\nquit\n"), target);
    const auto start = std::chrono::steady_clock::now();
    runner.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runner.Stop();
    // Generous bound: only a hang would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace halyx::sim
