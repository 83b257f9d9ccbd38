#include "animation_names.h"

#include "halyx/animation.hpp"
#include "suggest.h"

namespace halyx::cli {

std::vector<NamedAnimation> DeviceAnimations() {
    std::vector<NamedAnimation> out;
    for (const auto& [value, name] : led::animationNames) {
        out.push_back({static_cast<std::uint16_t>(value), std::string(name)});
    }
    return out;
}

std::optional<NamedAnimation> FindDeviceAnimation(std::string_view text) {
    for (auto& animation : DeviceAnimations()) {
        if (EqualsIgnoringCase(animation.name, text)) return animation;
    }
    return std::nullopt;
}

std::optional<std::string> FindCatalogueName(std::string_view text) {
    for (const auto& info : led::ListAnimations()) {
        if (EqualsIgnoringCase(info.name, text)) return std::string(info.name);
    }
    return std::nullopt;
}

std::string UnknownAnimationMessage(std::string_view text, const std::vector<std::string>& names) {
    std::string message = "unknown animation \"" + std::string(text) + "\"";
    const std::string closest = ClosestName(text, names);
    if (!closest.empty()) message += "; did you mean \"" + closest + "\"?";
    return message + " (`halyx animate --list` shows the names)";
}

}  // namespace halyx::cli
