#pragma once

// Asks whatever is at the other end of a byte transport who it is: one
// handshake request, then the answer or a time-out. Unlike a session's
// Connect it keeps no state, accepts an answer of any firmware version (the
// caller decides what to make of it) and logs neither the request nor the
// time-out, so many ports can be probed at once without noise.

#include <cstdint>
#include <memory>
#include <optional>

#include "transport/messages.h"
#include "serial/serial_io.h"

namespace halyx::internal {

// Sends a frame delimiter (so a device holding half a frame from an earlier
// host drops it), then the handshake request, and waits up to `timeoutMs`
// for the response carrying its identifier. Responses to other requests,
// events and anything else are ignored. The transport is released (its
// reader stopped) before this returns. Must not be called on the transport's
// delivering thread.
std::optional<Response::ResponseHandshakeInfo> ProbeHandshake(std::unique_ptr<ISerialIO> io, int32_t timeoutMs);

}  // namespace halyx::internal
