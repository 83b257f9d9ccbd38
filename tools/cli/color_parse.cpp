#include "color_parse.h"

#include <charconv>

namespace halyx::cli {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::optional<std::uint8_t> ParseComponent(std::string_view s) {
    s = Trim(s);
    if (s.empty() || s.size() > 3) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size() || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<halyx_color> ParseColor(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '#') {
        if (text.size() != 7) return std::nullopt;
        std::uint8_t bytes[3];
        for (int i = 0; i < 3; ++i) {
            int hi = HexDigit(text[1 + 2 * i]);
            int lo = HexDigit(text[2 + 2 * i]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        return halyx_color{bytes[0], bytes[1], bytes[2]};
    }
    std::uint8_t parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t comma = text.find(',');
        if ((i < 2) != (comma != std::string_view::npos)) return std::nullopt;
        auto part = ParseComponent(text.substr(0, comma));
        if (!part) return std::nullopt;
        parts[i] = *part;
        text = i < 2 ? text.substr(comma + 1) : std::string_view{};
    }
    return halyx_color{parts[0], parts[1], parts[2]};
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            if (pending >= 0) return std::nullopt;  // a byte split by a separator
            continue;
        }
        int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    if (pending >= 0) return std::nullopt;
    return out;
}

}  // namespace halyx::cli
