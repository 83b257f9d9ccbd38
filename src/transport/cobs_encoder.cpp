#include "transport/cobs_encoder.h"

#include <cstring>

namespace halyx::internal {

namespace {
// Largest number of data bytes one block can carry (code 255).
constexpr uint64_t kMaxBlockData = 254;
}  // namespace

uint64_t COBSEncoder::Encode(const uint8_t* src, uint64_t n, uint8_t* dst) {
    uint8_t* out = dst;
    uint64_t p = 0;
    for (;;) {
        const uint64_t chunk = n - p < kMaxBlockData ? n - p : kMaxBlockData;
        const auto* zero = chunk ? static_cast<const uint8_t*>(std::memchr(src + p, 0, chunk)) : nullptr;
        if (zero) {
            // Block of data bytes ended by a zero in the input.
            const uint64_t len = static_cast<uint64_t>(zero - (src + p));
            *out++ = static_cast<uint8_t>(len + 1);
            std::memcpy(out, src + p, len);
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
    uint64_t p = 0;
    uint64_t o = 0;
    while (p < n) {
        uint64_t code = src[p];
        if (code == 0) code = 1;  // cannot occur inside a frame; treated as an empty block
        if (p + code > n) return 0;
        const uint64_t len = code - 1;
        if (len) std::memcpy(dst + o, src + p + 1, len);
        o += len;
        p += code;
        if (code != 255 && p < n) dst[o++] = 0;
    }
    return o;
}

}  // namespace halyx::internal
