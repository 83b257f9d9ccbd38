// Art-Net parser and ArtPollReply builder: any datagram gives a refusal or
// a packet whose fields are in range and whose DMX data is a view inside
// it; replies built from names and port-addresses taken from the input are
// each one well-formed ArtPollReply, with NUL-terminated texts and
// consecutive BindIndex values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "protocol/artnet.h"

using namespace halyx::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    const auto result = ParseArtNet(datagram);
    if (const auto* refusal = std::get_if<Refusal>(&result)) {
        FUZZ_CHECK(*refusal < Refusal::kCount);
    } else if (const auto* dmx = std::get_if<ArtDmx>(&result)) {
        FUZZ_CHECK(dmx->portAddress <= kArtNetMaxPortAddress);
        FUZZ_CHECK(dmx->data.size() >= kArtDmxMinLength && dmx->data.size() <= kArtDmxMaxLength);
        FUZZ_CHECK(dmx->data.size() % 2 == 0);
        FUZZ_CHECK(dmx->data.data() == data + kArtDmxHeaderSize);
        FUZZ_CHECK(kArtDmxHeaderSize + dmx->data.size() <= size);
        unsigned sum = 0;
        for (uint8_t b : dmx->data) sum += b;
        FUZZ_CHECK(sum <= 255u * dmx->data.size());
    } else if (const auto* poll = std::get_if<ArtPoll>(&result)) {
        FUZZ_CHECK(poll->targeted == ((poll->flags & kArtPollTargeted) != 0));
    } else if (const auto* ignored = std::get_if<ArtIgnored>(&result)) {
        FUZZ_CHECK(ignored->opcode != kArtOpDmx && ignored->opcode != kArtOpPoll && ignored->opcode != kArtOpSync);
    }

    // Names and port-addresses from the input, for the reply builder.
    ArtPollReplyInfo info;
    const std::string text(reinterpret_cast<const char*>(data), size);
    info.shortName = text.substr(0, 40);
    info.longName = text.substr(std::min<std::size_t>(size, 40), 80);
    info.nodeReport = text;
    for (std::size_t i = 0; i + 1 < size && info.portAddresses.size() < 300; i += 2) {
        info.portAddresses.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    }
    std::size_t valid = 0;
    for (uint16_t a : info.portAddresses) valid += a <= kArtNetMaxPortAddress ? 1 : 0;
    const auto replies = BuildArtPollReplies(info);
    FUZZ_CHECK(replies.size() == std::clamp<std::size_t>(valid, 1, 255));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const std::vector<uint8_t>& r = replies[i];
        FUZZ_CHECK(r.size() == kArtPollReplySize);
        const auto back = ParseArtNet(r);
        const auto* reply = std::get_if<ArtIgnored>(&back);
        FUZZ_CHECK(reply != nullptr && reply->opcode == kArtOpPollReply);
        FUZZ_CHECK(r[43] == 0 && r[107] == 0 && r[171] == 0);  // short name, long name, report end in NUL
        FUZZ_CHECK(r[211] == i + 1);
    }
    return 0;
}
