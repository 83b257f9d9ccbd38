#include "transport/transmission.h"

#include <cstring>
#include <limits>
#include <new>

#include "support/logger.h"

namespace halyx::internal::Transmission {

namespace {
constexpr const char* kTag = "Transmission";
}

Transmission* Transmission::Build(TransmissionType type, const uint8_t* payload, std::size_t length,
                                  uint16_t packetCount) {
    return Build(type, payload, length, packetCount, TransmissionPool::Instance(), std::chrono::milliseconds(0));
}

Transmission* Transmission::Build(TransmissionType type, const uint8_t* payload, std::size_t length,
                                  uint16_t packetCount, TransmissionPool& pool, std::chrono::milliseconds wait) {
    // Saturate rather than wrap so that an absurd length is refused by the pool.
    const std::size_t total =
        length > kMaxTransmissionSize ? std::numeric_limits<std::size_t>::max() : length + kHeaderSize;
    PoolSlot* slot = pool.Acquire(total, wait);
    if (!slot) {
        GetLogger().LogError(kTag, "build: pool acquire failed for %u bytes", static_cast<unsigned>(length + kHeaderSize));
        return nullptr;
    }
    TransmissionHeader header{};
    header.type = static_cast<uint8_t>(type);
    header.dataLength = static_cast<uint32_t>(length);
    header.packetCount = packetCount;
    header.flags = 0;
    header.version = kProtocolVersion;
    // Reserved bytes are zero: pool buffers are reused without clearing.
    std::memcpy(slot->buffer, &header, kHeaderSize);
    if (payload && length > 0) std::memcpy(slot->buffer + kHeaderSize, payload, length);
    pool.SetUsed(slot, length + kHeaderSize);
    Transmission* t = FromSlot(slot);
    return t;
}

static_assert(sizeof(Transmission) <= PoolSlot::kOwnerBytes && alignof(Transmission) <= alignof(std::max_align_t));

Transmission* Transmission::FromSlot(PoolSlot* slot) {
    if (!slot) return nullptr;
    // The object lives in its own slot (one owner per slot at a time).
    return new (slot->ownerStorage) Transmission(slot);
}

void Transmission::Release() {
    if (!DropRef()) return;
    // The object lives in the slot's storage: it is gone before the slot,
    // and with it that storage, goes back to the pool.
    PoolSlot* slot = slot_;
    this->~Transmission();
    if (slot) {
        GetLogger().LogVerbose(kTag, "Releasing slot back to pool");
        slot->owner->Release(slot);
    }
}

Transmission::~Transmission() = default;

TransmissionPool& Transmission::Pool() const {
    return slot_ != nullptr && slot_->owner != nullptr ? *slot_->owner : TransmissionPool::Instance();
}

uint8_t* Transmission::Data() const { return slot_ ? slot_->buffer : nullptr; }

TransmissionHeader* Transmission::Header() const {
    if (!slot_ || !slot_->buffer || slot_->used < kHeaderSize) return nullptr;
    return reinterpret_cast<TransmissionHeader*>(slot_->buffer);
}

uint8_t* Transmission::Payload() const {
    if (!slot_ || !slot_->buffer || slot_->used < kHeaderSize) return nullptr;
    return slot_->buffer + kHeaderSize;
}

std::size_t Transmission::TotalSize() const {
    const TransmissionHeader* h = Header();
    return h ? static_cast<std::size_t>(h->dataLength) + kHeaderSize : 0;
}

}  // namespace halyx::internal::Transmission
