#include "transport/rle_compressor.h"

#include <cstring>

#include "support/logger.h"

namespace halyx::internal {

namespace {
constexpr const char* kTag = "RLECompressor";
using Transmission::kHeaderSize;
using Transmission::TransmissionHeader;

// Replacement transmission holding `header` (as adjusted by the caller) and
// `length` payload bytes; null when the pool has no slot.
Transmission::Transmission* MakeReplacement(TransmissionPool& pool, const TransmissionHeader& header,
                                            const uint8_t* payload, std::size_t length) {
    PoolSlot* slot = pool.Acquire(length + kHeaderSize);
    if (!slot) return nullptr;
    std::memcpy(slot->buffer, &header, kHeaderSize);
    std::memcpy(slot->buffer + kHeaderSize, payload, length);
    pool.SetUsed(slot, length + kHeaderSize);
    return Transmission::Transmission::FromSlot(slot);
}
}  // namespace

RLECompressor::EncodeResult RLECompressor::EncodeRle(const uint8_t* src, std::size_t n, uint8_t* dst,
                                                    std::size_t cap) {
    std::size_t p = 0;
    std::size_t o = 0;
    while (p < n) {
        const uint8_t b = src[p];
        std::size_t r = 1;
        while (p + r < n && src[p + r] == b && r < kMaxRun) ++r;
        if (r >= kMinRun) {
            if (o + 3 > cap) return {o, false};
            dst[o++] = 0xFF;
            dst[o++] = static_cast<uint8_t>(r - kMinRun);
            dst[o++] = b;
            p += r;
            continue;
        }
        // Literal block: up to 125 bytes, ended where a run of four begins.
        std::size_t len = 1;
        std::size_t q = p + 1;
        while (len < kMaxLiteral && q < n) {
            if (q + 4 <= n && src[q] == src[q + 1] && src[q] == src[q + 2] && src[q] == src[q + 3]) break;
            ++len;
            ++q;
        }
        if (len == 1 && b <= 0xFD) {
            if (o + 1 > cap) return {o, false};
            dst[o++] = b;
            p += 1;
            continue;
        }
        if (o + len + 2 > cap) return {o, false};
        dst[o++] = 0xFE;
        dst[o++] = static_cast<uint8_t>(len - 1);
        std::memcpy(dst + o, src + p, len);
        o += len;
        p += len;
    }
    return {o, true};
}

std::size_t RLECompressor::DecodeRle(const uint8_t* src, std::size_t n, uint8_t* dst) {
    std::size_t p = 0;
    std::size_t o = 0;
    while (p < n) {
        const uint8_t b = src[p];
        if (b == 0xFF && p + 2 < n) {
            const std::size_t count = static_cast<uint8_t>(src[p + 1] + 4);
            if (o + count > kWorkAreaSize) break;
            std::memset(dst + o, src[p + 2], count);
            o += count;
            p += 3;
        } else if (b == 0xFE && p + 1 < n) {
            std::size_t length = static_cast<uint8_t>(src[p + 1] + 1);
            const std::size_t left = n - (p + 2);
            if (length > left) length = left;
            if (o + length > kWorkAreaSize) break;
            std::memcpy(dst + o, src + p + 2, length);
            o += length;
            p += 2 + length;
        } else {
            if (o + 1 > kWorkAreaSize) break;
            dst[o++] = b;
            p += 1;
        }
    }
    return o;
}

Transmission::Transmission* RLECompressor::Compress(Transmission::Transmission* t) {
    if (!t) return nullptr;
    const TransmissionHeader* h = t->Header();
    if (!h) return t;
    const std::size_t n = h->dataLength;
    if (n == 0 || (h->flags & Transmission::kCompressedFlag) || n < kMinCompressSize) return t;
    // A header may claim more than its slot holds; never read past the slot.
    if (n + kHeaderSize > t->Slot()->used) return t;
    const uint8_t* payload = t->Payload();

    // Cheap test for repetitiveness before running the encoder.
    std::size_t samples = 0;
    std::size_t equal = 0;
    for (std::size_t off = 0; samples < kMaxSamples && off + 1 < n; off += kSampleStride) {
        ++samples;
        if (payload[off] == payload[off + 1]) ++equal;
    }
    if (4 * equal <= samples) return t;

    uint8_t work[kWorkAreaSize];
    const EncodeResult encoded = EncodeRle(payload, n, work, sizeof work);
    if (!encoded.complete || encoded.written >= n) return t;

    TransmissionHeader header;
    std::memcpy(&header, h, kHeaderSize);
    header.flags = static_cast<uint8_t>(header.flags | Transmission::kCompressedFlag);
    header.dataLength = static_cast<uint32_t>(encoded.written);
    Transmission::Transmission* replacement = MakeReplacement(t->Pool(), header, work, encoded.written);
    if (!replacement) {
        GetLogger().LogWarning(kTag, "No pool slot, skipping compression");
        return t;
    }
    t->Release();
    return replacement;
}

Transmission::Transmission* RLECompressor::Decompress(Transmission::Transmission* t) {
    if (!t) return nullptr;
    const TransmissionHeader* h = t->Header();
    if (!h) return t;
    std::size_t n = h->dataLength;
    if (n == 0 || !(h->flags & Transmission::kCompressedFlag)) return t;
    // Expand only what the slot really holds.
    const std::size_t held = t->Slot()->used > kHeaderSize ? t->Slot()->used - kHeaderSize : 0;
    if (n > held) n = held;

    uint8_t work[kWorkAreaSize];
    const std::size_t expanded = DecodeRle(t->Payload(), n, work);

    TransmissionHeader header;
    std::memcpy(&header, h, kHeaderSize);
    header.flags = static_cast<uint8_t>(header.flags & ~Transmission::kCompressedFlag);
    header.dataLength = static_cast<uint32_t>(expanded);
    Transmission::Transmission* replacement = MakeReplacement(t->Pool(), header, work, expanded);
    if (!replacement) {
        GetLogger().LogError(kTag, "No pool slot for decompress");
        return t;
    }
    t->Release();
    return replacement;
}

}  // namespace halyx::internal
