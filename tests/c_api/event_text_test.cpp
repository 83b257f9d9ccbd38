// Names of the event enumerations and the one-line event text.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "halyx/halyx.h"

namespace {

using NameFn = const char* (*)(int32_t);

// function labels failures in the test output; names must list every value the function knows,
// because any value not listed is expected to give Unknown.
struct NameTable {
    const char* function;
    NameFn fn;
    std::vector<std::pair<int32_t, std::string>> names;  // every known value
};

TEST(CApiEnumNames, EveryValueHasItsTextAndOthersAreUnknown) {
    const std::vector<NameTable> tables = {
        {"EventType", &halyx_EventTypeToString,
         {{0, "BeginInitialization"}, {1, "FinishInitialization"}, {2, "Enabled"}, {4, "Disabled"},
          {8, "Connected"}, {16, "Disconnected"}, {32, "Error"}, {64, "FatalError"},
          {128, "RegisteredEntity"}, {256, "Custom"}, {512, "PinInterrupt"}, {1024, "HeartBeat"},
          {2048, "OTA"}, {4096, "Module"}}},
        {"Status", &halyx_StatusToString,
         {{-1, "Unknown"}, {0, "Booting"}, {1, "Active"}, {2, "Error"}, {3, "Fatal"}}},
        {"DisabledCause", &halyx_DisabledCauseToString,
         {{0, "NoHeartbeat"}, {1, "Manual"}, {2, "EStop"}, {3, "Restart"}}},
        {"ConnectionType", &halyx_ConnectionTypeToString,
         {{0, "USB"}, {1, "WebUSB"}, {2, "I2C"}, {3, "CAN"}, {4, "UART"}}},
        {"ErrorType", &halyx_ErrorTypeToString,
         {{0, "FileNotFound"}, {1, "InvalidFile"}, {2, "EntityNotFound"}, {3, "DeviceMalfunction"},
          {4, "QueueFull"}, {5, "LedStrip"}, {6, "LedMatrix"}, {7, "InvalidAnimationSequence"},
          {8, "InvalidChannel"}, {9, "DuplicateID"}, {10, "InvalidConfigUpload"}, {11, "ModuleError"}}},
        {"FatalErrorType", &halyx_FatalErrorTypeToString,
         {{0, "InitError"}, {1, "BadConfig"}, {2, "StartTask"}, {3, "CreateQueue"}}},
        {"ModuleConnectionType", &halyx_ModuleConnectionTypeToString,
         {{0, "I2C"}, {1, "SPI"}, {2, "UART"}, {3, "DIO"}, {4, "AIO"}}},
    };
    for (const NameTable& table : tables) {
        for (const auto& [value, text] : table.names) EXPECT_EQ(table.fn(value), text) << table.function << value;
        // Values next to and between the known ones, and far outside.
        for (int32_t value : {-2, -1, 3, 5, 12, 13, 4097, INT32_MIN, INT32_MAX}) {
            bool known = false;
            for (const auto& entry : table.names) known = known || entry.first == value;
            if (!known) {
                EXPECT_STREQ(table.fn(value), "Unknown") << table.function << value;
            }
        }
    }
}

// Zeroes the whole struct, so unused detail fields, message arrays and the extra text all start
// empty.
halyx_event Event(int32_t type) {
    halyx_event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

std::string Format(const halyx_event& e) {
    char buffer[256];
    // The 256-byte buffer fits every line in these tests, so the returned length must equal the
    // text actually written.
    const int32_t n = halyx_snprintf_event(buffer, sizeof buffer, &e);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer)));
    return buffer;
}

// Each line is "Event: " and the type name, then that type's fields, then extra="..." when extra
// is set. Custom prints no fields. An Error with an unknown type still prints an empty msg=.
TEST(CApiEventText, EachTypeFormatsItsDetails) {
    std::vector<std::pair<halyx_event, std::string>> cases;
    halyx_event e = Event(HALYX_EVENT_CONNECTED);
    e.connection.connType = HALYX_CONNECTION_UART;
    cases.emplace_back(e, "Event: Connected connType=UART");
    e.type = HALYX_EVENT_DISCONNECTED;
    // This case reuses the Connected event with only its type changed; connType 9 is outside the
    // named values 0 to 4 and prints as Unknown.
    e.connection.connType = 9;
    cases.emplace_back(e, "Event: Disconnected connType=Unknown");
    e = Event(HALYX_EVENT_DISABLED);
    e.disabled.cause = HALYX_DISABLED_ESTOP;
    cases.emplace_back(e, "Event: Disabled cause=EStop");
    e = Event(HALYX_EVENT_ERROR);
    e.error.errorType = HALYX_ERROR_TYPE_QUEUE_FULL;
    std::strcpy(e.error.msg, "queue 3");
    cases.emplace_back(e, "Event: Error errorType=QueueFull msg=queue 3");
    e = Event(HALYX_EVENT_FATAL_ERROR);
    e.fatalError.fatalType = HALYX_FATAL_START_TASK;
    std::strcpy(e.fatalError.msg, "led");
    cases.emplace_back(e, "Event: FatalError fatalType=StartTask msg=led");
    e = Event(HALYX_EVENT_REGISTERED_ENTITY);
    e.registeredEntity.id = 4660;
    cases.emplace_back(e, "Event: RegisteredEntity id=4660");
    e = Event(HALYX_EVENT_PIN_INTERRUPT);
    e.pinInterrupt.pin = 200;
    cases.emplace_back(e, "Event: PinInterrupt pin=200");
    e = Event(HALYX_EVENT_HEART_BEAT);
    e.heartBeat.status = -1;
    e.heartBeat.enabled = 1;
    e.heartBeat.usb = 0;
    e.heartBeat.can = 255;
    cases.emplace_back(e, "Event: HeartBeat status=Unknown enabled=1 usb=0 can=255");
    e = Event(HALYX_EVENT_CUSTOM);
    e.custom.customType = 5;
    cases.emplace_back(e, "Event: Custom");
    e = Event(HALYX_EVENT_ENABLED);
    e.extra = "abc";
    cases.emplace_back(e, "Event: Enabled extra=\"abc\"");
    // 3 is neither 0 nor a single bit like the named event types, so it prints as Unknown with no
    // fields.
    e = Event(3);
    cases.emplace_back(e, "Event: Unknown");
    e = Event(HALYX_EVENT_ERROR);
    e.error.errorType = 99;
    e.extra = "x";
    cases.emplace_back(e, "Event: Error errorType=Unknown msg= extra=\"x\"");
    for (const auto& [event, text] : cases) EXPECT_EQ(Format(event), text);
}

TEST(CApiEventText, UnterminatedMessageIsReadOnlyWithinItsArray) {
    halyx_event e = Event(HALYX_EVENT_ERROR);
    // msg is filled with no terminator; the expected 32 'm's show that reading stops at the end of
    // the array.
    std::memset(e.error.msg, 'm', sizeof e.error.msg);
    EXPECT_EQ(Format(e), "Event: Error errorType=FileNotFound msg=" + std::string(32, 'm'));
}

TEST(CApiEventText, CutToTheBufferAndReportsTheFullLength) {
    halyx_event e = Event(HALYX_EVENT_CONNECTED);
    e.connection.connType = HALYX_CONNECTION_UART;
    e.extra = "tail";

    // The first piece alone does not fit: its length, and nothing more.
    char small[10];
    std::memset(small, '#', sizeof small);
    // The head "Event: Connected" is 16 characters; 9 of them and the terminator fit in 10 bytes.
    // The return is 16, the length up to the first piece that does not fit, not the full 43.
    EXPECT_EQ(halyx_snprintf_event(small, sizeof small, &e), 16);
    EXPECT_STREQ(small, "Event: Co");

    // The detail does not fit: head + detail, and the extra is left out.
    char medium[20];
    // The head plus " connType=UART" is 16 + 14 = 30; 19 characters fit in 20 bytes, and the extra
    // is not counted.
    EXPECT_EQ(halyx_snprintf_event(medium, sizeof medium, &e), 30);
    EXPECT_STREQ(medium, "Event: Connected co");

    // Everything but the end of the extra fits.
    char large[36];
    // Adding " extra=\"tail\"" (13 characters) gives the full 43, and 35 characters fit in 36
    // bytes.
    EXPECT_EQ(halyx_snprintf_event(large, sizeof large, &e), 43);
    EXPECT_STREQ(large, "Event: Connected connType=UART extr");

    char one[1] = {'#'};
    // A one-byte buffer gets only the terminator, yet the return is still the head's 16.
    EXPECT_EQ(halyx_snprintf_event(one, 1, &e), 16);
    EXPECT_EQ(one[0], '\0');
}

TEST(CApiEventText, BadArgumentsGiveMinusOne) {
    const halyx_event e = Event(HALYX_EVENT_OTA);
    char buffer[8] = "keep";
    // A null buffer, zero size and null event each give -1, and the buffer keeps its earlier
    // contents.
    EXPECT_EQ(halyx_snprintf_event(nullptr, 8, &e), -1);
    EXPECT_EQ(halyx_snprintf_event(buffer, 0, &e), -1);
    EXPECT_EQ(halyx_snprintf_event(buffer, sizeof buffer, nullptr), -1);
    EXPECT_STREQ(buffer, "keep");
}

}  // namespace
