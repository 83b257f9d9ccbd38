#include "event_log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace halyx::sim {

namespace {

// "\x1b" for the byte 0x1b.
void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

// Control bytes as \xNN, as quoted texts show them: a line that carries
// text from the web page or a script cannot move a terminal's cursor,
// change its colours or split into two lines. Other bytes stay.
std::string EscapeControls(std::string line) {
    auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::none_of(line.begin(), line.end(), isControl)) return line;
    std::string out;
    for (const char c : line) {
        if (isControl(c)) {
            AppendHexEscape(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void EventLog::Line(std::string line) {
    line = EscapeControls(std::move(line));
    std::lock_guard lock(mutex_);
    if (out_ != nullptr) {
        std::fputs(line.c_str(), out_);
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    kept_.push_back(std::move(line));
    ++newest_;
    while (kept_.size() > kKeptLines) kept_.pop_front();
}

std::vector<std::string> EventLog::Recent() const {
    std::lock_guard lock(mutex_);
    const std::size_t skip = kept_.size() > kRecentLines ? kept_.size() - kRecentLines : 0;
    return {kept_.begin() + static_cast<std::ptrdiff_t>(skip), kept_.end()};
}

std::vector<std::string> EventLog::Since(uint64_t& seq) const {
    std::lock_guard lock(mutex_);
    const uint64_t oldest = newest_ - kept_.size();  // number of the line before the first kept
    const uint64_t from = std::clamp(seq, oldest, newest_);
    seq = newest_;
    return {kept_.begin() + static_cast<std::ptrdiff_t>(from - oldest), kept_.end()};
}

std::string FormatColor(Rgb color) {
    return std::to_string(color.r) + "," + std::to_string(color.g) + "," + std::to_string(color.b);
}

std::string QuoteText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            AppendHexEscape(out, byte);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string Hex(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string HexId(uint16_t id) {
    const uint8_t be[2] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)};
    return "0x" + Hex(be, 2);
}

namespace {

struct EventTypeEntry {
    uint32_t value;
    std::string_view name;
};

constexpr std::array<EventTypeEntry, 14> kEventTypes = {{
    {0, "BeginInitialization"},
    {1, "FinishInitialization"},
    {2, "Enabled"},
    {4, "Disabled"},
    {8, "Connected"},
    {16, "Disconnected"},
    {32, "Error"},
    {64, "FatalError"},
    {128, "RegisteredEntity"},
    {256, "Custom"},
    {512, "PinInterrupt"},
    {1024, "HeartBeat"},
    {2048, "OTA"},
    {4096, "Module"},
}};

constexpr std::array<std::string_view, 5> kStatusNames = {"Booting", "Active", "Error", "Fatal", ""};
constexpr std::array<std::string_view, 5> kConnectionTypes = {"USB", "WebUSB", "I2C", "CAN", "UART"};
constexpr std::array<std::string_view, 12> kErrorTypes = {
    "FileNotFound", "InvalidFile",  "EntityNotFound", "DeviceMalfunction",
    "QueueFull",    "LedStrip",     "LedMatrix",      "InvalidAnimationSequence",
    "InvalidChannel", "DuplicateID", "InvalidConfigUpload", "ModuleError"};
constexpr std::array<std::string_view, 4> kFatalTypes = {"InitError", "BadConfig", "StartTask",
                                                         "CreateQueue"};
constexpr std::array<std::string_view, 4> kDisabledCauses = {"NoHeartbeat", "Manual", "EStop", "Restart"};

template <std::size_t N>
std::string_view NameAt(const std::array<std::string_view, N>& table, unsigned index) {
    return index < N && !table[index].empty() ? table[index] : std::string_view("Unknown");
}

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max())) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

template <std::size_t N>
bool ParseFromTable(const std::array<std::string_view, N>& table, std::string_view text, uint8_t& out) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!table[i].empty() && table[i] == text) {
            out = static_cast<uint8_t>(i);
            return true;
        }
    }
    return ParseNumber(text, out);
}

// Message bytes of an Error/FatalError record: from byte 5 up to the first
// zero, never past byte 21.
std::string_view RecordMessage(const uint8_t* record) {
    const char* text = reinterpret_cast<const char*>(record + 5);
    std::size_t n = 0;
    while (n < 17 && text[n] != '\0') ++n;
    return {text, n};
}

}  // namespace

std::string_view EventTypeName(uint32_t type) {
    for (const EventTypeEntry& e : kEventTypes) {
        if (e.value == type) return e.name;
    }
    return "Unknown";
}

std::string_view StatusName(int8_t status) {
    return status < 0 ? std::string_view("Unknown") : NameAt(kStatusNames, static_cast<unsigned>(status));
}
std::string_view ConnectionTypeName(uint8_t type) { return NameAt(kConnectionTypes, type); }
std::string_view ErrorTypeName(uint8_t type) { return NameAt(kErrorTypes, type); }
std::string_view FatalErrorTypeName(uint8_t type) { return NameAt(kFatalTypes, type); }
std::string_view DisabledCauseName(uint8_t cause) { return NameAt(kDisabledCauses, cause); }

bool ParseEventType(std::string_view text, uint32_t& out) {
    for (const EventTypeEntry& e : kEventTypes) {
        if (e.name == text) {
            out = e.value;
            return true;
        }
    }
    return ParseNumber(text, out);
}

bool ParseStatus(std::string_view text, int8_t& out) {
    if (text == "Unknown") {
        out = -1;
        return true;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (kStatusNames[i] == text) {
            out = static_cast<int8_t>(i);
            return true;
        }
    }
    return ParseNumber(text, out);
}

bool ParseConnectionType(std::string_view text, uint8_t& out) { return ParseFromTable(kConnectionTypes, text, out); }
bool ParseErrorType(std::string_view text, uint8_t& out) { return ParseFromTable(kErrorTypes, text, out); }
bool ParseFatalErrorType(std::string_view text, uint8_t& out) { return ParseFromTable(kFatalTypes, text, out); }
bool ParseDisabledCause(std::string_view text, uint8_t& out) { return ParseFromTable(kDisabledCauses, text, out); }

std::string DescribeEvent(const uint8_t* record, std::string_view extra) {
    uint32_t type = 0;
    std::memcpy(&type, record, 4);
    std::string line = "EVT ";
    line += EventTypeName(type);
    if (EventTypeName(type) == "Unknown") line += " type=" + std::to_string(type);
    switch (type) {
    case 4: line += " cause=" + std::string(DisabledCauseName(record[4])); break;
    case 8:
    case 16: line += " connType=" + std::string(ConnectionTypeName(record[4])); break;
    case 32:
        line += " errorType=" + std::string(ErrorTypeName(record[4])) + " msg=" + QuoteText(RecordMessage(record));
        break;
    case 64:
        line += " fatalType=" + std::string(FatalErrorTypeName(record[4])) +
                " msg=" + QuoteText(RecordMessage(record));
        break;
    case 128: line += " id=" + std::to_string(record[4] | (record[5] << 8)); break;
    case 256:
        line += " customType=" + std::to_string(record[4]) + " data=" +
                Hex(record + 5, record[21] <= 16 ? record[21] : 16) + " length=" + std::to_string(record[21]);
        break;
    case 512: line += " pin=" + std::to_string(record[4]); break;
    case 1024:
        line += " status=" + std::string(StatusName(static_cast<int8_t>(record[4]))) +
                " enabled=" + std::to_string(record[5]) + " usb=" + std::to_string(record[6]) +
                " can=" + std::to_string(record[7]);
        break;
    default: break;
    }
    if (!extra.empty()) line += " extra=" + QuoteText(extra);
    return line;
}

}  // namespace halyx::sim
