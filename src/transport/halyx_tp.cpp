#include "transport/halyx_tp.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "support/logger.h"
#include "transport/rle_compressor.h"

namespace halyx::internal {

namespace {
constexpr const char* kTag = "HalyxTP";
using Transmission::kHeaderSize;
using Transmission::kMaxTransmissionSize;
using Transmission::TransmissionHeader;

TransmissionHeader ReadHeader(const uint8_t* bytes) {
    TransmissionHeader h;
    std::memcpy(&h, bytes, kHeaderSize);
    return h;
}

// Decimal dump of a buffer, only built when VERBOSE is written.
void LogByteDump(const uint8_t* data, std::size_t size) {
    GetLogger().LogVerbose(kTag, "Transmission buffer (%zu bytes): ", size);
    std::string text;
    text.reserve(size * 4);
    char number[8];
    for (std::size_t i = 0; i < size; ++i) {
        const int len = std::snprintf(number, sizeof number, i ? " %u" : "%u", static_cast<unsigned>(data[i]));
        text.append(number, static_cast<std::size_t>(len));
    }
    GetLogger().LogVerbose(kTag, "%s", text.c_str());
}
}  // namespace

template <typename TPacketT>
HalyxTP<TPacketT>::HalyxTP(PacketSerial<TPacketT>* serial) : HalyxTP(serial, TransmissionPool::Instance()) {}

template <typename TPacketT>
HalyxTP<TPacketT>::HalyxTP(PacketSerial<TPacketT>* serial, TransmissionPool& pool) : serial_(serial), pool_(&pool) {
    if (serial_) serial_->SetPacketHandler([this](TPacketT& packet) { HandlePacket(packet); });
}

template <typename TPacketT>
HalyxTP<TPacketT>::~HalyxTP() {
    // The framer may already be destroyed here; it is not touched.
    DropRx();
    onNewTransmission = nullptr;
}

template <typename TPacketT>
void HalyxTP<TPacketT>::Start() {
    GetLogger().LogInfo(kTag, "Starting protocol handler");
    if (serial_) serial_->StartReading();
}

template <typename TPacketT>
SendResult HalyxTP<TPacketT>::sendTransmission(Transmission::TransmissionType type, const uint8_t* payload,
                                         std::size_t length) {
    GetLogger().LogVerbose(kTag, "sendTransmission (legacy): type=%d, dataLength=%zu", static_cast<int>(type),
                           length);
    Transmission::Transmission* t = Transmission::Transmission::Build(type, payload, length, 1, *pool_, kBufferWait);
    if (!t) {
        GetLogger().LogError(kTag, "Failed to build transmission");
        Count(&LinkStats::sendsFailed);
        return length > Transmission::kMaxPayloadSize ? SendResult::Refused : SendResult::NoBuffer;
    }
    t = RLECompressor::Compress(t);
    TransmissionHeader* header = t->Header();
    uint8_t* data = t->Data();
    if (!header || !data || !serial_) {
        GetLogger().LogError(kTag, "Invalid transmission header/buffer");
        t->Release();
        Count(&LinkStats::sendsFailed);
        return SendResult::Refused;
    }

    const std::size_t maxBody = static_cast<std::size_t>(serial_->MaxPacketSize()) - kPacketHeaderSize;
    const std::size_t total = t->TotalSize();
    const std::size_t packetCount = (total + maxBody - 1) / maxBody;
    header->packetCount = static_cast<uint16_t>(packetCount);
    const uint32_t dataLength = header->dataLength;

    GetLogger().LogInfo(kTag, "Sending transmission: type=%d, dataLength=%u, totalSize=%zu, packetCount=%u",
                        static_cast<int>(header->type), static_cast<unsigned>(dataLength), total,
                        static_cast<unsigned>(packetCount));
    if (LogEnabled(kLogVerbose)) LogByteDump(data, total);

    const uint8_t* body = t->Payload();
    TPacketT packet{};
    std::size_t sent = 0;
    for (std::size_t i = 0; i < packetCount; ++i) {
        packet.header.id = static_cast<uint16_t>(i);
        packet.header.reserved = 0;
        const std::size_t remaining = dataLength - sent;
        std::size_t n;
        if (i == 0) {
            const std::size_t room = maxBody - kHeaderSize;
            n = remaining < room ? remaining : room;
            std::memcpy(packet.body, data, kHeaderSize);
            std::memcpy(packet.body + kHeaderSize, body, n);
            packet.header.length = static_cast<uint8_t>(n + kHeaderSize);
            GetLogger().LogVerbose(kTag, "Packet %u (first): headerSize=%u, bodyLength=%u, totalLength=%u", 0u,
                                   static_cast<unsigned>(kHeaderSize), static_cast<unsigned>(n),
                                   static_cast<unsigned>(n + kHeaderSize));
        } else {
            n = remaining < maxBody ? remaining : maxBody;
            std::memcpy(packet.body, body + sent, n);
            packet.header.length = static_cast<uint8_t>(n);
            GetLogger().LogVerbose(kTag, "Packet %u: offset=%u, length=%u, remaining=%u", static_cast<unsigned>(i),
                                   static_cast<unsigned>(sent), static_cast<unsigned>(n),
                                   static_cast<unsigned>(remaining - n));
        }
        sent += n;
        if (!serial_->Send(packet)) {
            GetLogger().LogError(kTag, "Transmission broken off at packet %u of %u: the line did not take it",
                                 static_cast<unsigned>(i), static_cast<unsigned>(packetCount));
            t->Release();
            Count(&LinkStats::sendsFailed);
            return SendResult::LineFailed;
        }
    }

    GetLogger().LogInfo(kTag, "Transmission sent: %u packets, %u bytes total", static_cast<unsigned>(packetCount),
                        static_cast<unsigned>(sent));
    t->Release();
    GetLogger().LogVerbose(kTag, "Transmission sent and cleaned up");
    Count(&LinkStats::transmissionsSent);
    return SendResult::Sent;
}

template <typename TPacketT>
void HalyxTP<TPacketT>::HandlePacket(TPacketT& packet) {
    const unsigned id = packet.header.id;
    GetLogger().LogVerbose(kTag, "Handling packet: id=%u, length=%u, lastPacketId=%d", id,
                           static_cast<unsigned>(packet.header.length), lastPacketId_);
    if (id == 0) {
        HandleFirstPacket(packet);
    } else {
        HandleNextPacket(packet);
    }
    if (rxSlot_ && rxSlot_->buffer && rxSlot_->used >= kHeaderSize) {
        const TransmissionHeader h = ReadHeader(rxSlot_->buffer);
        if (h.packetCount != 0 && id == static_cast<unsigned>(h.packetCount) - 1u) {
            GetLogger().LogVerbose(kTag, "Received final packet %u, finalizing transmission", id);
            Finalize();
        }
    }
}

template <typename TPacketT>
void HalyxTP<TPacketT>::HandleFirstPacket(const TPacketT& packet) {
    strayRun_ = false;
    if (rxSlot_) {
        GetLogger().LogWarning(kTag, "Discarding incomplete transmission, new first packet");
        Count(&LinkStats::dropsMissingPacket);
        DropRx();
    }
    const std::size_t length = packet.header.length;
    if (length < kHeaderSize) {
        GetLogger().LogError(kTag, "First packet too small (%u) for header", static_cast<unsigned>(length));
        Count(&LinkStats::dropsBadLength);
        return;
    }
    const TransmissionHeader h = ReadHeader(packet.body);
    // 64-bit sum: a hostile dataLength must not wrap past the check.
    const uint64_t total = uint64_t{h.dataLength} + kHeaderSize;
    if (total > kMaxTransmissionSize) {
        GetLogger().LogError(kTag, "Transmission too large (%u), dropping",
                             static_cast<unsigned>(total > 0xFFFFFFFFull ? 0xFFFFFFFFull : total));
        Count(&LinkStats::dropsBadLength);
        return;
    }
    TransmissionPool& pool = *pool_;
    PoolSlot* slot = pool.Acquire(static_cast<std::size_t>(total));
    if (!slot) {
        GetLogger().LogError(kTag, "No transmission slots available");
        Count(&LinkStats::dropsNoBuffer);
        return;
    }
    std::memcpy(slot->buffer, packet.body, kHeaderSize);
    std::size_t n = 0;
    if (length > kHeaderSize) {
        n = length - kHeaderSize;
        if (n > h.dataLength) {
            GetLogger().LogError(kTag, "First packet payload %u > declared dataLength %u", static_cast<unsigned>(n),
                                 static_cast<unsigned>(h.dataLength));
            n = h.dataLength;
        }
        std::memcpy(slot->buffer + kHeaderSize, packet.body + kHeaderSize, n);
        GetLogger().LogVerbose(kTag, "Copied %zu bytes of payload from first packet", n);
    }
    rxSlot_ = slot;
    lastPacketId_ = static_cast<int32_t>(h.packetCount) - 1;
    rxBytesFilled_ = static_cast<uint32_t>(n);
    pool.SetUsed(slot, total);
    GetLogger().LogVerbose(kTag, "Created RX buffer: totalSize=%zu, firstChunk=%zu", static_cast<std::size_t>(total), n);
}

template <typename TPacketT>
void HalyxTP<TPacketT>::HandleNextPacket(const TPacketT& packet) {
    if (!rxSlot_) {
        GetLogger().LogError(kTag, "Received packet %u before first packet, dropping",
                             static_cast<unsigned>(packet.header.id));
        // The rest of a transmission whose start was lost: counted once.
        if (!strayRun_) Count(&LinkStats::dropsMissingPacket);
        strayRun_ = true;
        return;
    }
    if (!rxSlot_->buffer) {
        GetLogger().LogError(kTag, "Current RX slot has invalid header, dropping");
        DropRx();
        return;
    }
    const TransmissionHeader h = ReadHeader(rxSlot_->buffer);
    const uint32_t remaining = h.dataLength - rxBytesFilled_;
    uint32_t length = packet.header.length;
    if (length > remaining) {
        GetLogger().LogWarning(kTag, "Packet body %u > remaining %u, clamping", static_cast<unsigned>(length),
                               static_cast<unsigned>(remaining));
        length = remaining;
    }
    const uint64_t room = rxSlot_->capacity - kHeaderSize;
    if (uint64_t{rxBytesFilled_} + length > room) {
        GetLogger().LogError(kTag, "RX overflow: %u + %u > capacity %u, aborting",
                             static_cast<unsigned>(rxBytesFilled_), static_cast<unsigned>(length),
                             static_cast<unsigned>(room));
        Count(&LinkStats::dropsBadLength);
        DropRx();
        return;
    }
    std::memcpy(rxSlot_->buffer + kHeaderSize + rxBytesFilled_, packet.body, length);
    rxBytesFilled_ += length;
    GetLogger().LogVerbose(kTag, "Subsequent packet: wrote %u bytes, rxBytesFilled=%u/%u", length,
                           static_cast<unsigned>(rxBytesFilled_), static_cast<unsigned>(h.dataLength));
}

template <typename TPacketT>
void HalyxTP<TPacketT>::Finalize() {
    if (!rxSlot_) {
        GetLogger().LogError(kTag, "Cannot finalize: no current slot");
        return;
    }
    if (!rxSlot_->buffer) {
        GetLogger().LogError(kTag, "Finalize: header missing");
        DropRx();
        return;
    }
    const TransmissionHeader h = ReadHeader(rxSlot_->buffer);
    if (rxBytesFilled_ < h.dataLength) {
        // A packet went missing: the gap would hold stale pool bytes, so the
        // transmission is not delivered.
        GetLogger().LogWarning(kTag, "Finalize with incomplete payload: %u/%u bytes",
                               static_cast<unsigned>(rxBytesFilled_), static_cast<unsigned>(h.dataLength));
        Count(&LinkStats::dropsMissingPacket);
        DropRx();
        return;
    }
    rxSlot_->owner->SetUsed(rxSlot_, uint64_t{h.dataLength} + kHeaderSize);
    Transmission::Transmission* t = Transmission::Transmission::FromSlot(rxSlot_);
    ResetRx();  // the transmission owns the slot now
    if (!t) return;
    Count(&LinkStats::transmissionsReceived);
    GetLogger().LogInfo(kTag, "Transmission complete: type=%d, dataLength=%u", static_cast<int>(h.type),
                        static_cast<unsigned>(h.dataLength));
    if (onNewTransmission) {
        onNewTransmission(t);
    } else {
        GetLogger().LogWarning(kTag, "No onNewTransmission callback, dropping");
        t->Release();
    }
}

template <typename TPacketT>
void HalyxTP<TPacketT>::DropRx() {
    if (rxSlot_) rxSlot_->owner->Release(rxSlot_);
    ResetRx();
}

template <typename TPacketT>
void HalyxTP<TPacketT>::ResetRx() {
    lastPacketId_ = -1;
    rxSlot_ = nullptr;
    rxBytesFilled_ = 0;
}

template class HalyxTP<Packet>;

}  // namespace halyx::internal
