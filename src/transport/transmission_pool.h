#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace halyx::internal {

class TransmissionPool;

// One fixed buffer of the transmission pool.
struct PoolSlot {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;
    uint64_t used = 0;      // bytes in use; set by Acquire, may be changed by the holder
    uint16_t refCount = 0;  // 1 while a Transmission owns the slot
    bool inUse = false;
    TransmissionPool* owner = nullptr;  // the pool the buffer belongs to
    // Room for the Transmission object that owns the slot, so that wrapping
    // a slot allocates nothing (Transmission::FromSlot).
    static constexpr std::size_t kOwnerBytes = 32;
    alignas(std::max_align_t) unsigned char ownerStorage[kOwnerBytes];
};

// A pool of fixed message buffers: 32 small ones of 512 bytes and 8 large
// ones of 4096 bytes, allocated once with the pool. Buffers are handed out
// without being cleared, so a new holder sees the previous holder's bytes.
//
// Each connected session owns one pool, so devices never compete for
// buffers; Instance() is the shared pool of code that works without a
// session. A pool must outlive every slot taken from it.
//
// Threads: any thread may acquire and release; the lock guards the slot
// bookkeeping only. A sender may wait for a buffer to come free; the
// receiving thread never waits.
class TransmissionPool {
public:
    static constexpr std::size_t kSmallSlotSize = 512;
    static constexpr std::size_t kLargeSlotSize = 4096;
    static constexpr std::size_t kSmallSlotCount = 32;
    static constexpr std::size_t kLargeSlotCount = 8;
    static constexpr std::size_t kSlotCount = kSmallSlotCount + kLargeSlotCount;
    // Bytes of buffer storage in one pool.
    static constexpr std::size_t kStorageBytes = kSmallSlotCount * kSmallSlotSize + kLargeSlotCount * kLargeSlotSize;

    // The shared pool; created on first use and never destroyed.
    static TransmissionPool& Instance();

    TransmissionPool();
    ~TransmissionPool() = default;

    // Takes the first free small slot for sizes up to 512 bytes, else (or when
    // every small slot is taken) the first free large slot. When nothing is
    // free, waits up to `wait` for a release. Null when size exceeds 4096 or
    // nothing came free (both logged as WARNING).
    PoolSlot* Acquire(std::size_t size, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Drops one holder of the slot; true when this call freed it. Null gives false.
    bool Release(PoolSlot* slot);

    // Sets the slot's `used` count under the pool lock.
    void SetUsed(PoolSlot* slot, uint64_t used);

    // Number of slots not in use (diagnostics and tests).
    std::size_t FreeSlotCount() const;

    TransmissionPool(const TransmissionPool&) = delete;
    TransmissionPool& operator=(const TransmissionPool&) = delete;

private:
    PoolSlot* FindFree(std::size_t size);

    std::unique_ptr<uint8_t[]> storage_;
    std::array<PoolSlot, kSlotCount> slots_{};
    mutable std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace halyx::internal
