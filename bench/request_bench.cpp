// Request round trip over a pseudo-terminal: a handshake request through the
// whole device session (listener, transport, framer, serial port) answered by
// the fake device, versus a raw exchange of the same frame sizes with plain
// blocking I/O on the terminal side and a peer that answers each message.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/base_halyx_device.h"
#include "halyx/halyx.h"
#include "raw_pty.h"
#include "support/fake_device.h"
#include "support/pty.h"
#include "serial/serial_io.h"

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

void BM_RawRoundTrip(benchmark::State& state) {
    halyx::test::PtyPair pty;
    halyx::bench::RawTerminal terminal(pty.slavePath());
    if (!terminal.IsOpen()) {
        state.SkipWithError("open failed");
        return;
    }
    halyx::bench::PtyAnswerer peer(pty, kRequestFrame, kResponseFrame);
    const std::vector<uint8_t> message(kRequestFrame, 0x21);
    for (auto _ : state) {
        if (!terminal.RoundTrip(message, kResponseFrame)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
