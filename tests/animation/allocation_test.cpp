// Rendering a frame must not touch the heap; the stateful renderers may
// allocate only when the strip length changes. A counting global operator new
// in this test binary checks it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc: Windows has no aligned_alloc
#endif

#include "animation/animation_descriptor.h"
#include "halyx/animation.hpp"

namespace {
thread_local bool countingAllocations = false;
std::atomic<long> allocationCount{0};

void* allocate(std::size_t size) {
    if (countingAllocations) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (countingAllocations) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
#if defined(_WIN32)
    void* p = _aligned_malloc(rounded == 0 ? align : rounded, align);
#else
    void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
    if (p != nullptr) {
        return p;
    }
    throw std::bad_alloc();
}

void freeAligned(void* p) noexcept {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}
}  // namespace

// GCC 12 at -O1 (the sanitizer builds) inlines these into the new
// expressions it sees and then warns that free() meets memory from operator
// new; here both are ours and malloc-based, so the pairing is right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freeAligned(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using halyx::internal::domain::Color;
namespace anim = halyx::internal::Animation;

// Counts heap allocations made on this thread while alive.
class AllocationCounter {
public:
    AllocationCounter() {
        allocationCount.store(0);
        countingAllocations = true;
    }
    ~AllocationCounter() { countingAllocations = false; }
    long count() const { return allocationCount.load(); }
};

TEST(AllocationCounter, SeesAnAllocation) {
    AllocationCounter counter;
    auto p = std::make_unique<std::vector<int>>(10);
    EXPECT_GE(counter.count(), 2);
}

TEST(RendererAllocations, NonePerFrame) {
    for (const anim::AnimationDescriptor& row : anim::animationDescriptors) {
        SCOPED_TRACE(std::string(row.name));
        std::vector<Color> leds(300, Color{10, 20, 30});
        row.render(leds.data(), row.color, 0, 300);  // sizes any state for 300 LEDs
        AllocationCounter counter;
        for (std::uint16_t step = 1; step < 600; step += 7) {
            row.render(leds.data(), row.color, step, 300);
        }
        EXPECT_EQ(counter.count(), 0);
    }
}

TEST(RendererAllocations, StatefulOnesReallocateOnlyOnLengthChange) {
    for (const char* name : {"Fire", "Twinkle", "Confetti"}) {
        SCOPED_TRACE(name);
        const anim::AnimationDescriptor* row = anim::findAnimationDescriptorByName(name);
        ASSERT_NE(row, nullptr);
        std::vector<Color> leds(400);
        row->render(leds.data(), row->color, 0, 10);
        long grow = 0;
        {
            AllocationCounter counter;
            row->render(leds.data(), row->color, 0, 400);
            grow = counter.count();
        }
        if (std::string_view(name) != "Confetti") {
            EXPECT_GT(grow, 0);  // per-LED state grows with the strip
        }
        AllocationCounter counter;
        for (int frameNo = 0; frameNo < 50; ++frameNo) {
            row->render(leds.data(), row->color, static_cast<std::uint16_t>(frameNo), 400);
        }
        EXPECT_EQ(counter.count(), 0);
    }
}

TEST(RendererAllocations, PublicEntryPointDoesNotAllocate) {
    std::vector<halyx::led::Rgb> leds(300);
    halyx::led::RenderAnimation("Fire", 0, leds, {255, 35, 0});
    AllocationCounter counter;
    for (std::uint16_t step = 0; step < 20; ++step) {
        EXPECT_TRUE(halyx::led::RenderAnimation("Plasma", step, leds, {75, 0, 130}));
        EXPECT_TRUE(halyx::led::RenderAnimation("Scanner", step, leds, {255, 0, 0}));
        EXPECT_TRUE(halyx::led::RenderAnimation("Fire", step, leds, {255, 35, 0}));
    }
    EXPECT_EQ(counter.count(), 0);
}

}  // namespace
