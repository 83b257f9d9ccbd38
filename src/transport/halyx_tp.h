#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "transport/transmission.h"
#include "transport/transmission_pool.h"

namespace halyx::internal {

// Carries whole transmissions over packets: splits outgoing ones (after
// optional compression) into numbered packets, and reassembles incoming
// packets, one transmission at a time, into a pool slot. Used as
// HalyxTP<Packet>.
template <typename TPacketT>
class HalyxTP {
public:
    using TransmissionCallback = std::function<void(Transmission::Transmission*)>;

    // Installs itself as the framer's packet handler. The framer is not owned;
    // the destructor does not touch it (it may already be gone).
    explicit HalyxTP(PacketSerial<TPacketT>* serial);
    ~HalyxTP();

    HalyxTP(const HalyxTP&) = delete;
    HalyxTP& operator=(const HalyxTP&) = delete;

    // Called on the delivery thread with each complete transmission; the
    // callee owns the reference it is given and must release it.
    TransmissionCallback onNewTransmission;

    // Starts the framer reading.
    void Start();

    // Builds, compresses if worthwhile, splits and sends one transmission.
    // Failures are logged; nothing is reported to the caller.
    void sendTransmission(Transmission::TransmissionType type, const uint8_t* payload, std::size_t length);

    // Receive path, called by the framer for every packet.
    void HandlePacket(TPacketT& packet);

private:
    void HandleFirstPacket(const TPacketT& packet);
    void HandleNextPacket(const TPacketT& packet);
    void Finalize();
    void DropRx();
    void ResetRx();

    PacketSerial<TPacketT>* serial_;
    int32_t lastPacketId_ = -1;
    PoolSlot* rxSlot_ = nullptr;
    uint32_t rxBytesFilled_ = 0;
};

extern template class HalyxTP<Packet>;

}  // namespace halyx::internal
