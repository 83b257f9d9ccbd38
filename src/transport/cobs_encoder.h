#pragma once

#include <cstddef>
#include <cstdint>

namespace halyx::internal {

// Byte-stuffing codec used to frame packets on the serial stream.
class IEncoder {
public:
    virtual ~IEncoder() = default;
    // Encodes n bytes into dst, which holds GetEncodedBufferSize(n) bytes;
    // returns the number of bytes written.
    virtual uint64_t Encode(const uint8_t* src, uint64_t n, uint8_t* dst) = 0;
    // Decodes n bytes into dst, which holds at least n bytes; returns the
    // number of bytes written, 0 on malformed input.
    virtual uint64_t Decode(const uint8_t* src, uint64_t n, uint8_t* dst) = 0;
    // Largest possible encoded size of n bytes: n + n / 254 + 1.
    virtual uint64_t GetEncodedBufferSize(uint64_t n) = 0;
};

// Consistent Overhead Byte Stuffing: the output contains no zero byte, so a
// zero can delimit frames. Stateless.
class COBSEncoder final : public IEncoder {
public:
    uint64_t Encode(const uint8_t* src, uint64_t n, uint8_t* dst) override;
    uint64_t Decode(const uint8_t* src, uint64_t n, uint8_t* dst) override;
    uint64_t GetEncodedBufferSize(uint64_t n) override { return n + n / 254 + 1; }
};

}  // namespace halyx::internal
