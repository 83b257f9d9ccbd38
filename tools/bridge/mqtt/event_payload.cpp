#include "event_payload.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

namespace halyx::bridge::mqtt {
namespace {

constexpr std::array<halyx_event_type, 13> kOffered = {
    HALYX_EVENT_BEGIN_INITIALIZATION, HALYX_EVENT_FINISH_INITIALIZATION, HALYX_EVENT_ENABLED,
    HALYX_EVENT_DISABLED,             HALYX_EVENT_CONNECTED,             HALYX_EVENT_DISCONNECTED,
    HALYX_EVENT_ERROR,                HALYX_EVENT_FATAL_ERROR,           HALYX_EVENT_REGISTERED_ENTITY,
    HALYX_EVENT_CUSTOM,               HALYX_EVENT_PIN_INTERRUPT,         HALYX_EVENT_OTA,
    HALYX_EVENT_MODULE};

// A fixed text field of the event record, up to its terminator or its end.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string Hex(const std::uint8_t* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0F];
    }
    return hex;
}

}  // namespace

const std::vector<std::string>& OfferedEventTypes() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (halyx_event_type type : kOffered) list.emplace_back(halyx_EventTypeToString(type));
        return list;
    }();
    return names;
}

std::optional<std::string> OfferedEventType(const halyx::Event& event) {
    if (std::find(kOffered.begin(), kOffered.end(), event.type) == kOffered.end()) return std::nullopt;
    return std::string(halyx_EventTypeToString(event.type));
}

std::string EventPayload(const halyx::Event& event) {
    nlohmann::json doc = {{"event_type", halyx_EventTypeToString(event.type)}};
    switch (event.type) {
        case HALYX_EVENT_DISABLED: doc["cause"] = halyx_DisabledCauseToString(event.disabled.cause); break;
        case HALYX_EVENT_CONNECTED:
        case HALYX_EVENT_DISCONNECTED:
            doc["connection"] = halyx_ConnectionTypeToString(event.connection.connType);
            break;
        case HALYX_EVENT_ERROR:
            doc["error_type"] = halyx_ErrorTypeToString(event.error.errorType);
            doc["message"] = FieldText(event.error.msg);
            break;
        case HALYX_EVENT_FATAL_ERROR:
            doc["fatal_type"] = halyx_FatalErrorTypeToString(event.fatalError.fatalType);
            doc["message"] = FieldText(event.fatalError.msg);
            break;
        case HALYX_EVENT_REGISTERED_ENTITY: doc["id"] = event.registeredEntity.id; break;
        case HALYX_EVENT_CUSTOM: {
            const std::size_t length = std::min<std::size_t>(event.custom.length, sizeof event.custom.data);
            doc["custom_type"] = event.custom.customType;
            doc["data"] = Hex(event.custom.data, length);
            break;
        }
        case HALYX_EVENT_PIN_INTERRUPT: doc["pin"] = event.pinInterrupt.pin; break;
        default: break;
    }
    if (event.HasExtraText()) doc["extra"] = event.extraText;
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace halyx::bridge::mqtt
