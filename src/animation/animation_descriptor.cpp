#include "animation/animation_descriptor.h"

#include <array>
#include <cstring>
#include <limits>

#include "animation/renderers.h"

namespace halyx::internal::Animation {

namespace {

constexpr domain::Color kDefaultBlue{0, 0, 240};
constexpr std::chrono::milliseconds kFallbackDelay{250};

bool renderScannerRow(domain::Color* leds, domain::Color color, std::uint16_t step,
                      std::uint16_t count);

const std::array<AnimationDescriptor, 28> kRows = {{
    {"NONE", 0, 1, 65535, {0, 0, 0}, renderNone},
    {"Fill", 0, 1, 20000, kDefaultBlue, renderFill},
    {"Blink", 0, 2, 1000, kDefaultBlue, renderBlink},
    {"Breathe", 0, 512, 5, kDefaultBlue, renderBreathe},
    {"RainbowRoll", 0, 256, 10, kDefaultBlue, renderRainbowRoll},
    {"SineRoll", 0, 60, 5, kDefaultBlue, renderSineRoll},
    {"Chase", 1, 5, 25, kDefaultBlue, renderChase},
    {"FadeIn", 0, 256, 5, kDefaultBlue, renderFadeIn},
    {"FadeOut", 0, 256, 5, kDefaultBlue, renderFadeOut},
    {"RainbowCycle", 0, 256, 10, kDefaultBlue, renderRainbowCycle},
    {"AlternateBreathe", 0, 1024, 10, kDefaultBlue, renderAlternateBreathe},
    {"GrowingBreathe", 0, 256, 10, kDefaultBlue, renderGrowingBreathe},
    {"Comet", 1, 1, 75, {138, 43, 226}, renderComet},
    {"Sparkle", 0, 100, 150, {255, 255, 255}, renderSparkle},
    {"Fire", 0, 256, 40, {255, 35, 0}, renderFire},
    {"Scanner", 1, 2, 60, {255, 0, 0}, renderScannerRow},
    {"TheaterChase", 0, 3, 150, {255, 0, 255}, renderTheaterChase},
    {"Twinkle", 0, 256, 20, {255, 255, 0}, renderTwinkle},
    {"Meteor", 1, 1, 30, kDefaultBlue, renderMeteor},
    {"Wave", 0, 360, 10, {0, 100, 255}, renderWave},
    {"Pulse", 0, 256, 8, {255, 20, 147}, renderPulse},
    {"Larson", 1, 2, 20, kDefaultBlue, renderLarson},
    {"Ripple", 0, 360, 75, {0, 206, 209}, renderRipple},
    {"Confetti", 0, 200, 30, {255, 215, 0}, renderConfetti},
    {"Lava", 0, 360, 50, {255, 80, 0}, renderLava},
    {"Plasma", 0, 360, 20, {75, 0, 130}, renderPlasma},
    {"Heartbeat", 0, 60, 30, {255, 0, 0}, renderHeartbeat},
    {"Stripes", 0, 200, 30, kDefaultBlue, renderStripes},
}};

// Byte-wise, case-sensitive comparison of a row name with a wanted name.
bool sameName(std::string_view rowName, std::string_view wanted) noexcept {
    if (rowName.size() != wanted.size()) {
        return false;
    }
    return wanted.empty() || std::memcmp(rowName.data(), wanted.data(), wanted.size()) == 0;
}

// Scanner's cycle is the strip length plus its row's stateCount, read at
// each call.
bool renderScannerRow(domain::Color* leds, domain::Color color, std::uint16_t step,
                      std::uint16_t count) {
    const AnimationDescriptor* row = findAnimationDescriptorByName("Scanner");
    const std::uint16_t stateCount = row != nullptr ? row->stateCount : 0;
    return renderScanner(leds, color, step, count, stateCount);
}

}  // namespace

const std::vector<AnimationDescriptor> animationDescriptors(kRows.begin(), kRows.end());

const AnimationDescriptor* findAnimationDescriptorByName(std::string_view name) noexcept {
    for (const AnimationDescriptor& row : animationDescriptors) {
        if (sameName(row.name, name)) {
            return &row;
        }
    }
    return nullptr;
}

const AnimationDescriptor* findAnimationDescriptor(led::Animation animation) noexcept {
    const auto it = led::animationNames.find(animation);
    if (it == led::animationNames.end()) {
        return nullptr;
    }
    return findAnimationDescriptorByName(it->second);
}

std::chrono::milliseconds defaultAnimationDelay(led::Animation animation) noexcept {
    const AnimationDescriptor* row = findAnimationDescriptor(animation);
    return row != nullptr ? std::chrono::milliseconds{row->delayMs} : kFallbackDelay;
}

domain::Color defaultAnimationColor(led::Animation animation) noexcept {
    const AnimationDescriptor* row = findAnimationDescriptor(animation);
    return row != nullptr ? row->color : kDefaultBlue;
}

}  // namespace halyx::internal::Animation

namespace halyx::led {

namespace {

AnimationInfo infoOf(const internal::Animation::AnimationDescriptor& row) {
    return AnimationInfo{row.name, row.delayMs, row.color, row.stateCount};
}

}  // namespace

std::vector<AnimationInfo> ListAnimations() {
    std::vector<AnimationInfo> result;
    result.reserve(internal::Animation::animationDescriptors.size());
    for (const auto& row : internal::Animation::animationDescriptors) {
        result.push_back(infoOf(row));
    }
    return result;
}

std::optional<AnimationInfo> FindAnimation(std::string_view name) noexcept {
    const auto* row = internal::Animation::findAnimationDescriptorByName(name);
    if (row == nullptr) {
        return std::nullopt;
    }
    return infoOf(*row);
}

bool RenderAnimation(std::string_view name, std::uint16_t step, std::span<Rgb> leds, Rgb color) {
    if (leds.size() > std::numeric_limits<std::uint16_t>::max()) {
        return false;
    }
    const auto* row = internal::Animation::findAnimationDescriptorByName(name);
    if (row == nullptr) {
        return false;
    }
    return row->render(leds.data(), color, step, static_cast<std::uint16_t>(leds.size()));
}

}  // namespace halyx::led
