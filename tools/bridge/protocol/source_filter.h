// Optional allow-list of the networks datagrams may come from (CIDR, IPv4
// and IPv6). Immutable after Parse, so one filter may be read from several
// threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace halyx::bridge {

class SourceFilter {
public:
    SourceFilter() = default;  // empty: allows everything

    // Parses entries such as "127.0.0.0/8", "192.168.1.0/24", "::1/128"; an
    // entry without a prefix length is one host. Host bits below the prefix
    // are ignored. On error returns nullopt and, when `error` is given, a
    // reason naming the entry.
    static std::optional<SourceFilter> Parse(const std::vector<std::string>& networks, std::string* error);

    // True when the filter is empty or the address lies in one of its
    // networks. An IPv4 address mapped into IPv6 (::ffff:a.b.c.d, as a
    // dual-stack socket reports it) is also matched against the IPv4
    // networks. Null or other address families are refused by a non-empty
    // filter.
    bool Allows(const sockaddr* address) const;
    bool Empty() const { return networks_.empty(); }

private:
    struct Network {
        bool v6 = false;
        std::array<uint8_t, 16> address{};  // IPv4 in the first four bytes; host bits cleared
        unsigned prefix = 0;
    };
    static bool Matches(const Network& n, bool v6, const uint8_t* address);

    std::vector<Network> networks_;
};

}  // namespace halyx::bridge
