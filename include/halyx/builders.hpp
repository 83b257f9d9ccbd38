// Fluent builders for the device operations that take many parameters: a
// named animation, an image sequence and scrolling matrix text.
//
//     device.SetAnimation(halyx::led::Animation::Comet)
//         .ForZone("desk")
//         .WithColor({255, 0, 0})
//         .Reverse(true)
//         .execute();
//
// A builder targets one zone or one group, collects its parameters and, when
// run (execute() or RunOnce()), makes exactly one C call. A builder runs at
// most once; afterwards every modifier throws. Builders are plain values
// without locks and keep a pointer to the facade that made them, which must
// outlive them.
#ifndef HALYX_BUILDERS_HPP
#define HALYX_BUILDERS_HPP

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "halyx/animation.hpp"
#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx {

namespace device {
class BaseTessaronVariant;
}

// Root of every builder.
class HALYX_API IHalyxBuilder {
public:
    virtual ~IHalyxBuilder() = default;

    // Runs the builder: one C call for its target, then it counts as
    // executed. Does nothing when already executed. Throws
    // std::runtime_error when no target was chosen.
    virtual void execute() = 0;
    virtual bool isExecuted() const = 0;

protected:
    virtual void markExecuted() = 0;
};

// Target selection and the executed state shared by the concrete builders;
// `T` is the concrete builder, returned by reference for chaining.
template <class T>
class BuilderBase : public IHalyxBuilder {
public:
    static constexpr const char* kAlreadyExecutedMessage = "Builder has already been executed";
    static constexpr const char* kNoTargetMessage = "Must call ForZone() or ForGroup() before executing";

    // Targets one zone; clears a group chosen before.
    T& ForZone(std::string_view zone) {
        checkNotExecuted();
        setZone(zone);
        return self();
    }

    // Targets one group; clears a zone chosen before.
    T& ForGroup(std::string_view group) {
        checkNotExecuted();
        setGroup(group);
        return self();
    }

    // Stores the one-shot flag, then runs the builder at once.
    T& RunOnce(bool oneShot) {
        checkNotExecuted();
        self().oneShot_ = oneShot;
        this->execute();
        return self();
    }

    // The C result of the run: 0 when the command reached the line whole
    // (see halyx.h section 5), HALYX_ERR_INVALID_HANDLE when the facade had
    // no handle; HALYX_OK before the builder ran.
    halyx_error GetResult() const { return result_; }

    const std::optional<std::string>& GetZoneId() const { return zone_; }
    const std::optional<std::string>& GetGroupId() const { return group_; }
    bool IsOneShot() const { return self().oneShot_; }
    bool isExecuted() const override { return executed_; }

protected:
    BuilderBase() = default;

    void setZone(std::string_view zone) {
        zone_ = std::string(zone);
        group_.reset();
    }
    void setGroup(std::string_view group) {
        group_ = std::string(group);
        zone_.reset();
    }
    const std::optional<std::string>& getZoneId() const { return zone_; }
    const std::optional<std::string>& getGroupId() const { return group_; }
    bool hasZone() const { return zone_.has_value(); }
    bool hasGroup() const { return group_.has_value(); }

    void checkNotExecuted() const {
        if (executed_) throw std::runtime_error(kAlreadyExecutedMessage);
    }
    void validateTarget() const {
        if (!hasZone() && !hasGroup()) throw std::runtime_error(kNoTargetMessage);
    }
    void markExecuted() override { executed_ = true; }
    void setResult(halyx_error result) { result_ = result; }

private:
    T& self() { return static_cast<T&>(*this); }
    const T& self() const { return static_cast<const T&>(*this); }

    std::optional<std::string> zone_;
    std::optional<std::string> group_;
    bool executed_ = false;
    halyx_error result_ = HALYX_OK;
};

namespace device {

// A named animation with colour, frame delay and direction. Starts with the
// animation's catalogue defaults (defaultColor, defaultDelay).
class HALYX_API AnimationBuilder : public BuilderBase<AnimationBuilder> {
public:
    AnimationBuilder(const BaseTessaronVariant& device, led::Animation animation);

    AnimationBuilder& WithColor(halyx_color color);
    AnimationBuilder& WithDelay(uint32_t milliseconds);
    AnimationBuilder& WithDelay(std::chrono::milliseconds delay);
    AnimationBuilder& Reverse(bool reversed);

    led::Animation GetAnimation() const { return animation_; }
    halyx_color GetColor() const { return color_; }
    // The low 32 bits of the delay, as sent.
    uint32_t GetDelayMs() const { return static_cast<uint32_t>(delay_.count()); }
    bool IsReversed() const { return reversed_; }

    // halyx_SetAnimation for a zone, halyx_SetGroupAnimation for a group.
    void execute() override;

    // Catalogue defaults: the animation's frame delay and colour, or 250 ms
    // and (0, 0, 240) for a value without a name.
    static std::chrono::milliseconds defaultDelay(led::Animation animation);
    static halyx_color defaultColor(led::Animation animation);

private:
    friend class BuilderBase<AnimationBuilder>;

    const BaseTessaronVariant* device_;
    led::Animation animation_;
    halyx_color color_;
    std::chrono::milliseconds delay_;
    bool reversed_ = false;
    bool oneShot_ = false;
};

// An image sequence on a matrix, optionally tinted with a colour.
class HALYX_API ImageSequenceBuilder : public BuilderBase<ImageSequenceBuilder> {
public:
    ImageSequenceBuilder(const BaseTessaronVariant& device, std::string_view sequenceId);

    ImageSequenceBuilder& WithColor(halyx_color color);
    // Whether the device applies the colour; does not change the colour.
    ImageSequenceBuilder& SetColor(bool setColor);

    std::string_view GetSequenceId() const { return sequenceId_; }
    halyx_color GetColor() const { return color_; }
    bool GetSetColor() const { return setColor_; }

    // halyx_SetImageSequence for a zone, halyx_SetGroupImageSequence for a group.
    void execute() override;

private:
    friend class BuilderBase<ImageSequenceBuilder>;

    const BaseTessaronVariant* device_;
    std::string sequenceId_;
    halyx_color color_{255, 255, 255};
    bool setColor_ = true;
    bool oneShot_ = false;
};

// Scrolling text on a matrix with colours, speed, style and flags.
class HALYX_API MatrixTextBuilder : public BuilderBase<MatrixTextBuilder> {
public:
    static constexpr uint8_t kSmoothScroll = 0x01;
    static constexpr uint8_t kShowBackground = 0x02;
    static constexpr uint8_t kPingPong = 0x04;
    static constexpr uint8_t kNoScroll = 0x08;

    MatrixTextBuilder(const BaseTessaronVariant& device, std::string_view text);

    MatrixTextBuilder& WithColor(halyx_color color);
    MatrixTextBuilder& WithBackgroundColor(halyx_color color);
    MatrixTextBuilder& WithDelay(uint32_t milliseconds);
    MatrixTextBuilder& WithDelay(std::chrono::milliseconds delay);
    MatrixTextBuilder& WithDirection(halyx_matrix_text_scroll_direction direction);
    MatrixTextBuilder& WithFont(halyx_matrix_text_font font);
    MatrixTextBuilder& WithAlign(halyx_matrix_text_align align);
    // Keeps the low 8 bits as a signed byte (300 becomes 44).
    MatrixTextBuilder& WithYOffset(int offset);
    // Each sets or clears its own flag bit only.
    MatrixTextBuilder& SmoothScroll(bool on);
    MatrixTextBuilder& ShowBackground(bool on);
    MatrixTextBuilder& PingPong(bool on);
    MatrixTextBuilder& NoScroll(bool on);

    const std::string& GetText() const { return text_; }
    halyx_color GetColor() const { return color_; }
    halyx_color GetBgColor() const { return bgColor_; }
    uint32_t GetDelayMs() const { return static_cast<uint32_t>(delay_.count()); }
    halyx_matrix_text_scroll_direction GetDirection() const { return direction_; }
    halyx_matrix_text_font GetFont() const { return font_; }
    halyx_matrix_text_align GetAlign() const { return align_; }
    halyx_matrix_text_flags GetFlags() const;
    // The flag bits as one byte (bit 0 smooth scroll ... bit 3 no scroll).
    uint8_t GetFlagBits() const { return flags_; }
    int8_t GetYOffset() const { return yOffset_; }

    // halyx_SetTextAdvanced for a zone, halyx_SetGroupTextAdvanced for a group.
    void execute() override;

private:
    friend class BuilderBase<MatrixTextBuilder>;

    MatrixTextBuilder& SetFlag(uint8_t mask, bool on);

    const BaseTessaronVariant* device_;
    std::string text_;
    halyx_color color_{255, 255, 255};
    std::chrono::milliseconds delay_{50};
    halyx_matrix_text_scroll_direction direction_ = 0;
    halyx_color bgColor_{0, 0, 0};
    halyx_matrix_text_font font_ = 0;
    halyx_matrix_text_align align_ = 0;
    uint8_t flags_ = kSmoothScroll;
    int8_t yOffset_ = 0;
    bool oneShot_ = false;
};

}  // namespace device
}  // namespace halyx

#endif  // HALYX_BUILDERS_HPP
