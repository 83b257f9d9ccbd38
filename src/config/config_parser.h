// Document overload of the configuration reader. Kept out of the public
// header so that applications need not see the JSON library's types.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "halyx/config.hpp"

namespace halyx::config {

// Reads an already parsed document. Always returns a value: a document that
// is not an object gives the defaults only. Throws nlohmann::json::type_error
// like the text overload.
std::optional<HalyxConfiguration> ParseConfig(const nlohmann::json& document);

}  // namespace halyx::config
