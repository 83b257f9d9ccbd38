#pragma once

// Filling the public device-information record from a handshake answer.

#include <string>

#include "halyx/halyx.h"
#include "transport/messages.h"

namespace halyx::internal {

// True when the caller's record is large enough for the fields this library
// writes.
inline bool DeviceInfoSizeOk(const halyx_device_info* info) {
    return info != nullptr && info->size >= sizeof(halyx_device_info);
}

// Writes the port name and, when `answer` is set, the device's fields (the
// identifier copied up to its first zero and terminated, whatever the device
// sent); without an answer they are cleared. The error text is set to
// `error` (cut to fit), "" when none. `size` is left as it is.
void FillDeviceInfo(halyx_device_info& out, const char* port,
                    const halyx::internal::Response::ResponseHandshakeInfo* answer, const std::string& error = {});

}  // namespace halyx::internal
