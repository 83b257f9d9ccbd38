#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "transport/cobs_encoder.h"
#include "support/link_stats.h"
#include "transport/packet.h"

namespace halyx::internal {

// Cuts the incoming byte stream at zero bytes, decodes and checks each frame
// and hands the packets to the packet handler; encodes outgoing packets into
// frames for the write callback. Used as PacketSerial<Packet>.
//
// Threads: OnData runs on the thread delivering the link's bytes; Send on
// sending threads, which the caller serialises (one frame at a time).
template <typename TPacketT>
class PacketSerial {
public:
    static constexpr std::size_t kRingSize = 4096;
    static constexpr std::size_t kFrameBufferSize = 256;

    using PacketHandler = std::function<void(TPacketT&)>;
    // Returns false when the line did not take the whole frame.
    using WriteCallback = std::function<bool(const uint8_t*, uint64_t)>;

    // The encoder is not owned and must outlive this object.
    PacketSerial(IEncoder* encoder, uint64_t maxPacketSize);
    ~PacketSerial();

    PacketSerial(const PacketSerial&) = delete;
    PacketSerial& operator=(const PacketSerial&) = delete;

    // Install before StartReading; not guarded against concurrent use.
    void SetPacketHandler(PacketHandler handler);
    void SetWriteCallback(WriteCallback callback);
    // Counters for received packets and dropped frames; null counts nothing.
    // The object must outlive this framer.
    void SetStats(LinkStats* stats) { stats_ = stats; }

    // Until this is called OnData discards everything.
    void StartReading();

    // Receive path: feeds bytes from the link; complete packets go to the
    // handler on the calling thread.
    void OnData(const uint8_t* bytes, std::size_t count);

    // Transmit path: encodes the packet and passes the frame (with its zero
    // delimiter) to the write callback. True when the line took it whole.
    // After a frame the line broke off, the next frame starts with an extra
    // zero byte: the peer's framer drops the torn bytes at that delimiter
    // and reads the new frame cleanly (an empty frame is ignored).
    bool Send(const TPacketT& packet);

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
    bool resyncPending_ = false;  // the last frame sent may have been torn
    std::atomic<bool> reading_{false};
    PacketHandler packetHandler_;
    WriteCallback writeCallback_;
    LinkStats* stats_ = nullptr;
};

extern template class PacketSerial<Packet>;

}  // namespace halyx::internal
