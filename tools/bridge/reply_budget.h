// How many answers (DDP query replies, ArtPollReplies) the bridge sends per
// second at most. An answer is larger than the packet asking for it, so
// without a bound a flood of requests with a forged sender address would
// make the bridge flood that address.
//
// Thread contract: not locked; the receiving thread only.
#pragma once

#include <chrono>
#include <cstdint>

#include "frame_types.h"

namespace halyx::bridge {

class ReplyBudget {
public:
    // Datagrams per second. Consoles poll every few seconds and a node
    // answers with one ArtPollReply per port (at most 255): room for two
    // full answers a second, or many consoles polling a few ports.
    static constexpr uint32_t kPerSecond = 512;

    // True when an answer of `datagrams` datagrams may go out now (and
    // counts them).
    bool Take(Clock::time_point now, uint32_t datagrams = 1) {
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            windowStart_ = now;
            used_ = 0;
        }
        if (used_ + datagrams > kPerSecond) return false;
        used_ += datagrams;
        return true;
    }

private:
    Clock::time_point windowStart_{};
    uint32_t used_ = 0;
};

}  // namespace halyx::bridge
