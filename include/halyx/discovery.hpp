// Finding devices from C++: the serial ports of the machine, probes that ask
// a port who answers, and who a device is. Built on the C functions of the
// same names (halyx.h, section 10).
#ifndef HALYX_DISCOVERY_HPP
#define HALYX_DISCOVERY_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx {

// What a listed port is.
enum class PortKind : int32_t {
    Unknown = HALYX_PORT_KIND_UNKNOWN,
    Usb = HALYX_PORT_KIND_USB,
    Uart = HALYX_PORT_KIND_UART,
    PseudoTerminal = HALYX_PORT_KIND_PTY,
};

// One serial port; the fields of halyx_port_info as owning values.
struct PortInfo {
    std::string name;   // what to pass to Connect / Probe
    std::string alias;  // stable alias (/dev/serial/by-id/...); empty when none
    PortKind kind = PortKind::Unknown;
    uint16_t vendorId = 0;         // USB only; 0 otherwise
    uint16_t productId = 0;        // USB only; 0 otherwise
    int32_t interfaceNumber = -1;  // USB interface number; -1 when unknown
    std::string serialNumber;      // empty when unknown
    std::string manufacturer;
    std::string product;
    bool console = false;  // a kernel console: ProbeAll skips it
};

// Who a device is: the fields of halyx_device_info as owning values.
struct DeviceInfo {
    halyx_status status = HALYX_STATUS_UNKNOWN;
    std::string identifier;
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint8_t firmwarePatch = 0;
    std::string port;

    // The firmware version as text, "MAJOR.MINOR.PATCH".
    HALYX_API std::string FirmwareVersion() const;
};

// The outcome of probing one port.
struct ProbeResult {
    PortInfo port;
    // HALYX_OK: a supported device answered; HALYX_ERR_TIMEOUT: silence;
    // HALYX_ERR_NOT_SUPPORTED: a device of another firmware major version
    // answered; HALYX_ERR_IO: the port cannot be opened (see halyx_Probe);
    // HALYX_ERR_INVALID_ARGUMENT: ProbeAll skipped a kernel console.
    halyx_error result = HALYX_ERR_TIMEOUT;
    // Set when a device answered (HALYX_OK or HALYX_ERR_NOT_SUPPORTED).
    std::optional<DeviceInfo> device;
    // Why the port could not be asked (halyx_device_info's `error`): the
    // system's reason it cannot be opened, or why ProbeAll skipped it;
    // empty when it was asked.
    std::string error;
};

// The serial ports (halyx_ListPortsAlloc); empty when the listing fails.
HALYX_API std::vector<PortInfo> ListPorts();

// Probes one port (halyx_Probe).
HALYX_API ProbeResult Probe(const std::string& port, uint32_t timeoutMs);

// Probes the given ports at once (halyx_ProbeAll), results in their order.
HALYX_API std::vector<ProbeResult> ProbeAll(const std::vector<PortInfo>& ports, uint32_t timeoutMs);

// Lists the ports and probes them all at once: ProbeAll(ListPorts(), ...).
// Writes a handshake request to every listed port.
HALYX_API std::vector<ProbeResult> ProbeAll(uint32_t timeoutMs);

// Converts a C record; the identifier and port texts are read up to their
// terminator or the end of their field.
HALYX_API DeviceInfo ToDeviceInfo(const halyx_device_info& record);

}  // namespace halyx

#endif  // HALYX_DISCOVERY_HPP
