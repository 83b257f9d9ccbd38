// Keeps a flood of one kind of log line (e.g. refused commands from a busy
// or hostile publisher) to one line per interval, telling how many were left
// out in between. Not thread-safe: the caller holds its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace halyx::bridge::mqtt {

class LogLimiter {
public:
    explicit LogLimiter(std::chrono::steady_clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

    // The line to log for an occurrence of `kind` now (with " (N more since
    // the last)" appended when some were left out), or nothing.
    std::optional<std::string> Line(const std::string& kind, std::string line,
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        Slot& slot = slots_[kind];
        if (slot.logged && now - *slot.logged < interval_) {
            ++slot.skipped;
            return std::nullopt;
        }
        if (slot.skipped > 0) line += " (" + std::to_string(slot.skipped) + " more since the last)";
        slot.logged = now;
        slot.skipped = 0;
        return line;
    }

private:
    struct Slot {
        std::optional<std::chrono::steady_clock::time_point> logged;
        std::uint64_t skipped = 0;
    };
    std::chrono::steady_clock::duration interval_;
    std::map<std::string, Slot> slots_;
};

}  // namespace halyx::bridge::mqtt
