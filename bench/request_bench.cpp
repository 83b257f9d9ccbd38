// Request round trip over a pseudo-terminal: a handshake request through the
// whole device session (listener, transport, framer, serial port) answered by
// the fake device, versus a raw exchange of the same frame sizes with plain
// blocking I/O on the terminal side and a peer that answers each message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base_halyx_device.h"
#include "halyx/halyx.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "transport/serial_io.h"

namespace {

using halyx::internal::BaseHalyxDevice;

// Bytes on the wire of a handshake request and of its response frame.
constexpr std::size_t kRequestFrame = 24;
constexpr std::size_t kResponseFrame = 78;

class BenchDevice final : public BaseHalyxDevice {
public:
    ~BenchDevice() override { Disconnect(); }
    const halyx::internal::BaseLEDDevice* GetDeviceObject() const override { return nullptr; }
    halyx::internal::BaseLEDDevice* GetDeviceObject() override { return nullptr; }

protected:
    void OnEvent(const halyx::internal::Eventing::Event&) override {}
};

void BM_SessionRequestRoundTrip(benchmark::State& state) {
    halyx::test::PtyPair pty;
    halyx::test::FakeDevice fake;
    fake.AttachPty(pty.master());
    halyx_serial_config config{pty.slavePath().c_str(), 0, 100, 1};
    halyx_serial_io io{};
    if (halyx_serial_open(&config, &io) != HALYX_OK) {
        state.SkipWithError("open failed");
        return;
    }
    BenchDevice device;
    if (!device.Connect(new halyx::internal::VTableSerialIO(io))) {
        state.SkipWithError("handshake failed");
        return;
    }
    for (auto _ : state) {
        halyx::internal::Request::Request request;
        request.requestType = 0;
        request.param[0] = 2;
        auto response = device.SendRequest(request, 1000);
        if (!response) {
            state.SkipWithError("request timed out");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    device.Disconnect();
    fake.DetachPty();
}
BENCHMARK(BM_SessionRequestRoundTrip)->UseRealTime();

// Answers every request-sized message with a response-sized one.
class RawPeer {
public:
    explicit RawPeer(const halyx::test::PtyPair& pty)
        : thread_([this, &pty] {
              uint8_t buffer[512];
              const std::vector<uint8_t> reply(kResponseFrame, 0x5A);
              std::size_t pending = 0;
              while (!stop_.load(std::memory_order_relaxed)) {
                  pollfd pfd{pty.master(), POLLIN, 0};
                  if (poll(&pfd, 1, 20) <= 0) continue;
                  const ssize_t n = read(pty.master(), buffer, sizeof buffer);
                  if (n <= 0) continue;
                  pending += static_cast<std::size_t>(n);
                  while (pending >= kRequestFrame) {
                      pending -= kRequestFrame;
                      pty.WriteAll(reply);
                  }
              }
          }) {}
    ~RawPeer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_RawRoundTrip(benchmark::State& state) {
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
    RawPeer peer(pty);
    const std::vector<uint8_t> message(kRequestFrame, 0x21);
    uint8_t buffer[512];
    for (auto _ : state) {
        if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
            state.SkipWithError("write failed");
            break;
        }
        std::size_t got = 0;
        while (got < kResponseFrame) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
