// The direct-LED hot path and its heap use: 300-LED frames through the C
// direct LED object and through the C++ DirectLED (its send function handing
// the encoded buffer to halyx_UpdateDirectBufferByHash), and halyx_SetColor,
// each against the in-process fake device (see Link below). A counting
// allocator reports the heap allocations made by the sending thread per call
// (counter "allocs/call"); the device runs on its own thread and is not
// counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "halyx/direct_led.hpp"
#include "direct_frames.h"
#include "halyx/halyx.h"
#include "support/fake_device.h"

namespace {

thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;

void* Allocate(std::size_t size) {
    if (tCounting) ++tAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (tCounting) ++tAllocations;
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using halyx::bench::kFrameBytes;
using halyx::bench::kFrames;
using halyx::bench::kFullEvery;
using halyx::bench::kLeds;
using halyx::bench::MakeFrames;

// A device handle connected to the in-process fake device through a
// transport record of the application's kind (halyx_ConnectIO_internal).
// Once the handshake is done the record drops what the host writes (and the
// device sends a heartbeat each second to keep the link live), so the
// figures are the library's own cost per call: encoding, framing and
// copying, with no terminal or device in the way.
class Link {
public:
    Link() {
        fake_.SetStatus(1);
        bridge_.link = fake_.CreateHostLink();
        halyx_serial_io io{};
        io.write = &Bridge::Write;
        io.set_read_callback = &Bridge::SetReadCallback;
        io.close = &Bridge::Close;
        io.user = &bridge_;
        halyx_CreateTessaron(&handle_);
        ok_ = halyx_ConnectIO_internal(&handle_, &io) == HALYX_OK;
        bridge_.drop.store(true);
        beat_ = std::thread([this] {
            while (!stop_.load()) {
                fake_.SendHeartBeat(1);
                for (int i = 0; i < 50 && !stop_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Link() {
        stop_.store(true);
        beat_.join();
        halyx_DestroyTessaron(&handle_);
    }
    bool ok() const { return ok_; }
    ts_base_t* handle() { return &handle_; }

private:
    struct Bridge {
        halyx::internal::ISerialIO* link = nullptr;
        std::atomic<bool> drop{false};
        static void Write(void* user, const uint8_t* data, size_t len) {
            auto* self = static_cast<Bridge*>(user);
            if (!self->drop.load(std::memory_order_relaxed)) self->link->Write(data, len);
        }
        static void SetReadCallback(void* user, halyx_serial_read_fn fn, void* ctx) {
            static_cast<Bridge*>(user)->link->SetReadCallback([fn, ctx](const uint8_t* data, std::size_t len) {
                if (fn != nullptr) fn(data, len, ctx);
            });
        }
        static void Close(void* user) {
            auto* self = static_cast<Bridge*>(user);
            delete self->link;
            self->link = nullptr;
        }
    };

    halyx::test::FakeDevice fake_;  // outlives the handle, which holds its link
    Bridge bridge_;
    ts_base_t handle_{};
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread beat_;
};

// Runs `call` once per iteration with the sending thread's allocations
// counted, and reports their mean.
template <class Call>
void Measure(benchmark::State& state, Call&& call) {
    // A first call outside the count: the first frame sets things up.
    if (!call(0)) {
        state.SkipWithError("call failed");
        return;
    }
    int64_t n = 0;
    uint64_t allocations = 0;
    uint64_t failed = 0;  // a loaded machine may stall the line now and then
    for (auto _ : state) {
        tAllocations = 0;
        tCounting = true;
        const bool ok = call(++n);
        tCounting = false;
        allocations += tAllocations;
        if (!ok) ++failed;
    }
    state.SetItemsProcessed(state.iterations());
    const auto calls = static_cast<double>(std::max<int64_t>(n, 1));
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations) / calls);
    state.counters["failed/call"] = benchmark::Counter(static_cast<double>(failed) / calls);
}

void BM_CDirectLEDFrame300(benchmark::State& state) {
    Link link;
    halyx_direct_led* led = nullptr;
    if (!link.ok() || halyx_DirectLEDCreate(link.handle(), "strip", kLeds, kFullEvery, &led) != HALYX_OK) {
        state.SkipWithError("cannot connect");
        return;
    }
    const auto frames = MakeFrames();
    Measure(state, [&](int64_t i) {
        return halyx_DirectLEDUpdateRaw(led, frames[static_cast<std::size_t>(i) % kFrames].data(), kFrameBytes) ==
               HALYX_OK;
    });
    halyx_DirectLEDDestroy(led);
}

void BM_CppDirectLEDFrame300(benchmark::State& state) {
    Link link;
    if (!link.ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    ts_base_t* handle = link.handle();
    halyx::device::DirectLED led(
        [handle](uint16_t zone, const uint8_t* data, uint64_t length, bool delta) {
            return halyx_UpdateDirectBufferByHash(handle, zone, data, length, delta);
        },
        "strip", kLeds, kFullEvery);
    const auto frames = MakeFrames();
    Measure(state, [&](int64_t i) {
        return led.UpdateRaw(frames[static_cast<std::size_t>(i) % kFrames].data(), kFrameBytes);
    });
}

void BM_SetColor(benchmark::State& state) {
    Link link;
    if (!link.ok()) {
        state.SkipWithError("cannot connect");
        return;
    }
    Measure(state, [&](int64_t i) {
        const auto shade = static_cast<uint8_t>(i);
        return halyx_SetColor(link.handle(), "strip", {shade, 0, 0}) == HALYX_OK;
    });
}

}  // namespace

BENCHMARK(BM_CDirectLEDFrame300)->UseRealTime();
BENCHMARK(BM_CppDirectLEDFrame300)->UseRealTime();
BENCHMARK(BM_SetColor)->UseRealTime();

BENCHMARK_MAIN();
