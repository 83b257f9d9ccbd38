#include "transport/packet_serial.h"

#include <cstring>
#include <utility>

#include "support/logger.h"

namespace halyx::internal {

namespace {
constexpr const char* kTag = "PacketSerial";
constexpr const char* kPacketTag = "Packet";
}  // namespace

template <typename TPacketT>
PacketSerial<TPacketT>::PacketSerial(IEncoder* encoder, uint64_t maxPacketSize)
    : encoder_(encoder), maxPacketSize_(maxPacketSize) {
    GetLogger().LogVerbose(kTag, "Initialized: maxPacketSize=%zu, ringSize=%zu",
                           static_cast<std::size_t>(maxPacketSize_), std::size_t{0});
}

template <typename TPacketT>
PacketSerial<TPacketT>::~PacketSerial() {
    GetLogger().LogVerbose(kTag, "Destroyed");
    packetHandler_ = nullptr;
    writeCallback_ = nullptr;
}

template <typename TPacketT>
void PacketSerial<TPacketT>::SetPacketHandler(PacketHandler handler) {
    packetHandler_ = std::move(handler);
}

template <typename TPacketT>
void PacketSerial<TPacketT>::SetWriteCallback(WriteCallback callback) {
    writeCallback_ = std::move(callback);
}

template <typename TPacketT>
void PacketSerial<TPacketT>::StartReading() {
    reading_.store(true, std::memory_order_release);
    GetLogger().LogVerbose(kTag, "Start reading");
}

template <typename TPacketT>
void PacketSerial<TPacketT>::OnData(const uint8_t* bytes, std::size_t count) {
    if (!reading_.load(std::memory_order_acquire) || count == 0 || !bytes) return;
    constexpr uint32_t kMask = kRingSize - 1;
    static_assert((kRingSize & kMask) == 0, "ring size must be a power of two");

    uint32_t w = writeIndex_.load(std::memory_order_relaxed);
    const uint32_t r = readIndex_.load(std::memory_order_acquire);
    const std::size_t waiting = (w - r) & kMask;
    if (LogEnabled(kLogVerbose)) GetLogger().LogVerbose(kTag, "RX %zu bytes (ringAvail=%zu)", count, waiting);

    // Fill: copy what fits (one slot always stays free), in at most two pieces.
    const std::size_t space = kRingSize - 1 - waiting;
    const std::size_t accepted = count < space ? count : space;
    const std::size_t first = accepted < kRingSize - w ? accepted : kRingSize - w;
    std::memcpy(ring_ + w, bytes, first);
    std::memcpy(ring_, bytes + first, accepted - first);
    w = static_cast<uint32_t>((w + accepted) & kMask);
    writeIndex_.store(w, std::memory_order_release);
    for (std::size_t i = accepted; i < count; ++i)
        GetLogger().LogWarning(kTag, "Ring overflow, byte dropped at idx=%zu", i);

    DrainRing();
}

template <typename TPacketT>
void PacketSerial<TPacketT>::DrainRing() {
    constexpr uint32_t kMask = kRingSize - 1;
    uint32_t r = readIndex_.load(std::memory_order_relaxed);
    const uint32_t w = writeIndex_.load(std::memory_order_acquire);
    while (r != w) {
        // Contiguous stretch of waiting bytes.
        const uint32_t end = w > r ? w : static_cast<uint32_t>(kRingSize);
        const uint8_t* p = ring_ + r;
        const std::size_t avail = end - r;
        const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, avail));
        const std::size_t run = zero ? static_cast<std::size_t>(zero - p) : avail;

        // Non-zero bytes join the frame being collected.
        if (run && !discarding_) {
            const std::size_t room = kFrameBufferSize - frameFill_;
            if (run <= room) {
                std::memcpy(frame_ + frameFill_, p, run);
                frameFill_ += run;
            } else {
                // The frame cannot be valid; drop it and everything up to the
                // next delimiter, so its tail is not taken for a frame.
                GetLogger().LogError(kTag, "tmpPacketBuffer overflow: idx=%zu",
                                     static_cast<std::size_t>(kFrameBufferSize));
                if (stats_) LinkStats::Add(stats_->dropsBadFrame);
                frameFill_ = 0;
                discarding_ = true;
            }
        }
        r = static_cast<uint32_t>((r + run) & kMask);
        if (zero) {
            r = (r + 1) & kMask;
            // Publish the read position before delivering, so that a handler
            // observing the ring sees a consistent state.
            readIndex_.store(r, std::memory_order_release);
            if (discarding_) {
                discarding_ = false;
            } else if (frameFill_ > 0) {
                HandleFrame();
            }
        }
    }
    readIndex_.store(r, std::memory_order_release);
}

template <typename TPacketT>
void PacketSerial<TPacketT>::HandleFrame() {
    uint8_t decoded[kFrameBufferSize];
    const std::size_t encodedLength = static_cast<std::size_t>(frameFill_);
    const std::size_t d = static_cast<std::size_t>(encoder_->Decode(frame_, frameFill_, decoded));
    if (LogEnabled(kLogVerbose))
        GetLogger().LogVerbose(kTag, "Decoded %zu bytes from %zu encoded bytes", d, encodedLength);
    frameFill_ = 0;

    if (d < kPacketHeaderSize) {
        GetLogger().LogError(kPacketTag, "Buffer is too small to contain packet header");
        if (stats_) LinkStats::Add(stats_->dropsBadFrame);
        return;
    }
    const uint8_t length = decoded[2];
    if (length > kMaxBodyLength) {
        GetLogger().LogError(kPacketTag, "Packet body is too large: %u > %zu", static_cast<unsigned>(length),
                             kMaxBodyLength);
        if (stats_) LinkStats::Add(stats_->dropsBadFrame);
        return;
    }
    if (d < kPacketHeaderSize + length) {
        GetLogger().LogError(kPacketTag, "Buffer is too small to contain packet body");
        if (stats_) LinkStats::Add(stats_->dropsBadFrame);
        return;
    }

    TPacketT packet;
    packet.header.id = static_cast<uint16_t>(decoded[0] | (decoded[1] << 8));
    packet.header.length = length;
    packet.header.reserved = decoded[3];
    std::memcpy(packet.body, decoded + kPacketHeaderSize, length);
    if (LogEnabled(kLogVerbose))
        GetLogger().LogVerbose(kTag, "Packet received: bodyLen=%u", static_cast<unsigned>(length));
    if (stats_) LinkStats::Add(stats_->packetsReceived);
    if (packetHandler_) packetHandler_(packet);
}

template <typename TPacketT>
bool PacketSerial<TPacketT>::Send(const TPacketT& packet) {
    const std::size_t length = packet.header.length;
    const std::size_t maxBody = static_cast<std::size_t>(maxPacketSize_) - kPacketHeaderSize;
    if (length > maxBody || length > kMaxBodyLength) {
        GetLogger().LogError(kTag, "Packet body too large: %u > %zu", static_cast<unsigned>(length), maxBody);
        return false;
    }
    uint8_t raw[kPacketHeaderSize + kMaxBodyLength];
    raw[0] = static_cast<uint8_t>(packet.header.id & 0xFF);
    raw[1] = static_cast<uint8_t>(packet.header.id >> 8);
    raw[2] = packet.header.length;
    raw[3] = packet.header.reserved;
    std::memcpy(raw + kPacketHeaderSize, packet.body, length);

    // Room for a leading delimiter, the encoding (at most 254 bytes) and the
    // closing delimiter.
    uint8_t frame[kFrameBufferSize];
    static_assert(kFrameBufferSize >= 1 + (kPacketHeaderSize + kMaxBodyLength + 1) + 1);
    const std::size_t lead = resyncPending_ ? 1 : 0;
    frame[0] = 0;
    const std::size_t n =
        static_cast<std::size_t>(encoder_->Encode(raw, kPacketHeaderSize + length, frame + lead));
    frame[lead + n] = 0;
    if (!writeCallback_) {
        GetLogger().LogError(kTag, "Write callback not set");
        return false;
    }
    const bool whole = writeCallback_(frame, lead + n + 1);
    resyncPending_ = !whole;
    return whole;
}

template class PacketSerial<Packet>;

}  // namespace halyx::internal
