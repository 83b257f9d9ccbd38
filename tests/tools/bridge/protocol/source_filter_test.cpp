// Source-network filter: CIDR matching for IPv4 and IPv6 (including /0,
// /32, /128, prefixes that split a byte and IPv4-mapped addresses) and the
// entries it refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "protocol/source_filter.h"

namespace halyx::bridge {
namespace {

sockaddr_storage Address(const std::string& text) {
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(5568);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        ADD_FAILURE() << "bad test address " << text;
    }
    return s;
}

bool Allows(const SourceFilter& f, const std::string& text) {
    const sockaddr_storage s = Address(text);
    return f.Allows(reinterpret_cast<const sockaddr*>(&s));
}

SourceFilter Filter(const std::vector<std::string>& networks) {
    std::string error;
    const auto f = SourceFilter::Parse(networks, &error);
    EXPECT_TRUE(f.has_value()) << error;
    return f.value_or(SourceFilter{});
}

TEST(SourceFilter, EmptyAllowsEverything) {
    const SourceFilter f = Filter({});
    EXPECT_TRUE(f.Empty());
    EXPECT_TRUE(Allows(f, "203.0.113.9"));
    EXPECT_TRUE(Allows(f, "2001:db8::1"));
    EXPECT_TRUE(f.Allows(nullptr));
}

TEST(SourceFilter, MatchesNetworks) {
    const struct {
        const char* network;
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "127.255.255.254", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.200", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.77/24", "192.168.1.3", true},  // host bits of the entry ignored
        {"10.0.0.0/12", "10.15.255.255", true},     // prefix inside a byte
        {"10.0.0.0/12", "10.16.0.0", false},
        {"198.51.100.7/32", "198.51.100.7", true},
        {"198.51.100.7/32", "198.51.100.8", false},
        {"198.51.100.7", "198.51.100.7", true},  // no prefix: one host
        {"198.51.100.7", "198.51.100.6", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 network never matches IPv6
        {"0.0.0.0/0", "::ffff:203.0.113.9", true},  // but does match IPv4 mapped into IPv6
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},
        {"127.0.0.0/8", "::ffff:10.0.0.1", false},
        {"::1/128", "::1", true},
        {"::1/128", "::2", false},
        {"::1", "::1", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::/0", "fe80::1", true},
        {"::/0", "192.0.2.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " / " + c.address);
        EXPECT_EQ(Allows(Filter({c.network}), c.address), c.allowed);
    }
}

TEST(SourceFilter, AnyOfSeveralNetworks) {
    const SourceFilter f = Filter({"127.0.0.0/8", "192.168.1.0/24", "::1/128"});
    EXPECT_FALSE(f.Empty());
    EXPECT_TRUE(Allows(f, "127.0.0.1"));
    EXPECT_TRUE(Allows(f, "192.168.1.5"));
    EXPECT_TRUE(Allows(f, "::1"));
    EXPECT_FALSE(Allows(f, "192.168.0.5"));
    EXPECT_FALSE(Allows(f, "2001:db8::1"));
    EXPECT_FALSE(f.Allows(nullptr));
    sockaddr_storage unix_address{};
    unix_address.ss_family = AF_UNIX;
    EXPECT_FALSE(f.Allows(reinterpret_cast<const sockaddr*>(&unix_address)));
}

TEST(SourceFilter, RefusesBadEntriesNamingThem) {
    const struct {
        const char* entry;
        const char* reason;
    } cases[] = {
        {"", "not an IPv4 or IPv6 address"},
        {"localhost", "not an IPv4 or IPv6 address"},
        {"256.0.0.1/8", "not an IPv4 or IPv6 address"},
        {"10.0.0/8", "not an IPv4 or IPv6 address"},
        {" 10.0.0.0/8", "not an IPv4 or IPv6 address"},
        {"/8", "not an IPv4 or IPv6 address"},
        {"10.0.0.0/33", "prefix length must be 0 to 32"},
        {"10.0.0.0/", "prefix length must be 0 to 32"},
        {"10.0.0.0/-1", "prefix length must be 0 to 32"},
        {"10.0.0.0/+8", "prefix length must be 0 to 32"},
        {"10.0.0.0/8x", "prefix length must be 0 to 32"},
        {"10.0.0.0/8/8", "prefix length must be 0 to 32"},
        {"10.0.0.0/99999999999", "prefix length must be 0 to 32"},
        {"::1/129", "prefix length must be 0 to 128"},
        {"fe80::1%eth0/64", "not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string error;
        EXPECT_FALSE(SourceFilter::Parse({"127.0.0.0/8", c.entry}, &error).has_value());
        EXPECT_EQ(error, std::string("invalid network \"") + c.entry + "\": " + c.reason);
    }
    EXPECT_FALSE(SourceFilter::Parse({"nonsense"}, nullptr).has_value());
}

}  // namespace
}  // namespace halyx::bridge
