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
#include "core/direct_buffer_encoder.h"
#include "halyx/name_id.hpp"

using halyx::internal::BaseTessaronCore;
using halyx::internal::DirectBufferEncoder;
using halyx::internal::kMaxDirectBufferDataBytes;
using halyx::internal::kMaxDirectLeds;
using namespace halyx_c_sdk::internal;

static_assert(kMaxDirectBufferDataBytes == BaseTessaronCore::kMaxDirectBufferLength);

namespace {

constexpr uint64_t kBytesPerLed = 3;

}  // namespace

struct halyx_direct_led {
    halyx_direct_led(ts_base_t* handle, const char* zone, uint64_t leds, int32_t interval)
        : device(handle),
          zoneId(zone),
          length(leds),
          encoder(zoneId, kBytesPerLed * leds, interval),
          frame(kBytesPerLed * leds, 0),
          initialized(true) {}

    ts_base_t* device;  // not owned; must outlive the object
    std::string zoneId;
    uint64_t length;
    DirectBufferEncoder encoder;
    std::vector<uint8_t> frame;  // 3 bytes per LED, reused for every update
    bool initialized;
    uint64_t linkEpoch = 0;  // the device's reconnection epoch at the last frame encoded
};

namespace {

bool IsEmpty(const ts_base_t* handle) {
    return handle == nullptr || handle->internal == nullptr;
}

// Sends the object's frame buffer: full or by the refresh rule. The link and
// the kind are checked before the encoder runs, so a frame that cannot be
// sent leaves the delta chain as it was.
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
        led->encoder.Reset();
        led->linkEpoch = epoch;
    }
    const std::vector<uint8_t> command = full ? led->encoder.EncodeFull(led->frame.data(), led->frame.size())
                                              : led->encoder.EncodeUpdate(led->frame.data(), led->frame.size());
    if (command.size() < DirectBufferEncoder::kCommandHeaderSize) return HALYX_ERR_INTERNAL;
    const auto zoneId = static_cast<uint16_t>(command[DirectBufferEncoder::kZoneIdOffset] |
                                              (command[DirectBufferEncoder::kZoneIdOffset + 1] << 8));
    const bool delta = (command[DirectBufferEncoder::kFlagsOffset] & DirectBufferEncoder::kDeltaFlag) != 0;
    const halyx_error result =
        SendError(core->SendDirectBuffer(zoneId, command.data() + DirectBufferEncoder::kCommandHeaderSize,
                                         command.size() - DirectBufferEncoder::kCommandHeaderSize, delta));
    // The device may not hold the frame the encoder now remembers, so a delta
    // against it would corrupt the picture: the next frame goes in full.
    if (result != HALYX_OK) led->encoder.Reset();
    return result;
}

halyx_error UpdateColors(halyx_direct_led* led, const halyx_color* colors, uint64_t count, bool full) {
    if (led == nullptr || colors == nullptr || count == 0) return HALYX_ERR_INVALID_ARGUMENT;
    const uint64_t used = std::min(count, led->length);
    for (uint64_t i = 0; i < used; ++i) {
        led->frame[kBytesPerLed * i] = colors[i].r;
        led->frame[kBytesPerLed * i + 1] = colors[i].g;
        led->frame[kBytesPerLed * i + 2] = colors[i].b;
    }
    std::fill(led->frame.begin() + static_cast<std::ptrdiff_t>(kBytesPerLed * used), led->frame.end(), 0);
    return SendFrame(led, full);
}

halyx_error UpdateRaw(halyx_direct_led* led, const uint8_t* data, uint64_t length, bool full) {
    if (led == nullptr || data == nullptr || length == 0) return HALYX_ERR_INVALID_ARGUMENT;
    const uint64_t used = std::min<uint64_t>(length, led->frame.size());
    std::copy(data, data + used, led->frame.begin());
    std::fill(led->frame.begin() + static_cast<std::ptrdiff_t>(used), led->frame.end(), 0);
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
        // An allocation failure (the object or a member) throws: 6.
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
    if (led != nullptr) led->encoder.Reset();
}

HALYX_API void halyx_DirectLEDSetRefreshInterval(halyx_direct_led* led, int32_t interval) {
    if (led != nullptr) led->encoder.SetFullRefreshInterval(interval);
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
