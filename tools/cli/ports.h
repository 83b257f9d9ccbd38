// Serial ports present on this machine.
#ifndef HALYX_CLI_PORTS_H
#define HALYX_CLI_PORTS_H

#include <string>
#include <vector>

namespace halyx::cli {

struct PortEntry {
    std::string path;    // e.g. /dev/ttyACM0 or /dev/serial/by-id/usb-...
    std::string target;  // for a by-id link, the device it points at; else empty
};

// USB and on-board serial ports (ttyACM*, ttyUSB*, ttyAMA*, and ttyS* that
// have a driver-backed device), followed by the stable /dev/serial/by-id
// names. `dev_root` is "/dev" except in tests.
std::vector<PortEntry> ListSerialPorts(const std::string& dev_root = "/dev",
                                       const std::string& sys_tty_root = "/sys/class/tty");

}  // namespace halyx::cli

#endif  // HALYX_CLI_PORTS_H
