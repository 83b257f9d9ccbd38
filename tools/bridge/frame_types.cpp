#include "frame_types.h"

namespace halyx::bridge {

std::string_view ProtocolName(Protocol protocol) {
    switch (protocol) {
        case Protocol::kDdp: return "ddp";
        case Protocol::kE131: return "e131";
        case Protocol::kArtNet: return "artnet";
        case Protocol::kCount: break;
    }
    return "unknown";
}

std::string FormatAddress(const std::array<uint8_t, 4>& ip, uint16_t port) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]) + ":" + std::to_string(port);
}

}  // namespace halyx::bridge
