// E1.31 datagrams: per-universe source arbitration (priority, sequence,
// time-out, stream termination), data into the zones, sync packets.
//
// Thread contract: the receiving thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "input_context.h"
#include "protocol/e131.h"
#include "protocol/e131_arbiter.h"

namespace halyx::bridge {

class E131Input {
public:
    // Sync universes joined at most, besides the configured universes: a
    // sender cannot make the bridge join groups without end.
    static constexpr std::size_t kMaxSyncUniverses = 16;

    // `joinSync` is asked to join the multicast group of a sync universe a
    // data packet names (once per universe); false when it could not.
    E131Input(InputContext context, std::function<bool(uint16_t)> joinSync);

    void Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now);
    // Forgets silent sources.
    void Tick(Clock::time_point now);

private:
    void Data(const E131Data& packet, const sockaddr_in& from, Clock::time_point now);
    void DropForZones(uint16_t universe, DropCause cause);

    InputContext context_;
    std::function<bool(uint16_t)> joinSync_;
    std::map<uint16_t, UniverseArbiter> arbiters_;  // one per configured universe, made at start
    SyncSequenceFilter syncFilter_;
    std::set<uint16_t> syncUniverses_;  // asked to join
};

}  // namespace halyx::bridge
