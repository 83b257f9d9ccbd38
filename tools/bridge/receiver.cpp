#include "receiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "protocol/e131.h"

namespace halyx::bridge {
namespace {

// Room for bursts of several devices' frames between two reads.
constexpr int kReceiveBufferBytes = 1 << 20;
// Larger than any datagram of the three protocols.
constexpr std::size_t kDatagramBytes = 65536;

std::string GroupText(const std::array<uint8_t, 4>& group) {
    return std::to_string(group[0]) + "." + std::to_string(group[1]) + "." + std::to_string(group[2]) + "." +
           std::to_string(group[3]);
}

// Only the groups this socket joined, not every group of the host
// (Linux delivers those to any socket bound to the port otherwise).
void OwnGroupsOnly(const UdpSocket& socket) {
    const int off = 0;
    ::setsockopt(socket.Fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
    const int bytes = kReceiveBufferBytes;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace

Receiver::Receiver(const BridgeConfig& config, const Router& router, FrameAssembler& assembler,
                   std::array<ProtocolStats, kProtocolCount>& stats, std::vector<ZoneStats*> zoneStats, Log& log)
    : config_(config),
      router_(router),
      assembler_(assembler),
      stats_(stats.data()),
      filter_(SourceFilter::Parse(config.allow, nullptr).value_or(SourceFilter{})),
      log_(log),
      ddp_(InputContext{router, assembler, stats[static_cast<std::size_t>(Protocol::kDdp)], zoneStats, log}),
      e131_(InputContext{router, assembler, stats[static_cast<std::size_t>(Protocol::kE131)], zoneStats, log},
            [this](uint16_t universe) {
                std::string error;
                return JoinE131(universe, error);
            }),
      artnet_(InputContext{router, assembler, stats[static_cast<std::size_t>(Protocol::kArtNet)], zoneStats, log},
              config.listen) {
    ports_ = {config.ports.ddp, config.ports.e131, config.ports.artnet};
}

Receiver::~Receiver() {
    Stop();
    if (wake_ >= 0) ::close(wake_);
}

bool Receiver::Open(std::string& error) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        error = "eventfd failed";
        return false;
    }
    const auto open = [&](Protocol protocol, uint16_t port, bool shared, uint16_t& bound) {
        auto socket = UdpSocket::Bind(config_.listen, port, shared, error);
        if (!socket) {
            error = std::string(ProtocolName(protocol)) + ": " + error;
            return false;
        }
        OwnGroupsOnly(*socket);
        bound = socket->LocalPort();
        endpoints_.push_back(std::make_unique<Endpoint>(Endpoint{protocol, std::move(*socket)}));
        return true;
    };
    if (!open(Protocol::kDdp, config_.ports.ddp, false, ports_.ddp)) return false;
    // The multicast sockets share the E1.31 port with the unicast one.
    if (!open(Protocol::kE131, config_.ports.e131, true, ports_.e131)) return false;
    if (!open(Protocol::kArtNet, config_.ports.artnet, false, ports_.artnet)) return false;
    for (uint16_t universe : router_.Universes(Protocol::kE131)) {
        if (!JoinE131(universe, error)) {
            error = "e131: universe " + std::to_string(universe) + ": " + error;
            return false;
        }
    }
    return true;
}

bool Receiver::JoinE131(uint16_t universe, std::string& error) {
    const std::array<uint8_t, 4> group = E131MulticastGroup(universe);
    auto socket = UdpSocket::Bind(GroupText(group), ports_.e131, true, error);
    if (!socket || !socket->Join(group, config_.listen, error)) return false;
    OwnGroupsOnly(*socket);
    endpoints_.push_back(std::make_unique<Endpoint>(Endpoint{Protocol::kE131, std::move(*socket)}));
    log_.Detail("E131 joined " + GroupText(group) + " universe=" + std::to_string(universe));
    return true;
}

void Receiver::Start() {
    thread_ = std::thread([this] { Run(); });
}

void Receiver::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
}

void Receiver::Dispatch(Endpoint& endpoint, std::span<const uint8_t> datagram, const sockaddr_in& from,
                        Clock::time_point now) {
    ProtocolStats& stats = stats_[static_cast<std::size_t>(endpoint.protocol)];
    if (!filter_.Allows(reinterpret_cast<const sockaddr*>(&from))) {
        stats.Refuse(Refusal::kForeignNetwork);
        return;
    }
    switch (endpoint.protocol) {
        case Protocol::kDdp: ddp_.Handle(datagram, from, now, endpoint.socket); break;
        case Protocol::kE131: e131_.Handle(datagram, from, now); break;
        case Protocol::kArtNet: artnet_.Handle(datagram, from, now, endpoint.socket); break;
        case Protocol::kCount: break;
    }
}

void Receiver::Run() {
    std::vector<uint8_t> buffer(kDatagramBytes);
    std::vector<pollfd> fds;
    Clock::time_point lastTick = Clock::now();
    while (!stop_) {
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        for (const auto& endpoint : endpoints_) fds.push_back(pollfd{endpoint->socket.Fd(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kTickInterval.count()));
        // Sync groups joined while dispatching add endpoints; the ones polled
        // keep their index, so walk only those.
        const std::size_t polled = fds.size() - 1;
        for (std::size_t i = 0; ready > 0 && i < polled; ++i) {
            if ((fds[i + 1].revents & POLLIN) == 0) continue;
            for (int n = 0; n < kBurst; ++n) {
                sockaddr_in from{};
                bool truncated = false;
                const auto length = endpoints_[i]->socket.Receive(buffer, from, truncated);
                if (!length) break;
                const Clock::time_point now = Clock::now();
                if (truncated) {
                    stats_[static_cast<std::size_t>(endpoints_[i]->protocol)].Refuse(Refusal::kBadLength);
                    continue;
                }
                Dispatch(*endpoints_[i], std::span<const uint8_t>(buffer.data(), *length), from, now);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - lastTick >= kTickInterval) {
            lastTick = now;
            e131_.Tick(now);
            assembler_.Tick(now);
        }
    }
}

}  // namespace halyx::bridge
