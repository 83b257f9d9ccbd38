// DDP datagrams: pixel writes into the zones' shared pixel space, pushes,
// and answers to status and configuration queries.
//
// Thread contract: the receiving thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>
#include <vector>

#include "input_context.h"
#include "protocol/ddp.h"
#include "reply_budget.h"
#include "udp_socket.h"

namespace halyx::bridge {

class DdpInput {
public:
    explicit DdpInput(InputContext context) : context_(std::move(context)) {}

    // One datagram from `from`; an answer to a query goes back through `socket`.
    void Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now, UdpSocket& socket);

private:
    void Answer(const DdpPacket& query, const sockaddr_in& from, UdpSocket& socket);

    InputContext context_;
    ReplyBudget replies_;
};

}  // namespace halyx::bridge
