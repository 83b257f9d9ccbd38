// COBS codec: any input encodes to a zero-free frame of the promised size
// that decodes back to the input; any frame decodes without writing past
// a destination of the frame's own length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "transport/cobs_encoder.h"

using halyx::internal::COBSEncoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    COBSEncoder cobs;

    // Round trip. Heap buffers of the exact sizes, so AddressSanitizer sees
    // any write past them.
    const uint64_t bound = cobs.GetEncodedBufferSize(size);
    std::vector<uint8_t> encoded(bound);
    const uint64_t n = cobs.Encode(data, size, encoded.data());
    FUZZ_CHECK(n >= 1 && n <= bound);
    FUZZ_CHECK(std::memchr(encoded.data(), 0, n) == nullptr);
    std::vector<uint8_t> decoded(n);
    const uint64_t d = cobs.Decode(encoded.data(), n, decoded.data());
    FUZZ_CHECK(d == size);
    FUZZ_CHECK(size == 0 || std::memcmp(decoded.data(), data, size) == 0);

    // The input taken as a received frame: never more output than input.
    std::vector<uint8_t> out(size ? size : 1);
    const uint64_t m = cobs.Decode(data, size, out.data());
    FUZZ_CHECK(m <= size);
    // A frame the decoder accepts contains no delimiter once re-encoded, and
    // re-encoding then decoding gives the same bytes again.
    if (m > 0) {
        std::vector<uint8_t> again(cobs.GetEncodedBufferSize(m));
        const uint64_t k = cobs.Encode(out.data(), m, again.data());
        std::vector<uint8_t> back(k);
        FUZZ_CHECK(cobs.Decode(again.data(), k, back.data()) == m);
        FUZZ_CHECK(std::memcmp(back.data(), out.data(), m) == 0);
    }
    return 0;
}
