// Downloading and uploading the device's configuration text.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "transport/messages.h"
#include "transport/transmission.h"

using namespace halyx::internal;

namespace {

// A configuration travels as one File transmission behind the 37-byte file
// header; a longer text could never be delivered.
constexpr uint64_t kMaxConfigUploadBytes = HALYX_CONFIG_MAX_BYTES;
static_assert(kMaxConfigUploadBytes ==
              halyx::internal::Transmission::kMaxPayloadSize - sizeof(halyx::internal::File::FileHeader));

// The session's download; empty when the handle is not a session or the
// download fails (`code` then says which).
std::optional<std::string> Download(ts_base_t* handle, uint32_t timeoutMs, halyx_error& code) {
    halyx::internal::BaseHalyxDevice* session = SessionOf(DeviceOf(handle));
    if (session == nullptr) {
        code = HALYX_ERR_INVALID_ARGUMENT;
        return std::nullopt;
    }
    // The session takes a signed time-out; longer waits are capped.
    const auto timeout = static_cast<int32_t>(
        std::min<uint32_t>(timeoutMs, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
    std::string text;
    halyx::internal::SendResult sent = halyx::internal::SendResult::Sent;
    if (!session->RequestConfig(text, timeout, sent)) {
        // A request the line broke off is an I/O error; everything else
        // (no answer, no link yet, no buffer) reads as a failed download.
        code = sent == halyx::internal::SendResult::LineFailed ? HALYX_ERR_IO : HALYX_ERR_TIMEOUT;
        return std::nullopt;
    }
    return text;
}

bool IsEmpty(const ts_base_t* handle) {
    return handle == nullptr || handle->internal == nullptr;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_RequestConfig(ts_base_t* handle, char* buffer, uint64_t* size, uint32_t timeout_ms) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (IsEmpty(handle) || size == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        halyx_error code = HALYX_OK;
        const std::optional<std::string> text = Download(handle, timeout_ms, code);
        if (!text) return code;
        const uint64_t needed = static_cast<uint64_t>(text->size()) + 1;
        if (buffer == nullptr) {
            *size = needed;
            return HALYX_OK;
        }
        if (*size < needed) {
            *size = needed;
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        std::memcpy(buffer, text->data(), text->size());
        buffer[text->size()] = '\0';
        *size = needed;
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_RequestConfigAlloc(ts_base_t* handle, char** out, uint32_t timeout_ms) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (IsEmpty(handle) || out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        halyx_error code = HALYX_OK;
        const std::optional<std::string> text = Download(handle, timeout_ms, code);
        if (!text) {
            if (code == HALYX_ERR_TIMEOUT || code == HALYX_ERR_IO) *out = nullptr;
            return code;
        }
        auto* copy = static_cast<char*>(std::malloc(text->size() + 1));
        if (copy == nullptr) {
            *out = nullptr;
            return HALYX_ERR_INTERNAL;
        }
        std::memcpy(copy, text->data(), text->size());
        copy[text->size()] = '\0';
        *out = copy;
        return HALYX_OK;
    });
}

HALYX_API void halyx_FreeString(char* text) {
    std::free(text);
}

HALYX_API halyx_error halyx_ApplyConfig(ts_base_t* handle, const char* json, uint64_t length) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (IsEmpty(handle) || json == nullptr || length == 0) return HALYX_ERR_INVALID_ARGUMENT;
        if (length > kMaxConfigUploadBytes) {
            halyx::internal::SetErrorText("configuration is " + std::to_string(length) +
                                          " bytes; the device takes at most " +
                                          std::to_string(kMaxConfigUploadBytes));
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        DeviceInternalBase* device = DeviceOf(handle);
        if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
        return SendError(
            device->SendConfiguration(reinterpret_cast<const uint8_t*>(json), static_cast<uint32_t>(length)));
    });
}

}  // extern "C"
