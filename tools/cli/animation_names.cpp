#include "animation_names.h"

#include "halyx/animation.hpp"
#include "halyx/halyx.h"
#include "suggest.h"

namespace halyx::cli {

std::vector<NamedAnimation> DeviceAnimations() {
    std::vector<NamedAnimation> out;
    for (const auto& entry : led::animationNames) {
        const auto value = static_cast<std::uint16_t>(entry.first);
        out.push_back({value, halyx_AnimationToString(value)});
    }
    return out;
}

std::optional<NamedAnimation> FindDeviceAnimation(std::string_view text) {
    std::uint16_t value = 0;
    if (halyx_AnimationFromString(std::string(text).c_str(), &value) != HALYX_OK) return std::nullopt;
    return NamedAnimation{value, halyx_AnimationToString(value)};
}

std::optional<led::AnimationInfo> FindCatalogueAnimation(std::string_view text) {
    for (const auto& info : led::ListAnimations()) {
        if (EqualsIgnoringCase(info.name, text)) return info;
    }
    return std::nullopt;
}

std::vector<std::string> PreviewableNames() {
    std::vector<std::string> names;
    for (const auto& info : led::ListAnimations()) {
        led::Rgb led{};
        if (led::RenderAnimation(info.name, 0, std::span(&led, 1), info.color)) names.emplace_back(info.name);
    }
    return names;
}

std::string UnknownAnimationMessage(std::string_view text, const std::vector<std::string>& names) {
    std::string message = "unknown animation \"" + std::string(text) + "\"";
    const std::string closest = ClosestName(text, names);
    if (!closest.empty()) message += "; did you mean \"" + closest + "\"?";
    return message + " (`halyx animate --list` shows the names)";
}

}  // namespace halyx::cli
