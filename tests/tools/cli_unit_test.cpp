// Pieces of the `halyx` tool that need no device: colour and hex arguments,
// the PNG encoder, port discovery and animation preview frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "color_parse.h"
#include "halyx/animation.hpp"
#include "png_writer.h"
#include "ports.h"
#include "preview.h"

namespace halyx::cli {
namespace {

struct ColorCase {
    const char* text;
    std::optional<std::array<int, 3>> expected;
};

TEST(CliColorParse, AcceptsHexAndTripletsAndRejectsTheRest) {
    const std::vector<ColorCase> cases = {
        {"#ff8000", std::array{255, 128, 0}},
        {"#00Aa0f", std::array{0, 170, 15}},
        {"0,0,0", std::array{0, 0, 0}},
        {"255,255,255", std::array{255, 255, 255}},
        {" 1, 2 ,3 ", std::array{1, 2, 3}},
        {"#ff800", std::nullopt},
        {"#ff80001", std::nullopt},
        {"#gg0000", std::nullopt},
        {"ff8000", std::nullopt},
        {"256,0,0", std::nullopt},
        {"-1,0,0", std::nullopt},
        {"1,2", std::nullopt},
        {"1,2,3,4", std::nullopt},
        {"1,,3", std::nullopt},
        {"1.5,2,3", std::nullopt},
        {"0001,2,3", std::nullopt},
        {"", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ParseColor(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << "\"" << c.text << "\"";
        if (got) {
            EXPECT_EQ(got->r, (*c.expected)[0]) << c.text;
            EXPECT_EQ(got->g, (*c.expected)[1]) << c.text;
            EXPECT_EQ(got->b, (*c.expected)[2]) << c.text;
        }
    }
}

TEST(CliHexParse, ReadsBytesWithSeparatorsAndRejectsBrokenInput) {
    EXPECT_EQ(ParseHexBytes("0a1B ff"), (std::vector<std::uint8_t>{0x0a, 0x1b, 0xff}));
    EXPECT_EQ(ParseHexBytes("de:ad-be ef"), (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(ParseHexBytes(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ParseHexBytes("abc").has_value());   // odd digit count
    EXPECT_FALSE(ParseHexBytes("a bc").has_value());  // a byte split by a separator
    EXPECT_FALSE(ParseHexBytes("0x12").has_value());
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CliPng, ChecksumsMatchTheirStandardCheckValues) {
    EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(Adler32(Bytes("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(Crc32(Bytes("")), 0u);
    EXPECT_EQ(Adler32(Bytes("")), 1u);
}

std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Walks the chunks (checking each CRC), joins the IDAT data, checks the
// zlib wrapper and unpacks the stored deflate blocks into scanlines.
struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> raw;  // filter byte + RGB per row
};

DecodedPng Decode(const std::vector<std::uint8_t>& png) {
    DecodedPng out;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() > 8 && std::equal(signature, signature + 8, png.begin()));
    std::vector<std::uint8_t> idat;
    std::size_t pos = 8;
    bool ended = false;
    while (pos + 12 <= png.size()) {
        std::uint32_t len = Be32(png, pos);
        std::string type(png.begin() + static_cast<long>(pos) + 4, png.begin() + static_cast<long>(pos) + 8);
        EXPECT_LE(pos + 12 + len, png.size());
        std::span<const std::uint8_t> typed(png.data() + pos + 4, len + 4);
        EXPECT_EQ(Crc32(typed), Be32(png, pos + 8 + len)) << type;
        if (type == "IHDR") {
            out.width = Be32(png, pos + 8);
            out.height = Be32(png, pos + 12);
            EXPECT_EQ(png[pos + 16], 8);  // bit depth
            EXPECT_EQ(png[pos + 17], 2);  // truecolour
        } else if (type == "IDAT") {
            idat.insert(idat.end(), png.begin() + static_cast<long>(pos) + 8,
                        png.begin() + static_cast<long>(pos + 8 + len));
        } else if (type == "IEND") {
            ended = true;
        }
        pos += 12 + len;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(pos, png.size());
    EXPECT_GE(idat.size(), 6u);
    if (idat.size() < 6) return out;
    EXPECT_EQ((idat[0] * 256 + idat[1]) % 31, 0);  // zlib header check bits
    std::size_t p = 2;
    bool final_block = false;
    while (!final_block && p + 5 <= idat.size()) {
        final_block = idat[p] & 1;
        EXPECT_EQ(idat[p] & 6, 0);  // stored
        std::uint16_t len = static_cast<std::uint16_t>(idat[p + 1] | idat[p + 2] << 8);
        std::uint16_t nlen = static_cast<std::uint16_t>(idat[p + 3] | idat[p + 4] << 8);
        EXPECT_EQ(static_cast<std::uint16_t>(~len), nlen);
        p += 5;
        out.raw.insert(out.raw.end(), idat.begin() + static_cast<long>(p), idat.begin() + static_cast<long>(p + len));
        p += len;
    }
    EXPECT_TRUE(final_block);
    EXPECT_EQ(p + 4, idat.size());
    EXPECT_EQ(Adler32(out.raw), Be32(idat, p));
    return out;
}

TEST(CliPng, EncodesPixelsRecoverably) {
    // One small image and one whose data needs several stored blocks.
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {300, 100}}) {
        std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
        auto png = EncodePng(w, h, rgb);
        DecodedPng d = Decode(png);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        ASSERT_EQ(d.raw.size(), (std::size_t{w} * 3 + 1) * h);
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t y = 0; y < h; ++y) {
            auto row = d.raw.begin() + static_cast<long>(y * (w * 3 + 1));
            EXPECT_EQ(*row, 0) << "filter byte of row " << y;
            pixels.insert(pixels.end(), row + 1, row + 1 + w * 3);
        }
        EXPECT_EQ(pixels, rgb);
    }
}

TEST(CliPng, RefusesSizesThatDoNotMatchTheData) {
    std::vector<std::uint8_t> rgb(12);
    EXPECT_TRUE(EncodePng(0, 4, rgb).empty());
    EXPECT_TRUE(EncodePng(2, 2, std::span(rgb).first(11)).empty());
    EXPECT_TRUE(EncodePng(5, 1, rgb).empty());
    EXPECT_FALSE(EncodePng(4, 1, rgb).empty());
}

#ifdef _WIN32
TEST(CliPorts, PicksComPortsOutOfTheDosDeviceListInNumberOrder) {
    using namespace std::string_literals;
    std::string listing = "C:\0COM10\0PhysicalDrive0\0com3\0COM\0COMX1\0LPT1\0COM3\0COM1234567\0\0"s;
    EXPECT_EQ(ComPortNames(listing), (std::vector<std::string>{"COM3", "COM10"}));
    EXPECT_TRUE(ComPortNames(""s).empty());
    EXPECT_EQ(ComPortNames("COM7"s), std::vector<std::string>{"COM7"});  // no terminator: read to the end
}
#else
TEST(CliPorts, ListsUsbPortsAndByIdLinksFromADeviceTree) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("halyx-ports-" + std::to_string(std::random_device{}()));
    fs::remove_all(root);
    fs::create_directories(root / "dev" / "serial" / "by-id");
    fs::create_directories(root / "sys");
    for (const char* name : {"ttyUSB1", "ttyACM0", "ttyS0", "tty1", "null"}) std::ofstream(root / "dev" / name);
    fs::create_symlink("../../ttyACM0", root / "dev" / "serial" / "by-id" / "usb-Maker_Ctrl_123-if00");

    auto ports = ListSerialPorts((root / "dev").string(), (root / "sys").string());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, (root / "dev" / "ttyACM0").string());
    EXPECT_EQ(ports[1].path, (root / "dev" / "ttyUSB1").string());
    EXPECT_EQ(ports[2].path, (root / "dev" / "serial" / "by-id" / "usb-Maker_Ctrl_123-if00").string());
    EXPECT_EQ(ports[2].target, fs::canonical(root / "dev" / "ttyACM0").string());
    fs::remove_all(root);
}
#endif

TEST(CliPreview, FramesFollowTheLibraryRenderer) {
    std::string error;
    const led::Rgb color{10, 200, 30};
    auto frames = RenderFrames("Larson", 16, 20, color, error);
    ASSERT_EQ(frames.size(), 20u) << error;
    std::vector<led::Rgb> expected(16);
    for (std::uint16_t step = 0; step < 20; ++step) {
        ASSERT_TRUE(led::RenderAnimation("Larson", step, expected, color));
        EXPECT_EQ(frames[step], expected) << "frame " << step;
    }
}

TEST(CliPreview, BlinkKeepsBlinkingPastItsTwoPhases) {
    std::string error;
    auto frames = RenderFrames("Blink", 4, 6, {255, 0, 0}, error);
    ASSERT_EQ(frames.size(), 6u) << error;
    for (std::size_t i = 2; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[i % 2]) << i;
    EXPECT_NE(frames[0], frames[1]);
}

TEST(CliPreview, UnknownOrEmptyAnimationsGiveAnError) {
    for (const char* name : {"Nope", "NONE"}) {
        std::string error;
        EXPECT_TRUE(RenderFrames(name, 8, 4, {}, error).empty()) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(CliPreview, ImageScalesEachLedToASquare) {
    std::vector<std::vector<led::Rgb>> frames = {{{1, 2, 3}, {4, 5, 6}}};
    auto rgb = FramesToImage(frames, 2);
    std::vector<std::uint8_t> expected = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6, 1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    EXPECT_EQ(rgb, expected);
}

}  // namespace
}  // namespace halyx::cli
