// What a serial port's read callback delivers, collected for tests of the
// port backends, and a byte pattern to send through them.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace halyx::test {

// Every byte value, several times over: CR, LF, XON/XOFF, ^C and NUL must
// all pass a port in the settings the library applies.
inline std::vector<uint8_t> BytePattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return bytes;
}

// Collects what the read callback receives, and on which threads.
struct ReadCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
    std::size_t calls = 0;
    std::size_t largestChunk = 0;
    std::set<std::thread::id> threads;

    static void Callback(const uint8_t* data, std::size_t len, void* ctx) {
        auto* self = static_cast<ReadCollector*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->bytes.insert(self->bytes.end(), data, data + len);
        ++self->calls;
        self->largestChunk = std::max(self->largestChunk, len);
        self->threads.insert(std::this_thread::get_id());
        self->changed.notify_all();
    }

    // The bound only ends a test whose bytes never come.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return bytes.size() >= count; });
    }

    std::vector<uint8_t> Bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }

    std::size_t Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

}  // namespace halyx::test
