#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "support/link_stats.h"
#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "transport/send_result.h"
#include "transport/transmission.h"
#include "transport/transmission_pool.h"

namespace halyx::internal {

// Carries whole transmissions over packets: splits outgoing ones (after
// optional compression) into numbered packets, and reassembles incoming
// packets, one transmission at a time, into a pool slot. Used as
// HalyxTP<Packet>.
//
// Threads: the receive path runs on the thread delivering the link's bytes;
// sendTransmission on sending threads, which the caller serialises.
template <typename TPacketT>
class HalyxTP {
public:
    using TransmissionCallback = std::function<void(Transmission::Transmission*)>;

    // How long a sender waits for a pool buffer to come free. The receiving
    // thread never waits: it drops what finds no buffer.
    static constexpr std::chrono::milliseconds kBufferWait{500};

    // Installs itself as the framer's packet handler. The framer is not owned;
    // the destructor does not touch it (it may already be gone). Buffers come
    // from `pool` (the shared pool unless given), which must outlive this.
    explicit HalyxTP(PacketSerial<TPacketT>* serial);
    HalyxTP(PacketSerial<TPacketT>* serial, TransmissionPool& pool);
    ~HalyxTP();

    HalyxTP(const HalyxTP&) = delete;
    HalyxTP& operator=(const HalyxTP&) = delete;

    // Called on the delivery thread with each complete transmission; the
    // callee owns the reference it is given and must release it.
    TransmissionCallback onNewTransmission;

    // Starts the framer reading.
    void Start();

    // Counters for what is sent, received and dropped; null counts nothing.
    // The object must outlive this transport.
    void SetStats(LinkStats* stats) { stats_ = stats; }

    // Builds, compresses if worthwhile, splits and sends one transmission.
    // Failures are logged and reported: Sent only when every packet reached
    // the line whole. A packet the line refused ends the transmission there.
    SendResult sendTransmission(Transmission::TransmissionType type, const uint8_t* payload, std::size_t length);

    // Receive path, called by the framer for every packet.
    void HandlePacket(TPacketT& packet);

private:
    void HandleFirstPacket(const TPacketT& packet);
    void HandleNextPacket(const TPacketT& packet);
    void Finalize();
    void DropRx();
    void ResetRx();

    void Count(LinkStats::Counter LinkStats::*counter) {
        if (stats_) LinkStats::Add(stats_->*counter);
    }

    PacketSerial<TPacketT>* serial_;
    TransmissionPool* pool_;
    LinkStats* stats_ = nullptr;
    bool strayRun_ = false;  // packets arriving with no transmission to join
    int32_t lastPacketId_ = -1;
    PoolSlot* rxSlot_ = nullptr;
    uint32_t rxBytesFilled_ = 0;
};

extern template class HalyxTP<Packet>;

}  // namespace halyx::internal
