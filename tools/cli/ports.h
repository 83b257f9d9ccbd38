// Serial ports present on this machine.
#ifndef HALYX_CLI_PORTS_H
#define HALYX_CLI_PORTS_H

#include <string>
#include <vector>

namespace halyx::cli {

struct PortEntry {
    std::string path;    // what to pass as PORT: /dev/ttyACM0, /dev/serial/by-id/usb-..., COM3
    std::string target;  // the device behind it, when known; else empty
};

#ifdef _WIN32
// COM ports the system knows, in number order, with the device each maps
// onto. Ports above COM9 are listed as \\.\COMn, the only form in which
// they can be opened.
std::vector<PortEntry> ListSerialPorts();

// The COM port names in a QueryDosDevice listing (NUL-separated names, an
// empty name at the end), in number order, each once, written COMn.
std::vector<std::string> ComPortNames(const std::string& dos_device_list);
#else
// USB and on-board serial ports (ttyACM*, ttyUSB*, ttyAMA*, and ttyS* that
// have a driver-backed device), followed by the stable /dev/serial/by-id
// names. `dev_root` is "/dev" except in tests.
std::vector<PortEntry> ListSerialPorts(const std::string& dev_root = "/dev",
                                       const std::string& sys_tty_root = "/sys/class/tty");
#endif

}  // namespace halyx::cli

#endif  // HALYX_CLI_PORTS_H
