// Lowercase hex of bytes, for readable comparisons and failure messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyx::test {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
    }
    return out;
}

}  // namespace halyx::test
