// The web view's pieces that decide what may reach the device and what the
// page is sent: address parsing, the Host and Origin checks, the picture
// layout with its downsampling, and the base64 text of the pixels.
#include <gtest/gtest.h>

#include <string>

#include "web_view.h"

namespace halyx::sim {
namespace {

TEST(SimWebView, ParsesListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"localhost:65535", true, "localhost", 65535},
        {"[::1]:9000", true, "::1", 9000},
        {"", false, "", 0},
        {"x", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":8080", false, "", 0},
        {"::1:8080", false, "", 0},  // an IPv6 address needs brackets
        {"[::1]", false, "", 0},
        {"[::1:8080", false, "", 0},
    };
    for (const Case& c : cases) {
        HttpAddress a;
        EXPECT_EQ(ParseHttpAddress(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.text;
            EXPECT_EQ(a.port, c.port) << c.text;
        }
    }
}

TEST(SimWebView, LoopbackHostsNeedNoRemoteFlag) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true}, {"localhost", true}, {"LocalHost", true},
        {"::1", true},       {"0.0.0.0", false},  {"10.0.0.1", false}, {"::", false},
        {"128.0.0.1", false}, {"example.org", false},
    };
    for (const auto& [host, loopback] : cases) EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

// A page of another site can make the browser send requests here under a
// DNS name that it rebinds to 127.0.0.1; only names no one else controls
// pass.
TEST(SimWebView, HostHeaderMustBeAnAddressLiteralOrLocalhostWithThePort) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST:8080", true},
        {"[::1]:8080", true},
        {"192.168.1.5:8080", true},
        {"evil.example:8080", false},
        {"127.0.0.1.nip.io:8080", false},
        {"127.0.0.1:8081", false},
        {"127.0.0.1", false},  // means port 80
        {"127.0.0.1:80x", false},
        {"[::1]8080", false},
        {"", false},
    };
    for (const auto& [host, allowed] : cases) EXPECT_EQ(HostHeaderAllowed(host, 8080), allowed) << host;
    EXPECT_TRUE(HostHeaderAllowed("localhost", 80));
}

TEST(SimWebView, OriginMustBeThePagesOwn) {
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"HTTP://LOCALHOST:8080", "localhost:8080", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://localhost:8080", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
    };
    for (const Case& c : cases) EXPECT_EQ(OriginAllowed(c.origin, c.host), c.allowed) << c.origin << " " << c.host;
}

ZoneView MakeZone(bool matrix, uint16_t rows, uint16_t cols, uint32_t leds) {
    ZoneView z;
    z.info.id = "z";
    z.info.matrix = matrix;
    z.info.rows = rows;
    z.info.cols = cols;
    z.info.ledCount = leds;
    // Each LED's colour encodes its index, so a sample shows where it came from.
    for (uint32_t i = 0; i < leds; ++i) {
        z.leds.push_back(Rgb{static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    }
    return z;
}

uint32_t IndexAt(const std::string& pixels, std::size_t k) {
    const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(pixels[i])); };
    return byte(k * 3) << 16 | byte(k * 3 + 1) << 8 | byte(k * 3 + 2);
}

// Large zones are sampled down to at most kMaxPixels, so a 65535-LED zone
// costs the page and the simulator no more than a 4096-LED one.
TEST(SimWebView, LargeZonesAreDownsampledToAFixedBudget) {
    struct Case {
        const char* name;
        bool matrix;
        uint16_t rows, cols;
        uint32_t leds;
        bool grid;
        uint32_t stride, shownRows, shownCols;
    };
    const Case cases[] = {
        {"small strip", false, 0, 0, 60, false, 1, 1, 60},
        {"strip at the budget", false, 0, 0, kMaxPixels, false, 1, 1, kMaxPixels},
        {"strip one above", false, 0, 0, kMaxPixels + 1, false, 2, 1, (kMaxPixels + 2) / 2},
        {"largest strip", false, 0, 0, 65535, false, 16, 1, 4096},
        {"small matrix", true, 8, 32, 256, true, 1, 8, 32},
        {"large matrix", true, 255, 257, 65535, true, 5, 51, 52},
        {"one-column matrix", true, 65535, 1, 65535, true, 16, 4096, 1},
    };
    for (const Case& c : cases) {
        const ZoneView z = MakeZone(c.matrix, c.rows, c.cols, c.leds);
        const WebZoneLayout l = LayoutFor(z.info, z.leds.size());
        EXPECT_EQ(l.grid, c.grid) << c.name;
        EXPECT_EQ(l.stride, c.stride) << c.name;
        EXPECT_EQ(l.rows, c.shownRows) << c.name;
        EXPECT_EQ(l.cols, c.shownCols) << c.name;
        EXPECT_LE(uint64_t{l.rows} * l.cols, kMaxPixels) << c.name;
        const std::string pixels = ZonePixels(z, l);
        ASSERT_EQ(pixels.size(), std::size_t{l.rows} * l.cols * 3) << c.name;
        if (!l.grid) {
            for (std::size_t k = 0; k < l.cols; ++k) ASSERT_EQ(IndexAt(pixels, k), k * l.stride) << c.name;
        } else {
            // Grid pixels follow the matrix layout: row r, column c of the
            // sample is the LED the orientation puts there.
            const std::vector<Rgb> grid = MatrixGrid(z.info, z.leds);
            for (uint32_t r = 0; r < l.rows; ++r) {
                for (uint32_t col = 0; col < l.cols; ++col) {
                    const Rgb& p = grid[std::size_t{r} * l.stride * c.cols + std::size_t{col} * l.stride];
                    ASSERT_EQ(IndexAt(pixels, std::size_t{r} * l.cols + col),
                              static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b))
                        << c.name;
                }
            }
        }
    }
}

TEST(SimWebView, Base64OfTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64(in), out) << in;
}

}  // namespace
}  // namespace halyx::sim
