// Counters the status page reports: per protocol and per zone.
//
// Thread contract: counters are atomics, written by the receiving thread or
// a device writer and read by the status server at any time; the current
// source is locked.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "frame_types.h"
#include "latency_window.h"
#include "protocol/refusal.h"

namespace halyx::bridge {

using Counter = std::atomic<uint64_t>;

inline void Bump(Counter& counter, uint64_t by = 1) { counter.fetch_add(by, std::memory_order_relaxed); }
inline uint64_t Read(const Counter& counter) { return counter.load(std::memory_order_relaxed); }

inline constexpr std::size_t kRefusalCount = static_cast<std::size_t>(Refusal::kCount);

struct ProtocolStats {
    Counter accepted{0};
    std::array<Counter, kRefusalCount> refused{};
    void Refuse(Refusal why) { Bump(refused[static_cast<std::size_t>(why)]); }
};

// Why a zone's frame (or a packet for it) did not reach the device.
enum class DropCause : uint8_t {
    kLinkDown,        // the device was not connected
    kWriteFailed,     // the library could not hand the frame to the line
    kLowerPriority,   // an E1.31 packet lost to a source of higher priority
    kOutOfSequence,   // an E1.31 packet older than its source's last
    kCount
};
inline constexpr std::size_t kDropCauseCount = static_cast<std::size_t>(DropCause::kCount);
// "link_down", "write_failed", "lower_priority", "out_of_sequence".
std::string_view DropCauseName(DropCause cause);

struct ZoneStats {
    Counter received{0};    // complete frames from the network
    Counter written{0};     // handed to the line whole
    Counter superseded{0};  // replaced by a newer frame before being written
    std::array<Counter, kDropCauseCount> dropped{};
    Counter dataLosses{0};  // times the data-loss action ran
    std::atomic<bool> dataLost{false};
    LatencyWindow latency;  // packet arrival to the last byte handed to the line

    void Drop(DropCause why) { Bump(dropped[static_cast<std::size_t>(why)]); }

    void SetSource(const Source& source) {
        std::lock_guard lock(sourceMutex_);
        source_ = source;
    }
    std::optional<Source> CurrentSource() {
        std::lock_guard lock(sourceMutex_);
        return source_;
    }

private:
    std::mutex sourceMutex_;
    std::optional<Source> source_;
};

}  // namespace halyx::bridge
