#pragma once

// Reconnection to the same device: the ports an automatic reconnection of a
// link opened by port name tries, and the USB serial number they are chosen
// by under ReconnectPolicy::SameDevice.

#include <functional>
#include <string>

#include "core/base_halyx_device.h"

namespace halyx::internal {

// Opens one port with the link's settings; null when it cannot be opened.
using OpenPortFn = std::function<halyx::internal::ISerialIO*(const std::string& port)>;

// The transport factory of a link opened by `port`: opens `port` again.
// Under SameDevice each call also tries the other listed ports with the USB
// serial number and interface of the device first connected, in turn,
// starting after the port the previous call opened. `session` owns the
// factory. Call while the device is present (at the connect): under
// SameDevice it notes the device's serial number then.
halyx::internal::BaseHalyxDevice::TransportFactory ReconnectPorts(halyx::internal::BaseHalyxDevice* session,
                                                                  std::string port, OpenPortFn open);

// Notes the USB serial number behind the session's port, for SameDevice set
// on a connected handle; nothing for a link not opened by port name.
void NoteDeviceSerial(const halyx::internal::BaseHalyxDevice* session);

}  // namespace halyx::internal
