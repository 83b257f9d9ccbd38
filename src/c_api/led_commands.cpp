// LED, sequence, text and raw commands. Each checks, in order, the handle
// and its required strings (HALYX_ERR_INVALID_ARGUMENT), the link
// (HALYX_ERR_NOT_CONNECTED) and the device kind (HALYX_ERR_NOT_SUPPORTED), then
// hands the request to the core's commanders.

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"

using namespace halyx::internal;
using halyx::internal::BaseTessaronCore;
using halyx::internal::domain::Color;

namespace {

Color ToColor(halyx_color c) { return Color{c.r, c.g, c.b}; }

std::string_view View(const char* text) { return {text, std::strlen(text)}; }

// The flag bits in their wire order; the record's unnamed upper bits are
// never read, so they are never sent.
uint8_t FlagsByte(halyx_matrix_text_flags flags) {
    return static_cast<uint8_t>((flags.smoothScroll & 1u) | ((flags.showBackground & 1u) << 1) |
                                ((flags.pingPong & 1u) << 2) | ((flags.noScroll & 1u) << 3));
}

// Runs the common checks, then `op` on the core, and answers how its send
// ended (SendError). A text refused by the matrix commander for its length is
// an invalid argument; nothing was sent.
template <class Op>
halyx_error RunCommand(const char* function, ts_base_t* handle, std::initializer_list<const char*> required,
                       bool needsLink, Op op) {
    return GuardCode(function, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        for (const char* text : required) {
            if (text == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        }
        if (needsLink && !device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
        BaseTessaronCore* core = CoreOf(device);
        if (core == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        try {
            // A commander call returns nothing; what it sent is read back.
            if constexpr (std::is_void_v<std::invoke_result_t<Op&, BaseTessaronCore&>>) {
                return SendError(core->SendThroughCommander([&] { op(*core); }));
            } else {
                return SendError(op(*core));
            }
        } catch (const std::length_error&) {
            return HALYX_ERR_INVALID_ARGUMENT;
        }
    });
}

// The eleven values of an advanced text command.
struct TextArgs {
    const char* text;
    halyx_color color;
    halyx_matrix_text_scroll_direction direction;
    uint32_t delayMs;
    bool oneShot;
    halyx_color background;
    halyx_matrix_text_font font;
    halyx_matrix_text_align align;
    halyx_matrix_text_flags flags;
    int8_t yOffset;
};

template <class Send>
halyx_error RunTextAdvanced(const char* function, ts_base_t* handle, const char* target, const TextArgs& a,
                            Send send) {
    return RunCommand(function, handle, {target, a.text}, true, [&](BaseTessaronCore& core) {
        (core.GetMatrixCommander().*send)(View(target), View(a.text), ToColor(a.color),
                                          static_cast<uint8_t>(a.direction), a.delayMs, a.oneShot,
                                          ToColor(a.background), static_cast<uint8_t>(a.font),
                                          static_cast<uint8_t>(a.align), FlagsByte(a.flags), a.yOffset);
    });
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_SetColor(ts_base_t* handle, const char* zone_id, halyx_color color) {
    return RunCommand(__func__, handle, {zone_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetColor(View(zone_id), ToColor(color));
    });
}

HALYX_API halyx_error halyx_SetGroupColor(ts_base_t* handle, const char* group_id, halyx_color color) {
    return RunCommand(__func__, handle, {group_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetGroupColor(View(group_id), ToColor(color));
    });
}

HALYX_API halyx_error halyx_SetAnimation(ts_base_t* handle, const char* zone_id, uint16_t animation,
                                         halyx_color color, uint32_t delay_ms, bool reversed, bool one_shot) {
    return RunCommand(__func__, handle, {zone_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetAnimation(View(zone_id), static_cast<halyx::led::Animation>(animation),
                                            ToColor(color), delay_ms, reversed, one_shot);
    });
}

HALYX_API halyx_error halyx_SetGroupAnimation(ts_base_t* handle, const char* group_id, uint16_t animation,
                                              halyx_color color, uint32_t delay_ms, bool reversed,
                                              bool one_shot) {
    return RunCommand(__func__, handle, {group_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetGroupAnimation(View(group_id), static_cast<halyx::led::Animation>(animation),
                                                 ToColor(color), delay_ms, reversed, one_shot);
    });
}

HALYX_API halyx_error halyx_SetAnimationSequence(ts_base_t* handle, const char* zone_id,
                                                 const char* sequence_id) {
    return RunCommand(__func__, handle, {zone_id, sequence_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetAnimationSequence(View(zone_id), View(sequence_id));
    });
}

HALYX_API halyx_error halyx_SetGroupAnimationSequence(ts_base_t* handle, const char* group_id,
                                                      const char* sequence_id) {
    return RunCommand(__func__, handle, {group_id, sequence_id}, true, [&](BaseTessaronCore& core) {
        core.GetLEDCommander().SetGroupAnimationSequence(View(group_id), View(sequence_id));
    });
}

HALYX_API halyx_error halyx_SetImageSequence(ts_base_t* handle, const char* zone_id, const char* sequence_id,
                                             halyx_color color, bool set_color, bool one_shot) {
    return RunCommand(__func__, handle, {zone_id, sequence_id}, true, [&](BaseTessaronCore& core) {
        core.GetMatrixCommander().SetImageSequence(View(zone_id), View(sequence_id), ToColor(color), set_color,
                                                   one_shot);
    });
}

HALYX_API halyx_error halyx_SetGroupImageSequence(ts_base_t* handle, const char* group_id,
                                                  const char* sequence_id, halyx_color color, bool set_color,
                                                  bool one_shot) {
    return RunCommand(__func__, handle, {group_id, sequence_id}, true, [&](BaseTessaronCore& core) {
        core.GetMatrixCommander().SetGroupImageSequence(View(group_id), View(sequence_id), ToColor(color),
                                                        set_color, one_shot);
    });
}

HALYX_API halyx_error halyx_SetText(ts_base_t* handle, const char* zone_id, const char* text, halyx_color color,
                                    halyx_matrix_text_scroll_direction direction, uint32_t delay_ms,
                                    bool one_shot) {
    return RunCommand(__func__, handle, {zone_id, text}, true, [&](BaseTessaronCore& core) {
        core.GetMatrixCommander().SetText(View(zone_id), View(text), ToColor(color),
                                          static_cast<uint8_t>(direction), delay_ms, one_shot);
    });
}

HALYX_API halyx_error halyx_SetGroupText(ts_base_t* handle, const char* group_id, const char* text,
                                         halyx_color color, halyx_matrix_text_scroll_direction direction,
                                         uint32_t delay_ms, bool one_shot) {
    return RunCommand(__func__, handle, {group_id, text}, true, [&](BaseTessaronCore& core) {
        core.GetMatrixCommander().SetGroupText(View(group_id), View(text), ToColor(color),
                                               static_cast<uint8_t>(direction), delay_ms, one_shot);
    });
}

HALYX_API halyx_error halyx_SetTextAdvanced(ts_base_t* handle, const char* zone_id, const char* text,
                                            halyx_color color, halyx_matrix_text_scroll_direction direction,
                                            uint32_t delay_ms, bool one_shot, halyx_color bg_color,
                                            halyx_matrix_text_font font, halyx_matrix_text_align align,
                                            halyx_matrix_text_flags flags, int8_t y_offset) {
    const TextArgs args{text, color, direction, delay_ms, one_shot, bg_color, font, align, flags, y_offset};
    return RunTextAdvanced(__func__, handle, zone_id, args, &halyx::internal::MatrixCommander::SetTextAdvanced);
}

HALYX_API halyx_error halyx_SetGroupTextAdvanced(ts_base_t* handle, const char* group_id, const char* text,
                                                 halyx_color color, halyx_matrix_text_scroll_direction direction,
                                                 uint32_t delay_ms, bool one_shot, halyx_color bg_color,
                                                 halyx_matrix_text_font font, halyx_matrix_text_align align,
                                                 halyx_matrix_text_flags flags, int8_t y_offset) {
    const TextArgs args{text, color, direction, delay_ms, one_shot, bg_color, font, align, flags, y_offset};
    return RunTextAdvanced(__func__, handle, group_id, args,
                           &halyx::internal::MatrixCommander::SetGroupTextAdvanced);
}

HALYX_API halyx_error halyx_SendRawCommand(ts_base_t* handle, const uint8_t* data, size_t length) {
    const char* const function = __func__;
    return GuardCode(function, [&]() -> halyx_error {
        if (data == nullptr || length == 0) return HALYX_ERR_INVALID_ARGUMENT;
        return RunCommand(function, handle, {}, false,
                          [&](BaseTessaronCore& core) { return core.SendRawCommand(data, length); });
    });
}

}  // extern "C"
