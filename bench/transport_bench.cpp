// Throughput of the framing and transmission layers, each beside memcpy of
// the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "support/link_stats.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport/transmission.h"

namespace {

using halyx::internal::COBSEncoder;
using halyx::internal::HalyxTP;
using halyx::internal::kMaxPacketSize;
using halyx::internal::LinkStats;
using halyx::internal::Packet;
using halyx::internal::PacketSerial;
using halyx::internal::RLECompressor;
using halyx::internal::Transmission::TransmissionType;
using TransmissionObj = halyx::internal::Transmission::Transmission;
using Bytes = std::vector<uint8_t>;

// Random non-zero bytes with a zero at every `zeroEvery`-th position (0: none).
Bytes Data(std::size_t n, std::size_t zeroEvery) {
    std::mt19937 rng(42);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(1 + rng() % 255);
        if (zeroEvery && i % zeroEvery == zeroEvery - 1) b[i] = 0;
    }
    return b;
}

// LED-like payload: runs of equal bytes between short literal stretches.
Bytes Repetitive(std::size_t n) {
    std::mt19937 rng(7);
    Bytes b;
    while (b.size() < n) {
        const std::size_t run = rng() % 2 ? 1 + rng() % 3 : 4 + rng() % 60;
        b.insert(b.end(), std::min(run, n - b.size()), static_cast<uint8_t>(rng()));
    }
    return b;
}

void BM_Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Bytes src = Data(n, 8), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
// 268672: the receive-path stream below (64 x 4198 wire bytes).
BENCHMARK(BM_Memcpy)->Arg(4084)->Arg(4096)->Arg(268672);

void BM_CobsEncode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Bytes src = Data(n, static_cast<std::size_t>(state.range(1)));
    COBSEncoder enc;
    Bytes dst(enc.GetEncodedBufferSize(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.Encode(src.data(), n, dst.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
// Second argument: a zero every N bytes (0 = no zeros).
BENCHMARK(BM_CobsEncode)->Args({4096, 8})->Args({4096, 0});

void BM_CobsDecode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Bytes raw = Data(n, static_cast<std::size_t>(state.range(1)));
    COBSEncoder enc;
    Bytes encoded(enc.GetEncodedBufferSize(n));
    encoded.resize(enc.Encode(raw.data(), n, encoded.data()));
    Bytes dst(encoded.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.Decode(encoded.data(), encoded.size(), dst.data()));
        benchmark::ClobberMemory();
    }
    // Counted in decoded bytes, comparable with memcpy of the same size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_CobsDecode)->Args({4096, 8})->Args({4096, 0});

void BM_RleEncode(benchmark::State& state) {
    const Bytes src = Repetitive(4084);
    Bytes dst(RLECompressor::kWorkAreaSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RLECompressor::EncodeRle(src.data(), src.size(), dst.data(), dst.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_RleEncode);

void BM_RleDecode(benchmark::State& state) {
    const Bytes raw = Repetitive(4084);
    Bytes encoded(RLECompressor::kWorkAreaSize);
    encoded.resize(RLECompressor::EncodeRle(raw.data(), raw.size(), encoded.data(), encoded.size()).written);
    Bytes dst(RLECompressor::kWorkAreaSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RLECompressor::DecodeRle(encoded.data(), encoded.size(), dst.data()));
        benchmark::ClobberMemory();
    }
    // Counted in expanded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.counters["compressed_bytes"] = static_cast<double>(encoded.size());
}
BENCHMARK(BM_RleDecode);

// Whole send path: build, compression attempt, split, frame, into a writer
// that discards. Argument 0: incompressible payload, 1: repetitive payload.
void BM_SendPath(benchmark::State& state) {
    const Bytes payload = state.range(0) ? Repetitive(4084) : Data(4084, 8);
    COBSEncoder enc;
    PacketSerial<Packet> serial(&enc, kMaxPacketSize);
    std::size_t wireBytes = 0;
    serial.SetWriteCallback([&](const uint8_t* data, uint64_t n) {
        benchmark::DoNotOptimize(data);
        wireBytes += n;
        return true;
    });
    HalyxTP<Packet> tp(&serial);
    for (auto _ : state) tp.sendTransmission(TransmissionType::File, payload.data(), payload.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    state.counters["wire_bytes_per_tx"] =
        static_cast<double>(wireBytes) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_SendPath)->Arg(0)->Arg(1);

// Whole receive path: a recorded stream of 64 transmissions of 4084 bytes fed
// through OnData in 512-byte reads, up to complete transmissions. Argument 0:
// no link counters attached; 1: the framer and transport count packets and
// transmissions as a session's do.
void BM_ReceivePath(benchmark::State& state) {
    COBSEncoder enc;
    Bytes stream;
    {
        PacketSerial<Packet> serial(&enc, kMaxPacketSize);
        serial.SetWriteCallback([&](const uint8_t* data, uint64_t n) {
            stream.insert(stream.end(), data, data + n);
            return true;
        });
        HalyxTP<Packet> tp(&serial);
        const Bytes payload = Data(4084, 8);
        for (int i = 0; i < 64; ++i) tp.sendTransmission(TransmissionType::Event, payload.data(), payload.size());
    }
    PacketSerial<Packet> serial(&enc, kMaxPacketSize);
    HalyxTP<Packet> tp(&serial);
    LinkStats stats;
    if (state.range(0)) {
        serial.SetStats(&stats);
        tp.SetStats(&stats);
    }
    std::size_t complete = 0;
    tp.onNewTransmission = [&](TransmissionObj* t) {
        ++complete;
        t->Release();
    };
    tp.Start();
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += 512)
            serial.OnData(stream.data() + pos, std::min<std::size_t>(512, stream.size() - pos));
    }
    if (complete != 64 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("transmissions lost");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_ReceivePath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
