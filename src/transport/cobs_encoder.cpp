#include "transport/cobs_encoder.h"

#include <bit>
#include <cstring>

namespace halyx::internal {

namespace {
// Largest number of data bytes one block can carry (code 255).
constexpr uint64_t kMaxBlockData = 254;
// Short blocks are copied as one fixed-size move (inlined) when the source
// and destination have room; the excess is overwritten by what follows.
constexpr uint64_t kShortCopy = 16;

inline void CopyBlock(uint8_t* out, const uint8_t* outEnd, const uint8_t* in, const uint8_t* inEnd, uint64_t len) {
    if (len <= kShortCopy && outEnd - out >= static_cast<std::ptrdiff_t>(kShortCopy) &&
        inEnd - in >= static_cast<std::ptrdiff_t>(kShortCopy)) {
        std::memcpy(out, in, kShortCopy);
    } else if (len) {
        std::memcpy(out, in, len);
    }
}

static_assert(std::endian::native == std::endian::little, "the word test below reads bytes in little-endian order");

// First zero byte in [p, p + n): a word test covers the first 8 bytes (most
// blocks are short), memchr the rest.
inline const uint8_t* FindZero(const uint8_t* p, uint64_t n) {
    if (n >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        // The lowest flagged byte is always a genuine zero (little-endian).
        const uint64_t z = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
        if (z) return p + (std::countr_zero(z) >> 3);
        return static_cast<const uint8_t*>(n > 8 ? std::memchr(p + 8, 0, n - 8) : nullptr);
    }
    return n ? static_cast<const uint8_t*>(std::memchr(p, 0, n)) : nullptr;
}
}  // namespace

uint64_t COBSEncoder::Encode(const uint8_t* src, uint64_t n, uint8_t* dst) {
    uint8_t* out = dst;
    const uint8_t* const outEnd = dst + GetEncodedBufferSize(n);
    const uint8_t* const inEnd = src + n;
    uint64_t p = 0;
    for (;;) {
        const uint64_t chunk = n - p < kMaxBlockData ? n - p : kMaxBlockData;
        const uint8_t* zero = FindZero(src + p, chunk);
        if (zero) {
            // Block of data bytes ended by a zero in the input.
            const uint64_t len = static_cast<uint64_t>(zero - (src + p));
            *out++ = static_cast<uint8_t>(len + 1);
            CopyBlock(out, outEnd, src + p, inEnd, len);
            out += len;
            p += len + 1;
            continue;
        }
        *out++ = static_cast<uint8_t>(chunk + 1);
        if (chunk) std::memcpy(out, src + p, chunk);
        out += chunk;
        p += chunk;
        // A full block is closed at once and a new one begins, even at the end.
        if (chunk < kMaxBlockData) break;
    }
    return static_cast<uint64_t>(out - dst);
}

uint64_t COBSEncoder::Decode(const uint8_t* src, uint64_t n, uint8_t* dst) {
    // Output never exceeds the input length, so dst + n bounds the writes.
    const uint8_t* const outEnd = dst + n;
    const uint8_t* const inEnd = src + n;
    uint64_t p = 0;
    uint64_t o = 0;
    while (p < n) {
        uint64_t code = src[p];
        if (code == 0) code = 1;  // cannot occur inside a frame; treated as an empty block
        if (p + code > n) return 0;
        const uint64_t len = code - 1;
        CopyBlock(dst + o, outEnd, src + p + 1, inEnd, len);
        o += len;
        p += code;
        if (code != 255 && p < n) dst[o++] = 0;
    }
    return o;
}

}  // namespace halyx::internal
