#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "transport/cobs_encoder.h"
#include "transport/packet.h"

namespace halyx::internal {

// Cuts the incoming byte stream at zero bytes, decodes and checks each frame
// and hands the packets to the packet handler; encodes outgoing packets into
// frames for the write callback. Used as PacketSerial<Packet>.
template <typename TPacketT>
class PacketSerial {
public:
    static constexpr std::size_t kRingSize = 4096;
    static constexpr std::size_t kFrameBufferSize = 256;

    using PacketHandler = std::function<void(TPacketT&)>;
    using WriteCallback = std::function<void(const uint8_t*, uint64_t)>;

    // The encoder is not owned and must outlive this object.
    PacketSerial(IEncoder* encoder, uint64_t maxPacketSize);
    ~PacketSerial();

    PacketSerial(const PacketSerial&) = delete;
    PacketSerial& operator=(const PacketSerial&) = delete;

    // Install before StartReading; not guarded against concurrent use.
    void SetPacketHandler(PacketHandler handler);
    void SetWriteCallback(WriteCallback callback);

    // Until this is called OnData discards everything.
    void StartReading();

    // Receive path: feeds bytes from the link; complete packets go to the
    // handler on the calling thread.
    void OnData(const uint8_t* bytes, std::size_t count);

    // Transmit path: encodes the packet and passes the frame (with its zero
    // delimiter) to the write callback.
    void Send(const TPacketT& packet);

    uint64_t MaxPacketSize() const { return maxPacketSize_; }

private:
    void DrainRing();
    void HandleFrame();

    IEncoder* encoder_;
    uint64_t maxPacketSize_;
    uint8_t ring_[kRingSize];
    std::atomic<uint32_t> writeIndex_{0};
    std::atomic<uint32_t> readIndex_{0};
    uint8_t frame_[kFrameBufferSize];
    uint64_t frameFill_ = 0;
    bool discarding_ = false;  // dropping the rest of an overlong frame
    std::atomic<bool> reading_{false};
    PacketHandler packetHandler_;
    WriteCallback writeCallback_;
};

extern template class PacketSerial<Packet>;

}  // namespace halyx::internal
