// Events through the public C header: conversion of every type, handlers,
// the queue, the latest event and the lifetime of the texts handed out.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c_api/c_api_test_util.h"

namespace halyx::test {
namespace {

class CApiEvents : public ConnectedDevice {
protected:
    // Handlers run in registration order, so once the waiter (registered
    // after a test's own handlers) has seen an event, they have too.
    void AttachWaiter() { waiter_.Attach(&handle_); }

    void Send(const std::string& typeDataExtra) { SendEvent(typeDataExtra, waiter_, ++sent_); }

    // Takes everything queued (at most 128).
    std::vector<halyx_event> TakeAll() {
        std::vector<halyx_event> events(128);
        int32_t count = -1;
        EXPECT_EQ(halyx_GetEvents(&handle_, events.data(), 128, &count), 0);
        events.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
        return events;
    }

    EventWaiter waiter_;
    std::size_t sent_ = 0;
};

halyx_event Zeroed(int32_t type) {
    halyx_event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

// Compares type and every union byte.
void ExpectSameRecord(const halyx_event& actual, const halyx_event& expected, const std::string& what) {
    EXPECT_EQ(actual.type, expected.type) << what;
    const auto* a = reinterpret_cast<const uint8_t*>(&actual.disabled);
    const auto* b = reinterpret_cast<const uint8_t*>(&expected.disabled);
    const std::size_t unionSize = offsetof(halyx_event, extra) - offsetof(halyx_event, disabled);
    EXPECT_EQ(Hex(std::vector<uint8_t>(a, a + unionSize)), Hex(std::vector<uint8_t>(b, b + unionSize))) << what;
}

struct ConversionCase {
    const char* name;
    std::string wire;  // "<type> <hex data> [<hex extra>]" as the peer sends it
    halyx_event expected;
    const char* extra;  // expected extra text or null
};

std::vector<ConversionCase> ConversionCases() {
    std::vector<ConversionCase> cases;
    auto add = [&](const char* name, std::string wire, halyx_event e, const char* extra = nullptr) {
        cases.push_back({name, std::move(wire), e, extra});
    };
    // Types without details keep an all-zero union whatever the data bytes.
    add("BeginInitialization", "0 ffffffff", Zeroed(HALYX_EVENT_BEGIN_INITIALIZATION));
    add("FinishInitialization", "1 01", Zeroed(HALYX_EVENT_FINISH_INITIALIZATION));
    add("Enabled with extra", "2 00 616263", Zeroed(HALYX_EVENT_ENABLED), "abc");
    add("OTA", "2048 0102", Zeroed(HALYX_EVENT_OTA));
    add("Module", "4096 0102", Zeroed(HALYX_EVENT_MODULE));
    add("unknown type 3", "3 0102030405", Zeroed(3));
    {
        halyx_event e = Zeroed(HALYX_EVENT_DISABLED);
        e.disabled.cause = HALYX_DISABLED_ESTOP;
        add("Disabled", "4 02ff", e);
    }
    {
        halyx_event e = Zeroed(HALYX_EVENT_CONNECTED);
        e.connection.connType = HALYX_CONNECTION_UART;
        add("Connected", "8 04", e);
        e.type = HALYX_EVENT_DISCONNECTED;
        e.connection.connType = 200;  // unsigned byte, widened
        add("Disconnected", "16 c8", e);
    }
    {
        // The message stops at its first zero byte.
        halyx_event e = Zeroed(HALYX_EVENT_ERROR);
        e.error.errorType = HALYX_ERROR_TYPE_QUEUE_FULL;
        std::strcpy(e.error.msg, "hello");
        add("Error", "32 0468656c6c6f00787878", e, "more detail");
        cases.back().wire += " 6d6f72652064657461696c";
    }
    {
        // Seventeen message bytes without a terminator: all kept, terminated.
        halyx_event e = Zeroed(HALYX_EVENT_ERROR);
        e.error.errorType = 11;
        std::strcpy(e.error.msg, "ABCDEFGHIJKLMNOPQ");
        add("Error, 17 bytes", "32 0b4142434445464748494a4b4c4d4e4f5051", e);
    }
    {
        halyx_event e = Zeroed(HALYX_EVENT_FATAL_ERROR);
        e.fatalError.fatalType = HALYX_FATAL_BAD_CONFIG;
        std::strcpy(e.fatalError.msg, "boom");
        add("FatalError", "64 01626f6f6d", e);
    }
    {
        halyx_event e = Zeroed(HALYX_EVENT_REGISTERED_ENTITY);
        e.registeredEntity.id = 4660;
        add("RegisteredEntity", "128 3412ff", e);
        e.registeredEntity.id = 65535;  // never negative
        add("RegisteredEntity max", "128 ffff", e);
    }
    {
        halyx_event e = Zeroed(HALYX_EVENT_CUSTOM);
        e.custom.customType = 7;
        for (uint8_t i = 0; i < 16; ++i) e.custom.data[i] = static_cast<uint8_t>(0xA0 + i);
        e.custom.length = 16;
        add("Custom", "256 07a0a1a2a3a4a5a6a7a8a9aaabacadaeaf10", e);
    }
    {
        halyx_event e = Zeroed(HALYX_EVENT_PIN_INTERRUPT);
        e.pinInterrupt.pin = 42;
        add("PinInterrupt", "512 2a09", e);
    }
    {
        // Status 0xFF is -1 (Unknown), widened with its sign.
        halyx_event e = Zeroed(HALYX_EVENT_HEART_BEAT);
        e.heartBeat.status = -1;
        e.heartBeat.enabled = 1;
        e.heartBeat.usb = 0;
        e.heartBeat.can = 2;
        add("HeartBeat", "1024 ff010002ee", e);
    }
    return cases;
}

// Each case through the queue and through a handler: the same conversion.
TEST_P(CApiEvents, EveryTypeConvertsByItsLayout) {
    struct Captured {
        std::vector<halyx_event> records;
        std::vector<std::string> extras;
    } captured;
    ASSERT_EQ(halyx_AddEventHandler(
                  &handle_,
                  [](halyx_event* e, void* user) {
                      auto* c = static_cast<Captured*>(user);
                      c->records.push_back(*e);
                      c->extras.push_back(e->extra ? e->extra : "<null>");
                  },
                  &captured),
              0);
    AttachWaiter();

    const std::vector<ConversionCase> cases = ConversionCases();
    for (const ConversionCase& c : cases) Send(c.wire);
    const std::vector<halyx_event> queued = TakeAll();
    ASSERT_EQ(queued.size(), cases.size());
    ASSERT_EQ(captured.records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ConversionCase& c = cases[i];
        ExpectSameRecord(queued[i], c.expected, std::string(c.name) + " (queue)");
        ExpectSameRecord(captured.records[i], c.expected, std::string(c.name) + " (handler)");
        if (c.extra == nullptr) {
            EXPECT_EQ(queued[i].extra, nullptr) << c.name;
            EXPECT_EQ(captured.extras[i], "<null>") << c.name;
        } else {
            ASSERT_NE(queued[i].extra, nullptr) << c.name;
            EXPECT_STREQ(queued[i].extra, c.extra) << c.name;
            EXPECT_EQ(captured.extras[i], c.extra) << c.name;
        }
    }
}

TEST_P(CApiEvents, GetEventsTakesOnlyWhatFitsOldestFirst) {
    AttachWaiter();
    halyx_event events[16];
    int32_t count = -1;
    EXPECT_EQ(halyx_GetEvents(&handle_, events, 16, &count), 0);
    EXPECT_EQ(count, 0);

    for (int i = 0; i < 10; ++i) Send("128 " + Hex({static_cast<uint8_t>(i)}));

    count = -1;
    EXPECT_EQ(halyx_GetEvents(&handle_, events, 0, &count), 1);
    EXPECT_EQ(halyx_GetEvents(&handle_, events, -4, &count), 1);
    EXPECT_EQ(halyx_GetEvents(&handle_, nullptr, 3, &count), 1);
    EXPECT_EQ(halyx_GetEvents(&handle_, events, 3, nullptr), 1);
    EXPECT_EQ(count, -1);

    ASSERT_EQ(halyx_GetEvents(&handle_, events, 3, &count), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].registeredEntity.id, i);

    ASSERT_EQ(halyx_GetEvents(&handle_, events, 16, &count), 0);
    ASSERT_EQ(count, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(events[i].registeredEntity.id, i + 3);

    ASSERT_EQ(halyx_GetEvents(&handle_, events, 16, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_P(CApiEvents, HandlersRunInRegistrationOrderEachWithItsOwnRecord) {
    struct Call {
        int handler;
        int32_t type;
        int32_t id;
        std::string extra;
    };
    struct Log {
        std::vector<Call> calls;
    } log;
    struct Handler {
        int number;
        Log* log;
    };
    // Each handler scribbles over its record after reading it.
    auto handler = [](halyx_event* e, void* user) {
        auto* h = static_cast<Handler*>(user);
        h->log->calls.push_back({h->number, e->type, e->registeredEntity.id, e->extra ? e->extra : "<null>"});
        e->type = -7;
        e->registeredEntity.id = -7;
        e->extra = "scribbled";
    };
    Handler first{1, &log}, second{2, &log};
    ASSERT_EQ(halyx_AddEventHandler(&handle_, handler, &first), 0);
    ASSERT_EQ(halyx_AddEventHandler(&handle_, handler, &second), 0);
    ASSERT_EQ(halyx_AddEventHandler(&handle_, handler, &first), 0);  // duplicates are called again
    EXPECT_EQ(halyx_AddEventHandler(&handle_, nullptr, &first), 1);
    AttachWaiter();

    Send("128 0500 78");
    Send("128 0600");
    ASSERT_EQ(log.calls.size(), 6u);
    const int expectedOrder[] = {1, 2, 1, 1, 2, 1};
    for (std::size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(log.calls[i].handler, expectedOrder[i]) << i;
        EXPECT_EQ(log.calls[i].type, HALYX_EVENT_REGISTERED_ENTITY) << i;
        EXPECT_EQ(log.calls[i].id, i < 3 ? 5 : 6) << i;
        EXPECT_EQ(log.calls[i].extra, i < 3 ? "x" : "<null>") << i;
    }
}

TEST_P(CApiEvents, LatestEventIsKeptUntilANewerOneOrADisconnect) {
    AttachWaiter();
    halyx_event latest;
    EXPECT_EQ(halyx_GetLatestEvent(&handle_, nullptr), 1);
    std::memset(&latest, 0x5A, sizeof latest);
    EXPECT_EQ(halyx_GetLatestEvent(&handle_, &latest), 4);
    EXPECT_EQ(latest.type, 0x5A5A5A5A);  // untouched

    Send("512 11 6669727374");
    for (int round = 0; round < 2; ++round) {  // not consumed by reading
        ASSERT_EQ(halyx_GetLatestEvent(&handle_, &latest), 0);
        EXPECT_EQ(latest.type, HALYX_EVENT_PIN_INTERRUPT);
        EXPECT_EQ(latest.pinInterrupt.pin, 0x11);
        ASSERT_NE(latest.extra, nullptr);
        EXPECT_STREQ(latest.extra, "first");
    }
    Send("512 12");
    ASSERT_EQ(halyx_GetLatestEvent(&handle_, &latest), 0);
    EXPECT_EQ(latest.pinInterrupt.pin, 0x12);
    EXPECT_EQ(latest.extra, nullptr);

    ASSERT_EQ(halyx_Disconnect(&handle_), 0);
    EXPECT_EQ(halyx_GetLatestEvent(&handle_, &latest), 3);
    // Queued events outlive the disconnect.
    EXPECT_EQ(TakeAll().size(), 2u);
}

// Texts handed out belong to the calling thread and live until that
// thread's next call of the same function.
TEST_P(CApiEvents, ExtraTextsArePerThreadAndLastUntilTheThreadsNextCall) {
    AttachWaiter();
    Send("2 00 6f6e65");  // "one"
    halyx_event mine[4];
    int32_t count = 0;
    ASSERT_EQ(halyx_GetEvents(&handle_, mine, 4, &count), 0);
    ASSERT_EQ(count, 1);
    const char* myText = mine[0].extra;
    ASSERT_NE(myText, nullptr);
    halyx_event myLatest;
    ASSERT_EQ(halyx_GetLatestEvent(&handle_, &myLatest), 0);
    const char* myLatestText = myLatest.extra;
    ASSERT_NE(myLatestText, nullptr);

    Send("2 00 74776f74776f");  // "twotwo"
    std::string otherQueued, otherLatest;
    std::thread other([&] {
        halyx_event theirs[4];
        int32_t n = 0;
        if (halyx_GetEvents(&handle_, theirs, 4, &n) == 0 && n == 1 && theirs[0].extra) otherQueued = theirs[0].extra;
        halyx_event latest;
        if (halyx_GetLatestEvent(&handle_, &latest) == 0 && latest.extra) otherLatest = latest.extra;
    });
    other.join();
    EXPECT_EQ(otherQueued, "twotwo");
    EXPECT_EQ(otherLatest, "twotwo");
    EXPECT_STREQ(myText, "one");        // untouched by the other thread
    EXPECT_STREQ(myLatestText, "one");  // idem

    // This thread's next call reuses its own storage.
    Send("2 00 7468726565");  // "three"
    ASSERT_EQ(halyx_GetEvents(&handle_, mine, 4, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(mine[0].extra, "three");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CApiEvents, ::testing::Values(Kind::Tessaron, Kind::TessaronAnimate),
                         ParamName);

}  // namespace
}  // namespace halyx::test
