// The simulator's line log: one line per decoded command, request, file and
// event, in the format documented in README.md. Lines go to a stream when
// enabled; the newest lines are kept, numbered, for the terminal and web
// views.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "command_decoder.h"

namespace halyx::sim {

class EventLog {
public:
    // `out` may be null (lines are then only kept for the view).
    explicit EventLog(std::FILE* out) : out_(out) {}

    void Line(std::string line);
    // Copy of the newest kRecentLines lines, oldest first.
    std::vector<std::string> Recent() const;
    // Lines numbered above `seq` that are still kept, oldest first; `seq`
    // becomes the number of the newest line. Lines are numbered from 1.
    std::vector<std::string> Since(uint64_t& seq) const;

    static constexpr std::size_t kRecentLines = 8;
    static constexpr std::size_t kKeptLines = 200;

private:
    std::FILE* out_;
    mutable std::mutex mutex_;
    std::deque<std::string> kept_;
    uint64_t newest_ = 0;  // number of the newest line
};

// "255,0,16"
std::string FormatColor(Rgb color);
// Text in double quotes; quotes, backslashes and non-printable bytes escaped.
std::string QuoteText(std::string_view text);
// Lower-case hex digits of the bytes, no separators.
std::string Hex(const uint8_t* bytes, std::size_t count);
// "0x1a2b"
std::string HexId(uint16_t id);

// Names of the event types and of the enumerations carried by events, as the
// SDK prints them; "Unknown" outside their tables.
std::string_view EventTypeName(uint32_t type);
std::string_view StatusName(int8_t status);
std::string_view ConnectionTypeName(uint8_t type);
std::string_view ErrorTypeName(uint8_t type);
std::string_view FatalErrorTypeName(uint8_t type);
std::string_view DisabledCauseName(uint8_t cause);

// Reverse lookups for options and scripts: a name from the tables above or a
// decimal number. False when neither.
bool ParseEventType(std::string_view text, uint32_t& out);
bool ParseStatus(std::string_view text, int8_t& out);
bool ParseConnectionType(std::string_view text, uint8_t& out);
bool ParseErrorType(std::string_view text, uint8_t& out);
bool ParseFatalErrorType(std::string_view text, uint8_t& out);
bool ParseDisabledCause(std::string_view text, uint8_t& out);

// Log line for an outgoing event record (22 bytes) and its optional extra
// text: "EVT <Type> <details>".
std::string DescribeEvent(const uint8_t* record, std::string_view extra);

}  // namespace halyx::sim
