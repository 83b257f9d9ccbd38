#include "ddp_input.h"

#include <nlohmann/json.hpp>

#include "halyx/halyx.h"
#include "protocol/ddp.h"

namespace halyx::bridge {
namespace {

// Pixel data the zones can show: undefined type (most senders) or 8-bit RGB.
bool IsRgb8(uint8_t dataType) {
    if (dataType == 0) return true;
    const DdpDataType type = DecodeDdpDataType(dataType);
    return !type.customerDefined && (type.color == DdpColorType::kRgb || type.color == DdpColorType::kUndefined) &&
           (type.bitsPerElement == 8 || type.bitsPerElement == 0);
}

bool IsDisplay(uint8_t destination) {
    // 0 is reserved, but some senders leave the field empty.
    return destination == 0 || destination == kDdpDestinationDisplay || destination == kDdpDestinationAll;
}

}  // namespace

void DdpInput::Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now,
                      UdpSocket& socket) {
    const auto parsed = ParseDdp(datagram);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        context_.stats.Refuse(*refusal);
        return;
    }
    const DdpPacket& packet = std::get<DdpPacket>(parsed);
    if (packet.query) {
        if (!IsDdpJsonDestination(packet.destination)) {
            context_.stats.Refuse(Refusal::kUnsupported);
            return;
        }
        Bump(context_.stats.accepted);
        if (replies_.Take(now)) Answer(packet, from, socket);
        return;
    }
    if (packet.reply || packet.storage || !IsDisplay(packet.destination) || !IsRgb8(packet.dataType)) {
        context_.stats.Refuse(Refusal::kUnsupported);
        return;
    }
    Bump(context_.stats.accepted);
    context_.assembler.Ddp(packet.offset, packet.data, packet.push, SourceOf(Protocol::kDdp, from), now);
}

void DdpInput::Answer(const DdpPacket& query, const sockaddr_in& from, UdpSocket& socket) {
    nlohmann::json answer;
    if (query.destination == kDdpDestinationStatus) {
        answer["status"] = {{"man", "halyx"}, {"mod", "halyx-bridge"}, {"ver", halyx_GetVersion()}, {"push", true}};
    } else if (query.destination == kDdpDestinationConfig) {
        const uint64_t pixels = context_.router.DdpLength() / kBytesPerPixel;
        answer["config"] = {{"ports", nlohmann::json::array({{{"port", 0}, {"ts", 0}, {"l", pixels}, {"ss", 0}}})}};
    }
    // Control holds nothing to read: the empty answer.
    const std::vector<uint8_t> reply = BuildDdpReply(query, answer.is_null() ? std::string() : answer.dump());
    if (!reply.empty()) socket.SendTo(reply, from);
}

}  // namespace halyx::bridge
