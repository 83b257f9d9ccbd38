// DDP parser: any datagram gives a refusal or a packet whose data is a view
// inside the datagram, right after its header and within its length field;
// the answer to a query parses back as a reply carrying the same text.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "protocol/ddp.h"

using namespace halyx::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    const auto result = ParseDdp(datagram);
    if (const auto* refusal = std::get_if<Refusal>(&result)) {
        FUZZ_CHECK(*refusal < Refusal::kCount);
        return 0;
    }
    const DdpPacket& p = std::get<DdpPacket>(result);
    const std::size_t header = kDdpHeaderSize + (p.timecode ? kDdpTimecodeSize : 0);
    FUZZ_CHECK(size >= header);
    FUZZ_CHECK(p.data.size() <= size - header);
    FUZZ_CHECK(p.data.empty() || p.data.data() == data + header);
    FUZZ_CHECK(p.data.size() <= p.length);
    FUZZ_CHECK(!(p.query && p.reply));
    FUZZ_CHECK(p.sequence <= kDdpSequenceMask);
    if (!p.query) {
        FUZZ_CHECK(p.data.size() == p.length);
        FUZZ_CHECK(uint64_t{p.offset} + p.length <= std::numeric_limits<uint32_t>::max());
    }
    // Read every byte of the view, so AddressSanitizer sees one that is not
    // inside the input.
    unsigned sum = 0;
    for (uint8_t b : p.data) sum += b;
    FUZZ_CHECK(sum <= 255u * p.data.size());

    if (p.query) {
        const std::string_view text(reinterpret_cast<const char*>(p.data.data()), p.data.size());
        const std::vector<uint8_t> reply = BuildDdpReply(p, text);
        FUZZ_CHECK(reply.size() == kDdpHeaderSize + text.size());
        const auto back = ParseDdp(reply);
        const auto* r = std::get_if<DdpPacket>(&back);
        FUZZ_CHECK(r != nullptr);
        FUZZ_CHECK(r->reply && r->push && !r->query);
        FUZZ_CHECK(r->destination == p.destination && r->sequence == p.sequence && r->offset == 0);
        FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(r->data.data()), r->data.size()) == text);
    }
    return 0;
}
