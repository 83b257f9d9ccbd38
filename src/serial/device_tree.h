#pragma once

// A device of the system's device tree (on Linux, the udev view of sysfs), as
// port listing reads it: the tty device of a port, and its ancestors up to
// the bus device. The libudev backend wraps udev devices in this interface;
// tests build trees of their own.

#include <optional>
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace halyx::internal {

class DeviceNode {
public:
    virtual ~DeviceNode() = default;

    virtual std::string Subsystem() const = 0;  // "tty", "usb", "platform", ...
    virtual std::string DevType() const = 0;    // "usb_device", "usb_interface", or empty
    // A sysfs attribute of the device, e.g. "idVendor"; empty when absent.
    virtual std::optional<std::string> Attribute(const std::string& name) const = 0;
    // The parent device; null at the top of the tree. Owned by this node.
    virtual const DeviceNode* Parent() const = 0;
    // For a tty: its device file (/dev/ttyUSB0) and its symbolic links.
    virtual std::string DevNode() const = 0;
    virtual std::vector<std::string> DevLinks() const = 0;
};

// Describes a tty device as a serial port, or empty when it is not one: a
// virtual terminal (no parent device), or a UART slot without a UART behind
// it (its "type" attribute is 0). USB ports get their identity from the
// usb_interface and usb_device ancestors; the alias is the /dev/serial/by-id
// link. Attribute texts from the tree are cut at the first line end.
std::optional<PortRecord> DescribeTty(const DeviceNode& tty);

}  // namespace halyx::internal
