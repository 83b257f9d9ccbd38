// Finding devices from C++: the serial ports of the machine, a watcher that
// reports them as they come and go, probes that ask a port who answers, and
// who a device is. Built on the C functions of the same names (halyx.h,
// section 10).
#ifndef HALYX_DISCOVERY_HPP
#define HALYX_DISCOVERY_HPP

#include <cstdint>
#include <functional>
#include <memory>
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

// Converts a listed port record (texts copied).
HALYX_API PortInfo ToPortInfo(const halyx_port_info& record);

// The serial ports (halyx_ListPortsAlloc); empty when the listing fails.
HALYX_API std::vector<PortInfo> ListPorts();

// Probes one port (halyx_Probe).
HALYX_API ProbeResult Probe(const std::string& port, uint32_t timeoutMs);

// Probes the given ports at once (halyx_ProbeAll), results in their order.
HALYX_API std::vector<ProbeResult> ProbeAll(const std::vector<PortInfo>& ports, uint32_t timeoutMs);

// Lists the ports and probes them all at once: ProbeAll(ListPorts(), ...).
// Writes a handshake request to every listed port.
HALYX_API std::vector<ProbeResult> ProbeAll(uint32_t timeoutMs);

// What happened to a watched port.
enum class PortChange : int32_t {
    Added = HALYX_PORT_ADDED,
    Removed = HALYX_PORT_REMOVED,
};

// Watches the serial ports while it exists (halyx_WatchPorts): the callback
// first hears every port present as added, then each change as it happens;
// each port reported added is reported removed once before it is reported
// again.
//
// Threads: the callback runs on the watcher's own thread, one change at a
// time. It may call Stop or destroy this watcher (that call is then the
// last). Stop and the destructor called elsewhere wait for a callback in
// progress, so the callback must not wait for a thread that is stopping
// this watcher. An exception from the callback is logged and dropped.
class HALYX_API PortWatcher {
public:
    using Callback = std::function<void(PortChange change, const PortInfo& port)>;

    // Starts watching; Result() tells whether it runs.
    explicit PortWatcher(Callback callback);
    // Stops (see Stop).
    ~PortWatcher();

    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // HALYX_OK when the watcher started, else halyx_WatchPorts's code
    // (halyx_GetLastErrorText on the constructing thread says why).
    halyx_error Result() const { return result_; }

    // Ends the watching; once it returns the callback is not called again.
    // Later calls do nothing. Not to be called from two threads at once.
    void Stop();

private:
    struct State;
    static void Deliver(const halyx_port_event* event, void* user);

    std::shared_ptr<State> state_;
    halyx_port_watch* watch_ = nullptr;
    halyx_error result_ = HALYX_OK;
};

// Converts a C record; the identifier and port texts are read up to their
// terminator or the end of their field.
HALYX_API DeviceInfo ToDeviceInfo(const halyx_device_info& record);

}  // namespace halyx

#endif  // HALYX_DISCOVERY_HPP
