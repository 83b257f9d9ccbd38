#include "protocol/source_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace halyx::bridge {

namespace {

constexpr unsigned kV4Bits = 32;
constexpr unsigned kV6Bits = 128;
constexpr std::size_t kV4Bytes = 4;
constexpr std::size_t kV6Bytes = 16;
// ::ffff:0:0/96, the IPv4-mapped IPv6 addresses.
constexpr std::array<uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

std::string Invalid(std::string_view entry, std::string_view reason) {
    return "invalid network \"" + std::string(entry) + "\": " + std::string(reason);
}

}  // namespace

bool SourceFilter::Matches(const Network& n, bool v6, const uint8_t* address) {
    if (n.v6 != v6) return false;
    const unsigned whole = n.prefix / 8;
    if (std::memcmp(n.address.data(), address, whole) != 0) return false;
    const unsigned rest = n.prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == n.address[whole];
}

std::optional<SourceFilter> SourceFilter::Parse(const std::vector<std::string>& networks, std::string* error) {
    SourceFilter filter;
    for (const std::string& entry : networks) {
        const auto fail = [&](std::string_view reason) {
            if (error != nullptr) *error = Invalid(entry, reason);
            return std::nullopt;
        };
        const std::size_t slash = entry.find('/');
        const std::string host = entry.substr(0, slash);
        Network n;
        if (inet_pton(AF_INET, host.c_str(), n.address.data()) == 1) {
            n.v6 = false;
        } else if (inet_pton(AF_INET6, host.c_str(), n.address.data()) == 1) {
            n.v6 = true;
        } else {
            return fail("not an IPv4 or IPv6 address");
        }
        const unsigned bits = n.v6 ? kV6Bits : kV4Bits;
        n.prefix = bits;
        if (slash != std::string::npos) {
            const std::string_view text = std::string_view(entry).substr(slash + 1);
            unsigned prefix = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), prefix);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || prefix > bits) {
                return fail(n.v6 ? "prefix length must be 0 to 128" : "prefix length must be 0 to 32");
            }
            n.prefix = prefix;
        }
        // Clear the host bits so that matching compares whole bytes.
        for (unsigned bit = n.prefix; bit < bits; ++bit) {
            n.address[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
        }
        filter.networks_.push_back(n);
    }
    return filter;
}

bool SourceFilter::Allows(const sockaddr* address) const {
    if (networks_.empty()) return true;
    if (address == nullptr) return false;
    std::array<uint8_t, kV6Bytes> bytes{};
    bool v6 = false;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        std::memcpy(bytes.data(), &in.sin_addr, kV4Bytes);
    } else if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        std::memcpy(bytes.data(), &in6.sin6_addr, kV6Bytes);
        v6 = true;
    } else {
        return false;
    }
    const bool mapped = v6 && std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes.begin());
    for (const Network& n : networks_) {
        if (Matches(n, v6, bytes.data())) return true;
        if (mapped && Matches(n, false, bytes.data() + kV4MappedPrefix.size())) return true;
    }
    return false;
}

}  // namespace halyx::bridge
