// Run-length code: DecodeRle on arbitrary tokens stays inside its 4096-byte
// work area; EncodeRle then DecodeRle gives the data back; Decompress of a
// transmission marked compressed (with an arbitrary header) expands exactly
// what DecodeRle expands, and Compress then Decompress restores the payload.
// Every transmission goes back to the pool.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"
#include "transport/rle_compressor.h"
#include "transport/transmission.h"
#include "transport/transmission_pool.h"

namespace {

using halyx::internal::PoolSlot;
using halyx::internal::RLECompressor;
using halyx::internal::TransmissionPool;
namespace tx = halyx::internal::Transmission;

constexpr std::size_t kWork = RLECompressor::kWorkAreaSize;

// A received transmission as the transport would deliver it: the 12 header
// bytes as given, then `payload`; the slot's `used` covers the bytes held.
tx::Transmission* Received(const uint8_t* header, const uint8_t* payload, std::size_t length) {
    auto& pool = TransmissionPool::Instance();
    PoolSlot* slot = pool.Acquire(tx::kHeaderSize + length);
    if (!slot) return nullptr;
    std::memcpy(slot->buffer, header, tx::kHeaderSize);
    if (length) std::memcpy(slot->buffer + tx::kHeaderSize, payload, length);
    return tx::Transmission::FromSlot(slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Decoding arbitrary tokens: a heap area of exactly the work size.
    {
        auto work = std::make_unique<uint8_t[]>(kWork);
        const std::size_t n = RLECompressor::DecodeRle(data, size, work.get());
        FUZZ_CHECK(n <= kWork);
    }

    // Round trip of the raw bytes, with a destination larger than any encoding.
    if (size <= kWork) {
        std::vector<uint8_t> encoded(2 * size + 16);
        const auto result = RLECompressor::EncodeRle(data, size, encoded.data(), encoded.size());
        FUZZ_CHECK(result.complete);
        FUZZ_CHECK(result.written <= encoded.size());
        auto work = std::make_unique<uint8_t[]>(kWork);
        const std::size_t n = RLECompressor::DecodeRle(encoded.data(), result.written, work.get());
        FUZZ_CHECK(n == size);
        FUZZ_CHECK(size == 0 || std::memcmp(work.get(), data, size) == 0);
    }

    auto& pool = TransmissionPool::Instance();
    const std::size_t freeBefore = pool.FreeSlotCount();

    // Decompress: first 12 bytes are the header (compressed bit forced on),
    // the rest is the payload, whatever dataLength claims.
    if (size >= tx::kHeaderSize && size - tx::kHeaderSize <= tx::kMaxPayloadSize) {
        uint8_t header[tx::kHeaderSize];
        std::memcpy(header, data, tx::kHeaderSize);
        header[7] |= tx::kCompressedFlag;
        const uint8_t* payload = data + tx::kHeaderSize;
        const std::size_t length = size - tx::kHeaderSize;
        tx::Transmission* t = Received(header, payload, length);
        FUZZ_CHECK(t != nullptr);
        tx::Transmission* out = RLECompressor::Decompress(t);
        FUZZ_CHECK(out != nullptr);
        const tx::TransmissionHeader* h = out->Header();
        FUZZ_CHECK(h != nullptr);
        uint32_t claimed;
        std::memcpy(&claimed, header + 1, sizeof claimed);
        if (claimed != 0) {
            // Only the bytes the slot holds are expanded.
            const std::size_t held = claimed < length ? claimed : length;
            auto expect = std::make_unique<uint8_t[]>(kWork);
            const std::size_t n = RLECompressor::DecodeRle(payload, held, expect.get());
            if (n <= tx::kMaxPayloadSize) {
                FUZZ_CHECK(out != t);
                FUZZ_CHECK((h->flags & tx::kCompressedFlag) == 0);
                FUZZ_CHECK(h->dataLength == n);
                FUZZ_CHECK(out->Slot()->used == tx::kHeaderSize + n);
                FUZZ_CHECK(n == 0 || std::memcmp(out->Payload(), expect.get(), n) == 0);
                FUZZ_CHECK(h->type == header[0] && h->version == header[8]);
            } else {
                // Too large for any slot: handed back unchanged, still marked.
                FUZZ_CHECK(out == t);
                FUZZ_CHECK((h->flags & tx::kCompressedFlag) != 0);
            }
        }
        out->Release();
    }

    // Compress then Decompress restores the payload exactly.
    if (size <= tx::kMaxPayloadSize) {
        tx::Transmission* t = tx::Transmission::Build(tx::TransmissionType::Event, data, size, 1);
        FUZZ_CHECK(t != nullptr);
        tx::Transmission* c = RLECompressor::Compress(t);
        FUZZ_CHECK(c != nullptr && c->Header() != nullptr);
        if (c->Header()->flags & tx::kCompressedFlag) FUZZ_CHECK(c->Header()->dataLength < size);
        tx::Transmission* d = RLECompressor::Decompress(c);
        FUZZ_CHECK(d != nullptr && d->Header() != nullptr);
        FUZZ_CHECK((d->Header()->flags & tx::kCompressedFlag) == 0);
        FUZZ_CHECK(d->Header()->dataLength == size);
        FUZZ_CHECK(size == 0 || std::memcmp(d->Payload(), data, size) == 0);
        d->Release();
    }

    FUZZ_CHECK(pool.FreeSlotCount() == freeBefore);
    return 0;
}
