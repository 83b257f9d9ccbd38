// Near-miss suggestions for names the user typed: commands, animations.
#ifndef HALYX_CLI_SUGGEST_H
#define HALYX_CLI_SUGGEST_H

#include <span>
#include <string>
#include <string_view>

namespace halyx::cli {

// ASCII case-insensitive equality.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The candidate closest to `word` by edit distance (a swap of two neighbouring
// letters counts as one edit), letters compared without regard to case; empty when even the closest differs in more than half of
// the word's letters (at least two edits are always allowed).
std::string ClosestName(std::string_view word, std::span<const std::string> candidates);

}  // namespace halyx::cli

#endif  // HALYX_CLI_SUGGEST_H
