// Round trip of a small message over a pseudo-terminal whose master echoes:
// through the library's serial port (write, reader thread, callback) versus
// plain blocking I/O on the terminal side.
#include "halyx/halyx.h"
#include "support/pty.h"

#include <benchmark/benchmark.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMessage = 32;

// Echoes everything the terminal side sends until stopped.
class Echo {
public:
    explicit Echo(const halyx::test::PtyPair& pty)
        : thread_([this, &pty] {
              uint8_t buffer[512];
              while (!stop_.load(std::memory_order_relaxed)) {
                  pollfd pfd{pty.master(), POLLIN, 0};
                  if (poll(&pfd, 1, 20) <= 0) continue;
                  const ssize_t n = read(pty.master(), buffer, sizeof buffer);
                  if (n > 0) pty.WriteAll(buffer, static_cast<std::size_t>(n));
              }
          }) {}
    ~Echo() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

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
    Echo echo(pty);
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
    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    Echo echo(pty);
    const std::vector<uint8_t> message(kMessage, 0x5A);
    uint8_t buffer[512];
    for (auto _ : state) {
        if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
            state.SkipWithError("write failed");
            break;
        }
        std::size_t got = 0;
        while (got < message.size()) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
}
BENCHMARK(BM_RawEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
