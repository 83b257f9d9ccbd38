// The receiving thread: the UDP sockets of the three protocols (E1.31 also
// on the multicast group of each universe), one poll() over all of them,
// the source-network filter, and the periodic work of the inputs.
//
// Thread contract: Open, then Start, then Stop, from one controlling
// thread. Everything behind the inputs runs on the receiving thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "artnet_input.h"
#include "bridge_config.h"
#include "ddp_input.h"
#include "e131_input.h"
#include "protocol/source_filter.h"
#include "udp_socket.h"

namespace halyx::bridge {

struct BoundPorts {
    uint16_t ddp = 0;
    uint16_t e131 = 0;
    uint16_t artnet = 0;
};

class Receiver {
public:
    // Ticks run at least this often, traffic or not.
    static constexpr std::chrono::milliseconds kTickInterval{20};
    // Datagrams read from one socket before the others get their turn.
    static constexpr int kBurst = 64;

    Receiver(const BridgeConfig& config, const Router& router, FrameAssembler& assembler,
             std::array<ProtocolStats, kProtocolCount>& stats, std::vector<ZoneStats*> zoneStats, Log& log);
    ~Receiver();

    // Binds the sockets and joins the groups; false with `error` when one
    // cannot be opened.
    bool Open(std::string& error);
    BoundPorts Ports() const { return ports_; }

    void Start();
    void Stop();

private:
    struct Endpoint {
        Protocol protocol;
        UdpSocket socket;
    };
    void Run();
    bool JoinE131(uint16_t universe, std::string& error);
    void Dispatch(Endpoint& endpoint, std::span<const uint8_t> datagram, const sockaddr_in& from,
                  Clock::time_point now);

    const BridgeConfig& config_;
    const Router& router_;
    FrameAssembler& assembler_;
    ProtocolStats* stats_;
    SourceFilter filter_;
    Log& log_;
    DdpInput ddp_;
    E131Input e131_;
    ArtNetInput artnet_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;  // grows on the receiving thread (sync groups)
    BoundPorts ports_;
    int wake_ = -1;  // eventfd that ends the poll
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace halyx::bridge
