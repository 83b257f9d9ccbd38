#pragma once

// The serial ports present on this machine, with what the system knows about
// each: USB identity, kind, and a stable alias. The platform backends
// (port_list_posix.cpp: libudev and /dev/pts; port_list_win32.cpp: SetupAPI
// with a QueryDosDevice fallback) gather the facts; the parsing and
// classification they share lives in port_list.cpp and device_tree.h, free of
// system calls so that tests can feed them made-up input on any platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyx::internal {

enum class PortKind : int32_t {
    Unknown = 0,         // listed, but the system says nothing about what it is
    Usb = 1,             // a USB serial adapter or USB virtual COM port
    Uart = 2,            // an on-board or expansion-card UART
    PseudoTerminal = 3,  // a pseudo-terminal (virtual device, test peer)
};

struct PortRecord {
    std::string name;   // what to open
    std::string alias;  // stable alias (/dev/serial/by-id/...), empty when none
    PortKind kind = PortKind::Unknown;
    // USB identity; zero / empty / -1 when unknown or not USB.
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int32_t interfaceNumber = -1;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    // The kernel writes its console to this port: probing all ports leaves
    // it alone (see KernelConsoles).
    bool console = false;
};

// Lists the ports, consoles marked; false when the system's device listing
// itself failed (then `out` holds what could still be found).
bool ListSerialPorts(std::vector<PortRecord>& out);

// Orders names as people count: "ttyACM2" before "ttyACM10", "COM9" before
// "COM10".
bool NaturalLess(std::string_view a, std::string_view b);

// Parses a hexadecimal 16-bit identifier ("2e8a", "2E8A"); empty for
// anything else.
std::optional<uint16_t> ParseHex16(std::string_view text);

// --- Windows identifiers (parsed on every platform, for tests) -------------

// VID, PID and interface number from a device hardware id or instance id,
// e.g. "USB\VID_2E8A&PID_000A&MI_00" or "FTDIBUS\VID_0403+PID_6001+A12B\0000".
struct UsbIds {
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::optional<int32_t> interfaceNumber;
};
UsbIds ParseUsbIds(std::string_view hardwareId);

// The serial number in a USB device instance id ("USB\VID_..&PID_..\<serial>");
// empty when the last part is one Windows made up (it then contains '&'),
// or the id has no such part.
std::string SerialFromInstanceId(std::string_view instanceId);

// The COM port names in a QueryDosDevice listing (NUL-separated names, an
// empty name at the end), in number order, each once, written COMn.
std::vector<std::string> ComPortNames(std::string_view dosDeviceList);

// The name a COM port is opened by: COM1..COM9 as they are, higher numbers
// only as \\.\COMn.
std::string ComPortOpenName(std::string_view comName);

// --- pseudo-terminals -------------------------------------------------------

// The controlling terminal (tty_nr) from one /proc/<pid>/stat line; empty
// when the line cannot be read. The command name in parentheses may itself
// contain spaces and parentheses.
std::optional<uint64_t> ControllingTtyFromStat(std::string_view statLine);

// The (major, minor) pair a tty_nr value stands for.
struct DeviceNumber {
    uint32_t major = 0;
    uint32_t minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};
DeviceNumber DecodeTtyNr(uint64_t ttyNr);

// --- kernel consoles --------------------------------------------------------

// The terminals the kernel writes its console to (Linux: the names in
// console/active under `sysClassTty`, the virtual terminal in front for
// tty0, and /dev/console itself); empty on other systems. Bytes written
// there reach a login prompt or the system's own messages, and changing
// their line settings disturbs both, so probing all ports skips them: they
// are used only when named.
std::vector<DeviceNumber> KernelConsoles(const std::string& sysClassTty = "/sys/class/tty");

// Whether `path` is (a link to) one of `consoles`.
bool IsKernelConsole(const std::string& path, const std::vector<DeviceNumber>& consoles);

// The names in a sysfs list such as /sys/class/tty/console/active
// ("tty0 ttyS0\n"), in order.
std::vector<std::string> SysfsNames(std::string_view list);

// A sysfs "dev" attribute ("4:64\n"); empty for anything else.
std::optional<DeviceNumber> ParseDeviceNumber(std::string_view text);

}  // namespace halyx::internal
