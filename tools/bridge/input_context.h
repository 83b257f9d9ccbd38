// What the protocol inputs share: the zone map, the frame assembler, the
// counters and the log. All of it belongs to the receiving thread, except
// the counters, which are atomics.
#pragma once

#include <array>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "frame_assembler.h"
#include "log.h"
#include "router.h"
#include "stats.h"

namespace halyx::bridge {

struct InputContext {
    const Router& router;
    FrameAssembler& assembler;
    ProtocolStats& stats;
    std::vector<ZoneStats*> zoneStats;  // by zone number
    Log& log;
};

inline Source SourceOf(Protocol protocol, const sockaddr_in& from, int16_t priority = -1) {
    Source source;
    source.protocol = protocol;
    std::memcpy(source.ip.data(), &from.sin_addr, source.ip.size());
    source.port = ntohs(from.sin_port);
    source.priority = priority;
    return source;
}

}  // namespace halyx::bridge
