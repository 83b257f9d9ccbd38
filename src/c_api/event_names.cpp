// Names of the event-related enumerations and the one-line event text.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "halyx/halyx.h"

namespace {

constexpr const char* kUnknown = "Unknown";

// Name at `value` in a dense table starting at 0, or "Unknown".
template <std::size_t N>
const char* Lookup(const char* const (&names)[N], int32_t value) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : kUnknown;
}

// snprintf into `buffer + offset` with what remains of `size`
// (offset < size).
#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
int Append(char* buffer, size_t size, int offset, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer + offset, size - static_cast<size_t>(offset), format, args);
    va_end(args);
    return written;
}

}  // namespace

extern "C" {

HALYX_API const char* halyx_EventTypeToString(halyx_event_type type) {
    switch (type) {
        case HALYX_EVENT_BEGIN_INITIALIZATION: return "BeginInitialization";
        case HALYX_EVENT_FINISH_INITIALIZATION: return "FinishInitialization";
        case HALYX_EVENT_ENABLED: return "Enabled";
        case HALYX_EVENT_DISABLED: return "Disabled";
        case HALYX_EVENT_CONNECTED: return "Connected";
        case HALYX_EVENT_DISCONNECTED: return "Disconnected";
        case HALYX_EVENT_ERROR: return "Error";
        case HALYX_EVENT_FATAL_ERROR: return "FatalError";
        case HALYX_EVENT_REGISTERED_ENTITY: return "RegisteredEntity";
        case HALYX_EVENT_CUSTOM: return "Custom";
        case HALYX_EVENT_PIN_INTERRUPT: return "PinInterrupt";
        case HALYX_EVENT_HEART_BEAT: return "HeartBeat";
        case HALYX_EVENT_OTA: return "OTA";
        case HALYX_EVENT_MODULE: return "Module";
        default: return kUnknown;
    }
}

HALYX_API const char* halyx_StatusToString(halyx_status status) {
    static const char* const kNames[] = {"Booting", "Active", "Error", "Fatal"};
    return Lookup(kNames, status);  // -1 and anything else: "Unknown"
}

HALYX_API const char* halyx_DisabledCauseToString(halyx_disabled_cause cause) {
    static const char* const kNames[] = {"NoHeartbeat", "Manual", "EStop", "Restart"};
    return Lookup(kNames, cause);
}

HALYX_API const char* halyx_ConnectionTypeToString(halyx_connection_type type) {
    static const char* const kNames[] = {"USB", "WebUSB", "I2C", "CAN", "UART"};
    return Lookup(kNames, type);
}

HALYX_API const char* halyx_ErrorTypeToString(halyx_error_type type) {
    static const char* const kNames[] = {"FileNotFound",    "InvalidFile",
                                         "EntityNotFound",  "DeviceMalfunction",
                                         "QueueFull",       "LedStrip",
                                         "LedMatrix",       "InvalidAnimationSequence",
                                         "InvalidChannel",  "DuplicateID",
                                         "InvalidConfigUpload", "ModuleError"};
    return Lookup(kNames, type);
}

HALYX_API const char* halyx_FatalErrorTypeToString(halyx_fatal_error_type type) {
    static const char* const kNames[] = {"InitError", "BadConfig", "StartTask", "CreateQueue"};
    return Lookup(kNames, type);
}

HALYX_API const char* halyx_ModuleConnectionTypeToString(halyx_module_connection_type type) {
    static const char* const kNames[] = {"I2C", "SPI", "UART", "DIO", "AIO"};
    return Lookup(kNames, type);
}

HALYX_API int32_t halyx_snprintf_event(char* buffer, size_t size, const halyx_event* event) {
    if (buffer == nullptr || size == 0 || event == nullptr) return -1;

    const int head = std::snprintf(buffer, size, "Event: %s", halyx_EventTypeToString(event->type));
    if (head < 0 || static_cast<size_t>(head) >= size) return head;

    // The message arrays are bounded by their size, so a caller-made record
    // without a terminator is never read past its end.
    constexpr int kMsg = static_cast<int>(sizeof event->error.msg);
    int detail = 0;
    switch (event->type) {
        case HALYX_EVENT_DISABLED:
            detail = Append(buffer, size, head, " cause=%s", halyx_DisabledCauseToString(event->disabled.cause));
            break;
        case HALYX_EVENT_CONNECTED:
        case HALYX_EVENT_DISCONNECTED:
            detail = Append(buffer, size, head, " connType=%s",
                            halyx_ConnectionTypeToString(event->connection.connType));
            break;
        case HALYX_EVENT_ERROR:
            detail = Append(buffer, size, head, " errorType=%s msg=%.*s",
                            halyx_ErrorTypeToString(event->error.errorType), kMsg, event->error.msg);
            break;
        case HALYX_EVENT_FATAL_ERROR:
            detail = Append(buffer, size, head, " fatalType=%s msg=%.*s",
                            halyx_FatalErrorTypeToString(event->fatalError.fatalType), kMsg,
                            event->fatalError.msg);
            break;
        case HALYX_EVENT_REGISTERED_ENTITY:
            detail = Append(buffer, size, head, " id=%d", static_cast<int>(event->registeredEntity.id));
            break;
        case HALYX_EVENT_PIN_INTERRUPT:
            detail = Append(buffer, size, head, " pin=%d", static_cast<int>(event->pinInterrupt.pin));
            break;
        case HALYX_EVENT_HEART_BEAT:
            detail = Append(buffer, size, head, " status=%s enabled=%d usb=%d can=%d",
                            halyx_StatusToString(event->heartBeat.status), static_cast<int>(event->heartBeat.enabled),
                            static_cast<int>(event->heartBeat.usb), static_cast<int>(event->heartBeat.can));
            break;
        default:
            break;
    }
    if (detail < 0) return detail;

    int total = head + detail;
    if (static_cast<size_t>(total) < size && event->extra != nullptr) {
        const int tail = Append(buffer, size, total, " extra=\"%s\"", event->extra);
        if (tail < 0) return tail;
        total += tail;
    }
    return total;
}

}  // extern "C"
