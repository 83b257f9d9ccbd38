// What finding devices costs.
//
// Parallel probing: halyx_ProbeAll over N silent pseudo-terminals with a
// 100 ms time-out, against the limit, one time-out (a plain 100 ms sleep in
// the same run). N silent ports should take about one time-out, not N.
//
// One probe of an answering device (open, discard stale input, handshake,
// close) against the limit, opening the raw terminal and making one
// exchange of the same sizes with a peer that answers at once.
//
//   build/bench/discovery_bench --benchmark_min_time=1x --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_pty.h"
#include "halyx/halyx.h"
#include "support/fake_device.h"
#include "support/pty.h"

namespace {

constexpr uint32_t kSilentTimeoutMs = 100;

halyx_device_info Record() {
    halyx_device_info info{};
    info.size = sizeof info;
    return info;
}

void BM_TimeOutLimit(benchmark::State& state) {
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(kSilentTimeoutMs));
}
BENCHMARK(BM_TimeOutLimit)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProbeAllSilent(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<halyx::test::PtyPair>> ptys;
    std::vector<halyx_port_info> ports;
    for (std::size_t i = 0; i < count; ++i) ptys.push_back(std::make_unique<halyx::test::PtyPair>());
    for (const auto& pty : ptys) {
        ports.push_back(halyx_port_info{pty->slavePath().c_str(), "", HALYX_PORT_KIND_PTY, 0, 0, -1, "", "", "", false});
    }
    std::vector<halyx_device_info> infos(count, Record());
    std::vector<halyx_error> results(count);
    for (auto _ : state) {
        halyx_ProbeAll(kSilentTimeoutMs, ports.data(), count, infos.data(), results.data());
        for (const auto& pty : ptys) pty->Drain(std::chrono::milliseconds(0));  // the requests
    }
    for (halyx_error r : results) {
        if (r != HALYX_ERR_TIMEOUT) state.SkipWithError("a silent port answered");
    }
}
BENCHMARK(BM_ProbeAllSilent)->Arg(1)->Arg(10)->Arg(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ProbeAnswering(benchmark::State& state) {
    halyx::test::FakeDevice fake;
    halyx::test::PtyPair pty;
    fake.AttachPty(pty.master());
    halyx_device_info info = Record();
    for (auto _ : state) {
        if (halyx_Probe(pty.slavePath().c_str(), 5000, &info) != HALYX_OK) {
            state.SkipWithError("probe failed");
            break;
        }
    }
    fake.DetachPty();
}
BENCHMARK(BM_ProbeAnswering)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Request frame and answer frame sizes of a handshake, about.
constexpr std::size_t kRequestBytes = 22;
constexpr std::size_t kAnswerBytes = 76;

void BM_RawOpenAndExchange(benchmark::State& state) {
    halyx::test::PtyPair pty;
    halyx::bench::PtyAnswerer answerer(pty, kRequestBytes, kAnswerBytes);
    const std::vector<uint8_t> request(kRequestBytes, 0x5A);
    for (auto _ : state) {
        halyx::bench::RawTerminal terminal(pty.slavePath());
        if (!terminal.IsOpen() || !terminal.RoundTrip(request, kAnswerBytes)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_RawOpenAndExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
