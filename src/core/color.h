// Colour record used throughout the library internals.
#pragma once

#include <cstdint>
#include <type_traits>

#include "halyx/animation.hpp"

namespace halyx::internal::domain {

// Three bytes, red, green, blue. The same type as the public halyx::led::Rgb,
// so frame buffers pass between the public renderer entry point and the
// internal renderers without copying.
using Color = ::halyx::led::Rgb;

static_assert(sizeof(Color) == 3, "Color must be three packed bytes");
static_assert(std::is_standard_layout_v<Color>);
static_assert(std::is_trivially_copyable_v<Color>);

}  // namespace halyx::internal::domain
