#include "artnet_input.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "halyx/halyx.h"

namespace halyx::bridge {

std::array<uint8_t, 4> LocalAddressToward(const sockaddr_in& to) {
    std::array<uint8_t, 4> out{};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return out;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Connecting a datagram socket sends nothing; it only picks the route.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        std::memcpy(out.data(), &local.sin_addr, out.size());
    }
    ::close(fd);
    return out;
}

ArtNetInput::ArtNetInput(InputContext context, std::string listen)
    : context_(std::move(context)), listen_(std::move(listen)) {}

void ArtNetInput::Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now,
                         UdpSocket& socket) {
    const auto parsed = ParseArtNet(datagram);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        context_.stats.Refuse(*refusal);
    } else if (const ArtDmx* dmx = std::get_if<ArtDmx>(&parsed)) {
        if (context_.router.Dmx(Protocol::kArtNet, dmx->portAddress).empty()) {
            context_.stats.Refuse(Refusal::kUnsupported);  // a port-address no zone uses
            return;
        }
        Bump(context_.stats.accepted);
        context_.assembler.Dmx(Protocol::kArtNet, dmx->portAddress, dmx->data, 0, SourceOf(Protocol::kArtNet, from),
                               now);
    } else if (std::holds_alternative<ArtSync>(parsed)) {
        Bump(context_.stats.accepted);
        context_.assembler.Sync(Protocol::kArtNet, 0, now);
    } else if (const ArtPoll* poll = std::get_if<ArtPoll>(&parsed)) {
        Bump(context_.stats.accepted);
        Reply(*poll, from, socket, now);
    } else {
        Bump(context_.stats.accepted);  // a packet of the protocol the bridge has no use for
    }
}

void ArtNetInput::Reply(const ArtPoll& poll, const sockaddr_in& from, UdpSocket& socket, Clock::time_point now) {
    ArtPollReplyInfo info;
    in_addr bound{};
    ::inet_pton(AF_INET, listen_.c_str(), &bound);
    if (bound.s_addr == htonl(INADDR_ANY)) {
        info.ip = LocalAddressToward(from);
    } else {
        std::memcpy(info.ip.data(), &bound, info.ip.size());
    }
    info.port = socket.LocalPort();
    info.shortName = "halyx-bridge";
    info.longName = std::string("halyx-bridge ") + halyx_GetVersion();
    info.nodeReport = "#0001 [0000] halyx-bridge running";
    for (uint16_t port : context_.router.Universes(Protocol::kArtNet)) {
        if (!poll.targeted || (port >= poll.targetBottom && port <= poll.targetTop)) info.portAddresses.push_back(port);
    }
    const std::vector<std::vector<uint8_t>> replies = BuildArtPollReplies(info);
    if (!replies_.Take(now, static_cast<uint32_t>(replies.size()))) return;
    for (const std::vector<uint8_t>& reply : replies) socket.SendTo(reply, from);
}

}  // namespace halyx::bridge
