#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace halyx::internal {

// One fixed buffer of the transmission pool.
struct PoolSlot {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;      // bytes in use; set by Acquire, may be changed by the holder
    uint16_t refCount = 0;  // 1 while a Transmission owns the slot
    bool inUse = false;
};

// Process-wide pool of fixed message buffers: 32 small ones of 512 bytes and
// 8 large ones of 4096 bytes, allocated once. Buffers are handed out without
// being cleared, so a new holder sees the previous holder's bytes.
class TransmissionPool {
public:
    static constexpr std::size_t kSmallSlotSize = 512;
    static constexpr std::size_t kLargeSlotSize = 4096;
    static constexpr std::size_t kSmallSlotCount = 32;
    static constexpr std::size_t kLargeSlotCount = 8;
    static constexpr std::size_t kSlotCount = kSmallSlotCount + kLargeSlotCount;

    // The process-wide pool; created on first use and never destroyed.
    static TransmissionPool& Instance();

    // Takes the first free small slot for sizes up to 512 bytes, else (or when
    // every small slot is taken) the first free large slot. Null when size
    // exceeds 4096 or nothing is free (both logged as WARNING).
    PoolSlot* Acquire(std::size_t size);

    // Drops one holder of the slot; true when this call freed it. Null gives false.
    bool Release(PoolSlot* slot);

    // Sets the slot's `used` count under the pool lock.
    void SetUsed(PoolSlot* slot, uint64_t used);

    // Number of slots not in use (diagnostics and tests).
    std::size_t FreeSlotCount() const;

    TransmissionPool(const TransmissionPool&) = delete;
    TransmissionPool& operator=(const TransmissionPool&) = delete;

private:
    TransmissionPool();
    ~TransmissionPool() = default;

    std::unique_ptr<uint8_t[]> storage_;
    std::array<PoolSlot, kSlotCount> slots_{};
    mutable std::mutex mutex_;
};

}  // namespace halyx::internal
