#include "protocol/refusal.h"

#include <array>
#include <cstddef>

namespace halyx::bridge {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(Refusal::kCount)> kNames = {
    "too_short",     "bad_identifier", "bad_version",    "bad_vector",   "bad_length",
    "bad_universe",  "bad_start_code", "unsupported",    "out_of_sequence",
    "lower_priority", "preview",       "foreign_network", "bad_priority",
};
static_assert(kNames.back() == "bad_priority", "one name per refusal, in enumeration order");

}  // namespace

std::string_view RefusalName(Refusal refusal) {
    const auto index = static_cast<std::size_t>(refusal);
    return index < kNames.size() ? kNames[index] : std::string_view("unknown");
}

}  // namespace halyx::bridge
