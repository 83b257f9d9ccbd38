// Name texts of the named animations.
#include "halyx/animation.hpp"

namespace halyx::led {

const std::map<Animation, std::string_view> animationNames = {
    {Animation::Fill, "Fill"},
    {Animation::Blink, "Blink"},
    {Animation::Breathe, "Breathe"},
    {Animation::RainbowRoll, "RainbowRoll"},
    {Animation::SineRoll, "SineRoll"},
    {Animation::Chase, "Chase"},
    {Animation::FadeIn, "FadeIn"},
    {Animation::FadeOut, "FadeOut"},
    {Animation::RainbowCycle, "RainbowCycle"},
    {Animation::AlternateBreathe, "AlternateBreathe"},
    {Animation::GrowingBreathe, "GrowingBreathe"},
    {Animation::Comet, "Comet"},
    {Animation::Sparkle, "Sparkle"},
    {Animation::Fire, "Fire"},
    {Animation::Scanner, "Scanner"},
    {Animation::TheaterChase, "TheaterChase"},
    {Animation::Twinkle, "Twinkle"},
    {Animation::Meteor, "Meteor"},
    {Animation::Wave, "Wave"},
    {Animation::Pulse, "Pulse"},
    {Animation::Larson, "Larson"},
    {Animation::Ripple, "Ripple"},
    {Animation::Confetti, "Confetti"},
    {Animation::Lava, "Lava"},
    {Animation::Plasma, "Plasma"},
    {Animation::Heartbeat, "Heartbeat"},
};

std::string_view AnimationName(Animation animation) noexcept {
    const auto it = animationNames.find(animation);
    return it == animationNames.end() ? std::string_view{"None"} : it->second;
}

}  // namespace halyx::led
