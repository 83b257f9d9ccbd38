#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/transmission.h"

namespace halyx::internal {

// Byte-oriented run-length code applied to whole transmission payloads.
// Tokens: FF (count-4) value = value repeated count (4..130) times;
// FE (length-1) bytes = length (1..125) literal bytes; any byte 00..FD = itself.
class RLECompressor {
public:
    static constexpr std::size_t kMinCompressSize = 32;
    static constexpr std::size_t kMaxSamples = 64;
    static constexpr std::size_t kSampleStride = 8;
    static constexpr std::size_t kMinRun = 4;
    static constexpr std::size_t kMaxRun = 130;
    static constexpr std::size_t kMaxLiteral = 125;
    static constexpr std::size_t kWorkAreaSize = 4096;

    struct EncodeResult {
        std::size_t written = 0;
        bool complete = false;  // the whole source fitted into the destination
    };

    // Returns t itself, or a compressed replacement (in which case t has been
    // released once). Null in, null out.
    static Transmission::Transmission* Compress(Transmission::Transmission* t);

    // Returns t itself, or an expanded replacement (t released once). Null in,
    // null out.
    static Transmission::Transmission* Decompress(Transmission::Transmission* t);

    static EncodeResult EncodeRle(const uint8_t* src, std::size_t n, uint8_t* dst, std::size_t cap);

    // dst must hold kWorkAreaSize bytes; output stops there.
    static std::size_t DecodeRle(const uint8_t* src, std::size_t n, uint8_t* dst);
};

}  // namespace halyx::internal
