// Direct LED buffers at the C boundary: the direct LED object (an encoder
// paired with a device handle) and the plain buffer functions, which send a
// caller-made buffer unchanged.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "core/direct_frame_sender.h"
#include "halyx/name_id.hpp"

using halyx::internal::BaseTessaronCore;
using halyx::internal::DirectFrameSender;
using halyx::internal::kMaxDirectBufferDataBytes;
using halyx::internal::kMaxDirectLeds;
using namespace halyx::internal;

static_assert(kMaxDirectBufferDataBytes == BaseTessaronCore::kMaxDirectBufferLength);

struct halyx_direct_led {
    halyx_direct_led(ts_base_t* handle, const char* zone, uint64_t leds, int32_t interval)
        : device(handle), zoneId(zone), length(leds), sender(zoneId, leds, interval), initialized(true) {}

    ts_base_t* device;  // not owned; must outlive the object
    std::string zoneId;
    uint64_t length;
    DirectFrameSender sender;
    bool initialized;
    uint64_t linkEpoch = 0;  // the device's reconnection epoch at the last frame encoded
};

namespace {

bool IsEmpty(const ts_base_t* handle) {
    return handle == nullptr || handle->internal == nullptr;
}

// Sends the object's frame: full or by the refresh rule. The link and the
// kind are checked before the encoder runs, so a frame that cannot be sent
// leaves the delta chain as it was.
halyx_error SendFrame(halyx_direct_led* led, bool full) {
    if (IsEmpty(led->device)) return HALYX_ERR_INVALID_ARGUMENT;
    DeviceInternalBase* device = DeviceOf(led->device);
    if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
    BaseTessaronCore* core = CoreOf(device);
    if (core == nullptr) return HALYX_ERR_NOT_SUPPORTED;

    // After an automatic reconnection (the device was unplugged or restarted)
    // the first frame is a full one: the device lost the frame the deltas
    // build on.
    const uint64_t epoch = core->LinkEpoch();
    if (epoch != led->linkEpoch) {
        led->sender.Encoder().Reset();
        led->linkEpoch = epoch;
    }
    halyx_error result = HALYX_ERR_INTERNAL;
    led->sender.Send(full, [&](uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta) {
        result = SendError(core->SendDirectBuffer(zoneId, data, length, delta));
        return result == HALYX_OK;
    });
    return result;
}

halyx_error UpdateColors(halyx_direct_led* led, const halyx_color* colors, uint64_t count, bool full) {
    if (led == nullptr || colors == nullptr || count == 0) return HALYX_ERR_INVALID_ARGUMENT;
    led->sender.FillColors(colors, count);
    return SendFrame(led, full);
}

halyx_error UpdateRaw(halyx_direct_led* led, const uint8_t* data, uint64_t length, bool full) {
    if (led == nullptr || data == nullptr || length == 0) return HALYX_ERR_INVALID_ARGUMENT;
    led->sender.FillRaw(data, length);
    return SendFrame(led, full);
}

// The plain buffer path shared by the two update functions.
halyx_error SendBuffer(ts_base_t* handle, uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta) {
    DeviceInternalBase* device = DeviceOf(handle);
    if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
    BaseTessaronCore* core = CoreOf(device);
    if (core == nullptr) return HALYX_ERR_NOT_SUPPORTED;
    return SendError(core->SendDirectBuffer(zoneId, data, length, delta));
}

bool BufferArgumentsValid(const ts_base_t* handle, const uint8_t* data, uint64_t length) {
    return !IsEmpty(handle) && data != nullptr && length >= 1 && length <= kMaxDirectBufferDataBytes;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_DirectLEDCreate(ts_base_t* handle, const char* zone_id, uint64_t num_leds,
                                            int32_t full_refresh_interval, halyx_direct_led** out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (IsEmpty(handle) || zone_id == nullptr || num_leds == 0 || num_leds > kMaxDirectLeds ||
            out == nullptr) {
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        // An allocation failure (the object or a member) throws:
        // HALYX_ERR_INTERNAL.
        *out = new halyx_direct_led(handle, zone_id, num_leds, full_refresh_interval);
        return HALYX_OK;
    });
}

HALYX_API void halyx_DirectLEDDestroy(halyx_direct_led* led) {
    delete led;
}

HALYX_API halyx_error halyx_DirectLEDUpdate(halyx_direct_led* led, const halyx_color* colors, uint64_t count) {
    return GuardCode(__func__, [&] { return UpdateColors(led, colors, count, false); });
}

HALYX_API halyx_error halyx_DirectLEDUpdateRaw(halyx_direct_led* led, const uint8_t* data, uint64_t length) {
    return GuardCode(__func__, [&] { return UpdateRaw(led, data, length, false); });
}

HALYX_API halyx_error halyx_DirectLEDForceFullUpdate(halyx_direct_led* led, const halyx_color* colors,
                                                     uint64_t count) {
    return GuardCode(__func__, [&] { return UpdateColors(led, colors, count, true); });
}

HALYX_API halyx_error halyx_DirectLEDForceFullUpdateRaw(halyx_direct_led* led, const uint8_t* data,
                                                        uint64_t length) {
    return GuardCode(__func__, [&] { return UpdateRaw(led, data, length, true); });
}

HALYX_API uint64_t halyx_DirectLEDGetLength(const halyx_direct_led* led) {
    return led == nullptr ? 0 : led->length;
}

HALYX_API const char* halyx_DirectLEDGetZoneId(const halyx_direct_led* led) {
    return led == nullptr ? nullptr : led->zoneId.c_str();
}

HALYX_API bool halyx_DirectLEDIsInitialized(const halyx_direct_led* led) {
    return led != nullptr && led->initialized;
}

HALYX_API void halyx_DirectLEDReset(halyx_direct_led* led) {
    if (led != nullptr) led->sender.Encoder().Reset();
}

HALYX_API void halyx_DirectLEDSetRefreshInterval(halyx_direct_led* led, int32_t interval) {
    if (led != nullptr) led->sender.Encoder().SetFullRefreshInterval(interval);
}

HALYX_API halyx_error halyx_UpdateDirectBuffer(ts_base_t* handle, const char* zone_id, const uint8_t* data,
                                               uint64_t length, bool delta) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (zone_id == nullptr || !BufferArgumentsValid(handle, data, length)) return HALYX_ERR_INVALID_ARGUMENT;
        return SendBuffer(handle, halyx::NameId(zone_id), data, length, delta);
    });
}

HALYX_API halyx_error halyx_UpdateDirectBufferByHash(ts_base_t* handle, uint16_t zone_hash, const uint8_t* data,
                                                     uint64_t length, bool delta) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (!BufferArgumentsValid(handle, data, length)) return HALYX_ERR_INVALID_ARGUMENT;
        return SendBuffer(handle, zone_hash, data, length, delta);
    });
}

HALYX_API halyx_error halyx_CreateDirectBuffer(ts_base_t* handle, const char* zone_id, uint64_t length) {
    return GuardCode(__func__, [&] {
        return (IsEmpty(handle) || zone_id == nullptr || length == 0) ? HALYX_ERR_INVALID_ARGUMENT : HALYX_OK;
    });
}

}  // extern "C"
