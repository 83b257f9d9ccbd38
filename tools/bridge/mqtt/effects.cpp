#include "effects.h"

#include "halyx/builders.hpp"

namespace halyx::bridge::mqtt {

const std::vector<std::string>& EffectList() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> names{std::string(kEffectNone)};
        for (const auto& [animation, name] : led::animationNames) names.emplace_back(name);
        names.emplace_back(kEffectRealtime);
        return names;
    }();
    return list;
}

std::optional<EffectChoice> FindEffect(std::string_view name) {
    if (name == kEffectNone) return EffectChoice{};
    for (const auto& [animation, text] : led::animationNames) {
        if (text == name) return EffectChoice{animation};
    }
    return std::nullopt;
}

std::chrono::milliseconds EffectDelay(led::Animation animation) {
    return device::AnimationBuilder::defaultDelay(animation);
}

}  // namespace halyx::bridge::mqtt
