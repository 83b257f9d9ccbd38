// Connecting, disconnecting, link status, the connection-state callback,
// automatic event draining and restart.

#include <iostream>
#include <memory>
#include <string>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "c_api/reconnect_policy.h"
#include "support/logger.h"
#include "serial/serial_io.h"

using namespace halyx::internal;
using halyx::internal::BaseHalyxDevice;
using halyx::internal::AdoptSerialIO;
using halyx::internal::VTableSerialIO;

namespace {

constexpr int32_t kDefaultBaud = 115200;

// Name of the object's kind for messages, or null for neither kind.
const char* KindName(DeviceInternalBase* device) {
    if (AsTessaron(device) != nullptr) return "Tessaron";
    if (AsTessaronAnimate(device) != nullptr) return "TessaronAnimate";
    return nullptr;
}

// The connect functions' own failure lines: standard error, or the
// application's log handler (level ERROR, tag "SDK") when one is installed;
// nothing when the application raised the log level above ERROR.
void ReportConnectFailure(const std::string& text) {
    if (!halyx::internal::LogEnabled(halyx::internal::kLogError)) return;
    if (halyx::internal::LogToSink(halyx::internal::kLogError, "SDK", text.c_str())) return;
    std::cerr << "[SDK] " << text << std::endl;
}

// The settings the connect functions open a port with; a reconnection opens
// it with the same.
halyx_serial_config ConnectConfig(const char* port, int32_t baud) { return {port, baud, 100, 1}; }

// Opens the port again the way halyx_ConnectWithBaud did (or another one
// the reconnection policy looks at); null when it cannot be opened (yet).
BaseHalyxDevice::TransportFactory ReopenPort(BaseHalyxDevice* session, std::string port, int32_t baud) {
    return ReconnectPorts(session, std::move(port), [baud](const std::string& name) -> halyx::internal::ISerialIO* {
        const halyx_serial_config config = ConnectConfig(name.c_str(), baud);
        halyx_serial_io io{};
        if (halyx_serial_open(&config, &io) != HALYX_OK) return nullptr;
        return AdoptSerialIO(io).release();
    });
}

// Hands the transport to the session (disconnecting a live link first). The
// session owns the transport from here on, whatever the outcome; if even the
// adapter cannot be made, the transport is closed here. `reopen` lets the
// session reconnect by itself after a hang-up.
halyx_error ConnectSession(DeviceInternalBase* device, halyx_serial_io io,
                           BaseHalyxDevice::TransportFactory reopen = {}) {
    BaseHalyxDevice* session = SessionOf(device);
    if (session == nullptr) {
        halyx_serial_io_close(&io);
        return HALYX_ERR_INVALID_ARGUMENT;
    }
    std::unique_ptr<VTableSerialIO> adapter = AdoptSerialIO(io);
    if (device->IsConnected()) device->Disconnect();
    return session->Connect(adapter.release(), std::move(reopen)) ? HALYX_OK : HALYX_ERR_IO;
}

// Connecting or disconnecting from inside one of the handle's own callbacks
// would wait for the thread the callback runs on.
halyx_error RefuseFromCallback(const char* function) {
    RecordErrorText(function, "not allowed from inside a callback of the same handle");
    return HALYX_ERR_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_Connect(ts_base_t* handle, const char* port) {
    return halyx_ConnectWithBaud(handle, port, kDefaultBaud);
}

HALYX_API halyx_error halyx_ConnectWithBaud(ts_base_t* handle, const char* port, int32_t baud) {
    const char* const function = __func__;
    return GuardCode(function, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || port == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        if (device->InCallbackOnThisThread()) return RefuseFromCallback(function);

        // The port is locked while open, so a handle connecting again to the
        // port it holds lets it go first; another port is opened before the
        // old link is dropped, so a failed open keeps that link.
        if (device->IsConnected() && device->PortName() == port) device->Disconnect();
        const halyx_serial_config config = ConnectConfig(port, baud);
        halyx_serial_io io{};
        const halyx_error opened = halyx_serial_open(&config, &io);
        if (opened != HALYX_OK) {
            ReportConnectFailure(std::string("Failed to open serial port ") + port + ": " +
                                 Halyx_ErrorString(opened));
            return opened;
        }

        const char* kind = KindName(device);
        if (kind == nullptr) {
            halyx_serial_io_close(&io);
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        const halyx_error result = ConnectSession(device, io, ReopenPort(SessionOf(device), port, baud));
        if (result == HALYX_OK) device->SetPortName(port);
        if (result == HALYX_ERR_IO) {
            ReportConnectFailure(std::string("Connection failure in ") + kind + " logic.");
        }
        return result;
    });
}

HALYX_API halyx_error halyx_ConnectIO_internal(ts_base_t* handle, const halyx_serial_io* io) {
    const char* const function = __func__;
    return GuardCode(function, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr || io == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        if (KindName(device) == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        if (device->InCallbackOnThisThread()) return RefuseFromCallback(function);
        const halyx_error result = ConnectSession(device, *io);
        if (result == HALYX_OK) device->SetPortName({});
        return result;
    });
}

HALYX_API halyx_error halyx_SetAutoReconnect(ts_base_t* handle, bool enabled) {
    return GuardCode(__func__, [&]() -> halyx_error {
        BaseHalyxDevice* session = SessionOf(DeviceOf(handle));
        if (session == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        session->SetAutoReconnect(enabled);
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_Disconnect(ts_base_t* handle) {
    const char* const function = __func__;
    return GuardCode(function, [&]() -> halyx_error {
        DeviceInternalBase* device = DeviceOf(handle);
        if (device == nullptr) return HALYX_ERR_INVALID_HANDLE;
        if (device->InCallbackOnThisThread()) return RefuseFromCallback(function);
        device->DisconnectAndReport();
        return HALYX_OK;
    });
}

HALYX_API bool halyx_IsConnected(ts_base_t* handle) {
    return GuardValue(__func__, false, [&] {
        DeviceInternalBase* device = DeviceOf(handle);
        return device != nullptr && device->IsConnected();
    });
}

HALYX_API halyx_connection_status halyx_GetCurrentStatus(ts_base_t* handle) {
    return GuardValue(__func__, halyx_connection_status{false, false}, [&] {
        halyx_connection_status status{false, false};
        if (DeviceInternalBase* device = DeviceOf(handle)) {
            device->GetConnectionStatus(&status.connected, &status.enabled);
        }
        return status;
    });
}

HALYX_API halyx_status halyx_GetDeviceHealth(ts_base_t* handle) {
    return GuardValue(__func__, halyx_status{HALYX_STATUS_UNKNOWN}, [&] {
        int32_t health = HALYX_STATUS_UNKNOWN;
        if (DeviceInternalBase* device = DeviceOf(handle)) device->GetDeviceHealth(&health);
        return halyx_status{health};
    });
}

HALYX_API void halyx_SetConnectionStateCallback(ts_base_t* handle, halyx_connection_state_callback callback,
                                                void* user) {
    GuardVoid(__func__, [&] {
        if (DeviceInternalBase* device = DeviceOf(handle)) device->SetConnectionStateCallback(callback, user);
    });
}

HALYX_API void halyx_SetAutoPollEvents(ts_base_t* handle, bool enabled) {
    GuardVoid(__func__, [&] {
        if (halyx::internal::BaseTessaronCore* core = CoreOf(DeviceOf(handle))) core->SetAutoPollEvents(enabled);
    });
}

HALYX_API halyx_error halyx_RestartDevice(ts_base_t* handle, uint32_t delay_ms) {
    return GuardCode(__func__, [&]() -> halyx_error {
        BaseHalyxDevice* session = SessionOf(DeviceOf(handle));
        if (session == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        return SendError(session->Restart(delay_ms));
    });
}

}  // extern "C"
