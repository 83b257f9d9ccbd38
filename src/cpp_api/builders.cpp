// The animation, image sequence and matrix text builders: each collects its
// parameters and makes one C call when executed.

#include "halyx/builders.hpp"

#include <string>

#include "animation/animation_descriptor.h"
#include "halyx/device.hpp"

namespace halyx::device {

namespace {

// The facade's handle, or null when there is no facade or it has none.
ts_base_t* HandleOf(const BaseTessaronVariant* device) {
    return device != nullptr ? device->GetCBasePtr() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- animation

AnimationBuilder::AnimationBuilder(const BaseTessaronVariant& device, led::Animation animation)
    : device_(&device),
      animation_(animation),
      color_(defaultColor(animation)),
      delay_(defaultDelay(animation)) {}

std::chrono::milliseconds AnimationBuilder::defaultDelay(led::Animation animation) {
    return internal::Animation::defaultAnimationDelay(animation);
}

halyx_color AnimationBuilder::defaultColor(led::Animation animation) {
    const internal::domain::Color color = internal::Animation::defaultAnimationColor(animation);
    return halyx_color{color.r, color.g, color.b};
}

AnimationBuilder& AnimationBuilder::WithColor(halyx_color color) {
    checkNotExecuted();
    color_ = color;
    return *this;
}

AnimationBuilder& AnimationBuilder::WithDelay(uint32_t milliseconds) {
    checkNotExecuted();
    delay_ = std::chrono::milliseconds(milliseconds);
    return *this;
}

AnimationBuilder& AnimationBuilder::WithDelay(std::chrono::milliseconds delay) {
    checkNotExecuted();
    delay_ = delay;
    return *this;
}

AnimationBuilder& AnimationBuilder::Reverse(bool reversed) {
    checkNotExecuted();
    reversed_ = reversed;
    return *this;
}

void AnimationBuilder::execute() {
    if (isExecuted()) return;
    validateTarget();
    if (ts_base_t* handle = HandleOf(device_)) {
        const auto animation = static_cast<uint16_t>(animation_);
        if (hasZone()) {
            setResult(halyx_SetAnimation(handle, getZoneId()->c_str(), animation, color_, GetDelayMs(), reversed_, oneShot_));
        } else {
            setResult(halyx_SetGroupAnimation(handle, getGroupId()->c_str(), animation, color_, GetDelayMs(),
                                              reversed_, oneShot_));
        }
    } else {
        setResult(HALYX_ERR_INVALID_HANDLE);
    }
    markExecuted();
}

// ----------------------------------------------------------- image sequence

ImageSequenceBuilder::ImageSequenceBuilder(const BaseTessaronVariant& device, std::string_view sequenceId)
    : device_(&device), sequenceId_(sequenceId) {}

ImageSequenceBuilder& ImageSequenceBuilder::WithColor(halyx_color color) {
    checkNotExecuted();
    color_ = color;
    return *this;
}

ImageSequenceBuilder& ImageSequenceBuilder::SetColor(bool setColor) {
    checkNotExecuted();
    setColor_ = setColor;
    return *this;
}

void ImageSequenceBuilder::execute() {
    if (isExecuted()) return;
    validateTarget();
    if (ts_base_t* handle = HandleOf(device_)) {
        if (hasZone()) {
            setResult(halyx_SetImageSequence(handle, getZoneId()->c_str(), sequenceId_.c_str(), color_, setColor_,
                                             oneShot_));
        } else {
            setResult(halyx_SetGroupImageSequence(handle, getGroupId()->c_str(), sequenceId_.c_str(), color_,
                                                  setColor_, oneShot_));
        }
    } else {
        setResult(HALYX_ERR_INVALID_HANDLE);
    }
    markExecuted();
}

// -------------------------------------------------------------- matrix text

MatrixTextBuilder::MatrixTextBuilder(const BaseTessaronVariant& device, std::string_view text)
    : device_(&device), text_(text) {}

MatrixTextBuilder& MatrixTextBuilder::WithColor(halyx_color color) {
    checkNotExecuted();
    color_ = color;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithBackgroundColor(halyx_color color) {
    checkNotExecuted();
    bgColor_ = color;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithDelay(uint32_t milliseconds) {
    checkNotExecuted();
    delay_ = std::chrono::milliseconds(milliseconds);
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithDelay(std::chrono::milliseconds delay) {
    checkNotExecuted();
    delay_ = delay;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithDirection(halyx_matrix_text_scroll_direction direction) {
    checkNotExecuted();
    direction_ = direction;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithFont(halyx_matrix_text_font font) {
    checkNotExecuted();
    font_ = font;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithAlign(halyx_matrix_text_align align) {
    checkNotExecuted();
    align_ = align;
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::WithYOffset(int offset) {
    checkNotExecuted();
    yOffset_ = static_cast<int8_t>(static_cast<uint8_t>(static_cast<unsigned>(offset) & 0xFFu));
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::SetFlag(uint8_t mask, bool on) {
    checkNotExecuted();
    flags_ = static_cast<uint8_t>((flags_ & ~mask) | (on ? mask : 0));
    return *this;
}

MatrixTextBuilder& MatrixTextBuilder::SmoothScroll(bool on) { return SetFlag(kSmoothScroll, on); }
MatrixTextBuilder& MatrixTextBuilder::ShowBackground(bool on) { return SetFlag(kShowBackground, on); }
MatrixTextBuilder& MatrixTextBuilder::PingPong(bool on) { return SetFlag(kPingPong, on); }
MatrixTextBuilder& MatrixTextBuilder::NoScroll(bool on) { return SetFlag(kNoScroll, on); }

halyx_matrix_text_flags MatrixTextBuilder::GetFlags() const {
    halyx_matrix_text_flags flags{};
    flags.smoothScroll = (flags_ & kSmoothScroll) != 0;
    flags.showBackground = (flags_ & kShowBackground) != 0;
    flags.pingPong = (flags_ & kPingPong) != 0;
    flags.noScroll = (flags_ & kNoScroll) != 0;
    return flags;
}

void MatrixTextBuilder::execute() {
    if (isExecuted()) return;
    validateTarget();
    if (ts_base_t* handle = HandleOf(device_)) {
        const halyx_matrix_text_flags flags = GetFlags();
        if (hasZone()) {
            setResult(halyx_SetTextAdvanced(handle, getZoneId()->c_str(), text_.c_str(), color_, direction_,
                                            GetDelayMs(), oneShot_, bgColor_, font_, align_, flags, yOffset_));
        } else {
            setResult(halyx_SetGroupTextAdvanced(handle, getGroupId()->c_str(), text_.c_str(), color_, direction_,
                                                 GetDelayMs(), oneShot_, bgColor_, font_, align_, flags, yOffset_));
        }
    } else {
        setResult(HALYX_ERR_INVALID_HANDLE);
    }
    markExecuted();
}

}  // namespace halyx::device
