// Animation names as the user types them: any case, with a suggestion on a
// miss.
#ifndef HALYX_CLI_ANIMATION_NAMES_H
#define HALYX_CLI_ANIMATION_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyx/animation.hpp"

namespace halyx::cli {

struct NamedAnimation {
    std::uint16_t value = 0;  // the device's animation value
    std::string name;         // its name as the library spells it
};

// The animations the device plays, in value order.
std::vector<NamedAnimation> DeviceAnimations();

// The device animation named `text` in any case (the library's own lookup).
std::optional<NamedAnimation> FindDeviceAnimation(std::string_view text);

// The catalogue entry named `text` (any case), for offline previews: every
// catalogue entry, including those the device has no value for.
std::optional<led::AnimationInfo> FindCatalogueAnimation(std::string_view text);

// The catalogue names a preview can show: those whose first frame renders
// (not "NONE", which renders nothing).
std::vector<std::string> PreviewableNames();

// "unknown animation "X"", with the closest of `names` when there is one and
// where the names are listed.
std::string UnknownAnimationMessage(std::string_view text, const std::vector<std::string>& names);

}  // namespace halyx::cli

#endif  // HALYX_CLI_ANIMATION_NAMES_H
