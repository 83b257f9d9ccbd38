#include "transport/transmission_pool.h"

#include "support/logger.h"

namespace halyx::internal {

namespace {
constexpr const char* kTag = "TransmissionPool";
}

TransmissionPool& TransmissionPool::Instance() {
    // Deliberately leaked: transmissions may still be released during static
    // destruction, so the pool must outlive everything.
    static TransmissionPool* pool = new TransmissionPool();
    return *pool;
}

TransmissionPool::TransmissionPool() : storage_(new uint8_t[kStorageBytes]) {
    uint8_t* next = storage_.get();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const std::size_t capacity = i < kSmallSlotCount ? kSmallSlotSize : kLargeSlotSize;
        slots_[i].buffer = next;
        slots_[i].capacity = capacity;
        slots_[i].owner = this;
        next += capacity;
    }
}

PoolSlot* TransmissionPool::FindFree(std::size_t size) {
    const std::size_t first = size <= kSmallSlotSize ? 0 : kSmallSlotCount;
    for (std::size_t i = first; i < kSlotCount; ++i) {
        if (!slots_[i].inUse) return &slots_[i];
    }
    return nullptr;
}

PoolSlot* TransmissionPool::Acquire(std::size_t size, std::chrono::milliseconds wait) {
    if (size > kLargeSlotSize) {
        GetLogger().LogWarning(kTag, "TransmissionPool: request too large: %u", static_cast<unsigned>(size));
        return nullptr;
    }
    PoolSlot* found = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        found = FindFree(size);
        if (!found && wait.count() > 0) {
            released_.wait_for(lock, wait, [&] { return (found = FindFree(size)) != nullptr; });
        }
        if (found) {
            found->refCount = 1;
            found->inUse = true;
            found->used = size;
        }
    }
    if (!found) GetLogger().LogWarning(kTag, "TransmissionPool exhausted");
    return found;
}

bool TransmissionPool::Release(PoolSlot* slot) {
    if (!slot) return false;
    bool freed = false;
    unsigned before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before = slot->refCount;
        slot->refCount = static_cast<uint16_t>(slot->refCount - 1);
        if (slot->refCount == 0) {
            slot->inUse = false;
            slot->used = 0;
            freed = true;
        }
    }
    if (freed) released_.notify_all();
    GetLogger().LogVerbose(kTag, "Releasing slot, current refCount=%u", before);
    return freed;
}

void TransmissionPool::SetUsed(PoolSlot* slot, uint64_t used) {
    if (!slot) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slot->used = used;
}

std::size_t TransmissionPool::FreeSlotCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& s : slots_) n += s.inUse ? 0 : 1;
    return n;
}

}  // namespace halyx::internal
