#pragma once

#include <cstdint>

namespace halyx::internal {

// How one outgoing transmission ended. Only Sent means every frame of it
// reached the line whole.
enum class SendResult : uint8_t {
    Sent = 0,
    NotReady,    // no framer, transport or writer: the link is not attached
    Refused,     // the message cannot travel (too large, malformed)
    NoBuffer,    // no pool buffer came free within the wait
    LineFailed,  // the line refused the bytes or stalled past the write time-out
};

}  // namespace halyx::internal
