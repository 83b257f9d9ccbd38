// Values shared by the bridge's receiving and writing sides: the protocols,
// who sent a frame, and when it arrived.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace halyx::bridge {

using Clock = std::chrono::steady_clock;

enum class Protocol : uint8_t { kDdp, kE131, kArtNet, kCount };
inline constexpr std::size_t kProtocolCount = static_cast<std::size_t>(Protocol::kCount);

// "ddp", "e131", "artnet".
std::string_view ProtocolName(Protocol protocol);

// The sender of a frame. No priority for protocols without one.
struct Source {
    Protocol protocol = Protocol::kDdp;
    std::array<uint8_t, 4> ip{};
    uint16_t port = 0;
    int16_t priority = -1;
    friend bool operator==(const Source&, const Source&) = default;
};

// "a.b.c.d:port".
std::string FormatAddress(const std::array<uint8_t, 4>& ip, uint16_t port);

struct FrameMeta {
    Clock::time_point arrival;  // of the packet that completed (or released) the frame
    Source source;
    uint64_t syncId = 0;  // frames released by one sync share it; 0: not synchronised
};

}  // namespace halyx::bridge
