#include "event_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "halyx/name_id.hpp"

namespace halyx::cli {
namespace {

// A fixed-size text field of the event record, up to its first zero byte.
std::string_view Field(const char* text, std::size_t capacity) { return {text, strnlen(text, capacity)}; }

std::span<const std::uint8_t> CustomData(const halyx_event_custom& custom) {
    const std::size_t length = std::min<std::size_t>(custom.length, sizeof custom.data);
    return {custom.data, length};
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::string EventText(const halyx_event& e) {
    std::string line = std::string("Event: ") + halyx_EventTypeToString(e.type);
    switch (e.type) {
        case HALYX_EVENT_DISABLED:
            line += std::string(" cause=") + halyx_DisabledCauseToString(e.disabled.cause);
            break;
        case HALYX_EVENT_CONNECTED:
        case HALYX_EVENT_DISCONNECTED:
            line += std::string(" connType=") + halyx_ConnectionTypeToString(e.connection.connType);
            break;
        case HALYX_EVENT_ERROR:
            line += std::string(" errorType=") + halyx_ErrorTypeToString(e.error.errorType) +
                    " msg=" + Quoted(Field(e.error.msg, sizeof e.error.msg));
            break;
        case HALYX_EVENT_FATAL_ERROR:
            line += std::string(" fatalType=") + halyx_FatalErrorTypeToString(e.fatalError.fatalType) +
                    " msg=" + Quoted(Field(e.fatalError.msg, sizeof e.fatalError.msg));
            break;
        case HALYX_EVENT_REGISTERED_ENTITY:
            line += " id=" + std::to_string(e.registeredEntity.id);
            break;
        case HALYX_EVENT_CUSTOM: {
            const auto data = CustomData(e.custom);
            line += " customType=" + std::to_string(e.custom.customType) +
                    " data=" + (data.empty() ? std::string("-") : HexBytes(data));
            break;
        }
        case HALYX_EVENT_PIN_INTERRUPT:
            line += " pin=" + std::to_string(e.pinInterrupt.pin);
            break;
        case HALYX_EVENT_HEART_BEAT:
            line += std::string(" status=") + halyx_StatusToString(e.heartBeat.status) +
                    " enabled=" + std::to_string(e.heartBeat.enabled) + " usb=" + std::to_string(e.heartBeat.usb) +
                    " can=" + std::to_string(e.heartBeat.can);
            break;
        default:
            break;
    }
    if (e.extra != nullptr) line += " extra=" + Quoted(e.extra);
    return line;
}

nlohmann::ordered_json EventJson(const halyx_event& e) {
    nlohmann::ordered_json out;
    out["event"] = halyx_EventTypeToString(e.type);
    switch (e.type) {
        case HALYX_EVENT_DISABLED:
            out["cause"] = halyx_DisabledCauseToString(e.disabled.cause);
            break;
        case HALYX_EVENT_CONNECTED:
        case HALYX_EVENT_DISCONNECTED:
            out["connType"] = halyx_ConnectionTypeToString(e.connection.connType);
            break;
        case HALYX_EVENT_ERROR:
            out["errorType"] = halyx_ErrorTypeToString(e.error.errorType);
            out["msg"] = std::string(Field(e.error.msg, sizeof e.error.msg));
            break;
        case HALYX_EVENT_FATAL_ERROR:
            out["fatalType"] = halyx_FatalErrorTypeToString(e.fatalError.fatalType);
            out["msg"] = std::string(Field(e.fatalError.msg, sizeof e.fatalError.msg));
            break;
        case HALYX_EVENT_REGISTERED_ENTITY:
            out["id"] = e.registeredEntity.id;
            break;
        case HALYX_EVENT_CUSTOM:
            out["customType"] = e.custom.customType;
            out["data"] = HexBytes(CustomData(e.custom));
            break;
        case HALYX_EVENT_PIN_INTERRUPT:
            out["pin"] = e.pinInterrupt.pin;
            break;
        case HALYX_EVENT_HEART_BEAT:
            out["status"] = halyx_StatusToString(e.heartBeat.status);
            out["enabled"] = e.heartBeat.enabled != 0;
            out["usb"] = e.heartBeat.usb != 0;
            out["can"] = e.heartBeat.can != 0;
            break;
        default:
            break;
    }
    if (e.extra != nullptr) out["extra"] = e.extra;
    return out;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void SentNames::Add(std::string kind, std::string name) {
    const std::uint16_t id = NameId(name);
    entries_.push_back({id, std::move(kind), std::move(name)});
}

std::string SentNames::Explain(std::string_view text) const {
    constexpr std::size_t kDigits = 4;  // a 16-bit identifier
    std::string out;
    std::vector<std::uint16_t> explained;
    for (std::size_t at = text.find("0x"); at != std::string_view::npos; at = text.find("0x", at + 1)) {
        if (at + 2 + kDigits > text.size()) break;
        unsigned value = 0;
        bool hex = true;
        for (std::size_t i = 0; i < kDigits && hex; ++i) {
            const auto digit = HexDigit(text[at + 2 + i]);
            hex = digit.has_value();
            value = value * 16 + static_cast<unsigned>(digit.value_or(0));
        }
        // A longer run of hex digits is some other number, not an identifier.
        if (!hex || (at + 2 + kDigits < text.size() && HexDigit(text[at + 2 + kDigits]))) continue;
        const auto id = static_cast<std::uint16_t>(value);
        if (std::find(explained.begin(), explained.end(), id) != explained.end()) continue;
        for (const Entry& entry : entries_) {
            if (entry.id != id) continue;
            if (!out.empty()) out += "; ";
            out += std::string(text.substr(at, 2 + kDigits)) + " is " + entry.kind + " " + Quoted(entry.name);
            explained.push_back(id);
            break;
        }
    }
    return out;
}

}  // namespace halyx::cli
