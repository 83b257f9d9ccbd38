// Colour arguments of the command-line tool: "#rrggbb" or "r,g,b".
#ifndef HALYX_CLI_COLOR_PARSE_H
#define HALYX_CLI_COLOR_PARSE_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "halyx/halyx.h"

namespace halyx::cli {

// "#rrggbb" (hex digits in either case) or "r,g,b" with decimal 0..255 each
// (spaces around the numbers allowed). Anything else gives nullopt.
std::optional<halyx_color> ParseColor(std::string_view text);

// Hex byte string such as "0a1B ff" or "0a:1b:ff" (spaces, ':' and '-' are
// separators). nullopt on an odd digit count or a non-hex character.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

}  // namespace halyx::cli

#endif  // HALYX_CLI_COLOR_PARSE_H
