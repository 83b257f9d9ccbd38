#pragma once

#include <atomic>
#include <cstdint>

namespace halyx::internal {

// Intrusive, atomically reference-counted base. The count starts at 1 for the
// creator. Release() drops one reference and destroys the object when the
// last one goes; derived classes that allocate themselves differently
// override Release() and use DropRef() to learn when to free.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    virtual void Release();
    virtual ~RefCounted() = default;

    void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }

    // Current count; only meaningful while the caller holds a reference.
    int32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }

protected:
    // Drops one reference; returns true when it was the last one.
    bool DropRef() { return refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    std::atomic<int32_t> refCount_{1};
};

}  // namespace halyx::internal
