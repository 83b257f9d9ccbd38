// Who the device is: the record shared by the probe and the connected
// handle's query.
#include "c_api/device_info.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"

namespace halyx::internal {

static_assert(sizeof(halyx::internal::Response::ResponseHandshakeInfo::deviceId) == HALYX_DEVICE_ID_MAX,
              "the identifier field and the handshake's identifier bytes must agree");

void FillDeviceInfo(halyx_device_info& out, const char* port,
                    const halyx::internal::Response::ResponseHandshakeInfo* answer, const std::string& error) {
    std::memset(out.error, 0, sizeof out.error);
    std::memcpy(out.error, error.data(), std::min(error.size(), sizeof out.error - 1));
    out.status = HALYX_STATUS_UNKNOWN;
    std::memset(out.identifier, 0, sizeof out.identifier);
    out.firmwareMajor = 0;
    out.firmwareMinor = 0;
    out.firmwarePatch = 0;
    std::memset(out.port, 0, sizeof out.port);
    if (port != nullptr) std::memcpy(out.port, port, strnlen(port, sizeof out.port - 1));
    if (answer == nullptr) return;
    out.status = answer->status;
    // The device's bytes are not trusted to hold a terminator: the text ends
    // at the first zero or after all of the field's bytes (the record's field
    // is one byte longer, so its last byte stays zero).
    std::memcpy(out.identifier, answer->deviceId, strnlen(answer->deviceId, sizeof answer->deviceId));
    out.firmwareMajor = answer->versionMajor;
    out.firmwareMinor = answer->versionMinor;
    out.firmwarePatch = answer->versionPatch;
}

void DeviceInternalBase::SetPortName(std::string name) {
    std::lock_guard lock(portNameLock_);
    portName_ = std::move(name);
}

std::string DeviceInternalBase::PortName() const {
    std::lock_guard lock(portNameLock_);
    return portName_;
}

}  // namespace halyx::internal

using namespace halyx::internal;

extern "C" {

HALYX_API halyx_error halyx_GetDeviceInfo(ts_base_t* handle, halyx_device_info* out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || !DeviceInfoSizeOk(out)) return HALYX_ERR_INVALID_ARGUMENT;
        if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
        const auto handshake = device->GetHandshake();
        if (!handshake) return HALYX_ERR_NOT_CONNECTED;
        const std::string port = device->PortName();
        FillDeviceInfo(*out, port.c_str(), handshake.get());
        return HALYX_OK;
    });
}

}  // extern "C"
