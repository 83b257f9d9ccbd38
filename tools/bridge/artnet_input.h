// Art-Net datagrams: ArtDmx into the zones, ArtSync, and an ArtPollReply per
// output port for each ArtPoll so consoles discover the node.
//
// Thread contract: the receiving thread only.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "input_context.h"
#include "protocol/artnet.h"
#include "reply_budget.h"
#include "udp_socket.h"

namespace halyx::bridge {

class ArtNetInput {
public:
    // `listen` is the address the Art-Net socket is bound to; it goes into
    // the poll replies (for 0.0.0.0, the address that reaches the poller).
    ArtNetInput(InputContext context, std::string listen);

    void Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now, UdpSocket& socket);

private:
    void Reply(const ArtPoll& poll, const sockaddr_in& from, UdpSocket& socket, Clock::time_point now);

    InputContext context_;
    std::string listen_;
    ReplyBudget replies_;
};

// The local address the system would send from to reach `to`; 0.0.0.0 when
// there is no route.
std::array<uint8_t, 4> LocalAddressToward(const sockaddr_in& to);

}  // namespace halyx::bridge
