// Round trip of a small message over a pseudo-terminal whose master echoes:
// through the library's serial port (write, reader thread, callback) versus
// plain blocking I/O on the terminal side.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "halyx/halyx.h"
#include "raw_pty.h"

namespace {

constexpr std::size_t kMessage = 32;

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t received = 0;

    static void OnBytes(const uint8_t*, std::size_t len, void* ctx) {
        auto* self = static_cast<Waiter*>(ctx);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->received += len;
        }
        self->cv.notify_one();
    }

    void WaitFor(std::size_t total) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return received >= total; });
    }
};

void BM_LibraryEcho(benchmark::State& state) {
    halyx::test::PtyPair pty;
    halyx_serial_config config{pty.slavePath().c_str(), 0, 100, 1};
    halyx_serial_io io{};
    if (halyx_serial_open(&config, &io) != HALYX_OK) {
        state.SkipWithError("open failed");
        return;
    }
    Waiter waiter;
    io.set_read_callback(io.user, &Waiter::OnBytes, &waiter);
    halyx::bench::PtyAnswerer echo(pty, kMessage, kMessage);
    const std::vector<uint8_t> message(kMessage, 0x5A);
    std::size_t expected = 0;
    for (auto _ : state) {
        io.write(io.user, message.data(), message.size());
        expected += message.size();
        waiter.WaitFor(expected);
    }
    halyx_serial_io_close(&io);
}
BENCHMARK(BM_LibraryEcho)->UseRealTime();

void BM_RawEcho(benchmark::State& state) {
    halyx::test::PtyPair pty;
    halyx::bench::RawTerminal terminal(pty.slavePath());
    if (!terminal.IsOpen()) {
        state.SkipWithError("open failed");
        return;
    }
    halyx::bench::PtyAnswerer echo(pty, kMessage, kMessage);
    const std::vector<uint8_t> message(kMessage, 0x5A);
    for (auto _ : state) {
        if (!terminal.RoundTrip(message, message.size())) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_RawEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
