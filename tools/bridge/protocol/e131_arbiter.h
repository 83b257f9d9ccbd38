// Choice between several E1.31 sources sending the same universe, and the
// sequence-number check that drops late packets.
//
// Thread contract: none of these classes locks. Each object belongs to the
// one thread that receives the universe's packets.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/e131.h"

namespace halyx::bridge {

// True when `next` must be dropped after `last` from the same source: the
// signed 8-bit difference next - last is in (-20, 0]. Anything else counts as
// newer, including a jump of 20 or more backwards (a restarted sender).
bool IsOutOfSequence(uint8_t last, uint8_t next);

// A source is identified by its CID alone: the same sender keeps its CID
// when its address changes.
struct SourceKey {
    Cid cid{};
    auto operator<=>(const SourceKey&) const = default;
};

// Arbitration for one universe. The source of the highest priority among the
// live sources owns the universe; among sources of that priority the latest
// packet wins (so two such sources take turns, as a last-takes-precedence
// merge would). A source is live until it has been silent for longer than
// kDataLossTimeout or has sent a stream-terminated packet.
class UniverseArbiter {
public:
    static constexpr std::chrono::milliseconds kDataLossTimeout{2500};
    // Sources remembered per universe; a further one is dropped until one
    // times out, so a flood of made-up CIDs cannot grow the table.
    static constexpr std::size_t kMaxSources = 16;

    enum class Verdict {
        kAccept,             // use the packet's channels
        kDropSequence,       // late or repeated packet of a known source
        kDropLowerPriority,  // a live source of higher priority owns the universe
        kSourceTerminated,   // the sender ended its stream; it is forgotten at once
        kDropSourceLimit,    // kMaxSources live sources already
    };

    // Offers a data packet from `address` (text like "127.0.0.1:5568"), which
    // is kept for CurrentSource. The packet's own preview flag is not looked
    // at here.
    Verdict Offer(const E131Data& packet, std::string_view address, std::chrono::steady_clock::time_point now);

    // Forgets sources silent for longer than the time-out. Returns true when
    // this call forgot the last source, so the universe's data is lost now.
    // (A stream-terminated packet that removes the last source is reported by
    // Offer's verdict and HasSource instead.)
    bool Expire(std::chrono::steady_clock::time_point now);

    struct Current {
        std::string address;
        std::string sourceName;
        uint8_t priority = 0;
    };
    // The source of the last accepted packet, while it is remembered.
    std::optional<Current> CurrentSource() const;
    bool HasSource() const;
    std::size_t SourceCount() const { return sources_.size(); }

private:
    struct Source {
        std::string address;
        std::string sourceName;
        uint8_t priority = 0;
        uint8_t sequence = 0;
        std::chrono::steady_clock::time_point lastSeen;
    };
    static bool Live(const Source& s, std::chrono::steady_clock::time_point now) {
        return now - s.lastSeen <= kDataLossTimeout;
    }
    void Forget(std::map<SourceKey, Source>::iterator it);

    std::map<SourceKey, Source> sources_;
    std::optional<SourceKey> current_;
};

// Sequence check for synchronisation packets, per source and
// synchronisation address (their numbers run apart from data packets').
class SyncSequenceFilter {
public:
    static constexpr std::size_t kMaxEntries = 256;

    // False when the packet is late or repeated and must be dropped.
    bool Accept(const E131Sync& packet, std::chrono::steady_clock::time_point now);
    // Forgets entries silent for longer than UniverseArbiter::kDataLossTimeout.
    void Expire(std::chrono::steady_clock::time_point now);
    std::size_t Size() const { return last_.size(); }

private:
    struct Key {
        Cid cid{};
        uint16_t syncUniverse = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        uint8_t sequence = 0;
        std::chrono::steady_clock::time_point lastSeen;
    };
    std::map<Key, Entry> last_;
};

}  // namespace halyx::bridge
