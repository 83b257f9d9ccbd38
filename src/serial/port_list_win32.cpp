// Port listing on Windows: COM port interfaces from SetupAPI (with their USB
// identity), then any COM name QueryDosDevice knows that SetupAPI did not
// report (virtual port drivers, systems where SetupAPI lists nothing).
#include "serial/port_list.h"

#include <windows.h>
// windows.h first: the SetupAPI headers build on its types.
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "serial/com_port_interface_win32.h"

namespace halyx::internal {
namespace {

constexpr std::size_t kMaxDosListBytes = 16u * 1024 * 1024;
// Device instance ids are at most 200 characters.
constexpr DWORD kInstanceIdBufferSize = 256;

struct DeviceInfoSet {
    HDEVINFO handle = INVALID_HANDLE_VALUE;
    ~DeviceInfoSet() {
        if (handle != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(handle);
    }
};

// A text registry property (the first string of a multi-string one).
std::string RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    char buffer[1024] = {};
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - 2, nullptr)) {
        return {};
    }
    if (type != REG_SZ && type != REG_MULTI_SZ) return {};
    buffer[sizeof buffer - 2] = '\0';
    return std::string(buffer);
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    char buffer[kInstanceIdBufferSize] = {};
    if (!::SetupDiGetDeviceInstanceIdA(set, &device, buffer, sizeof buffer, nullptr)) return {};
    return std::string(buffer);
}

// "COMn" from the device's registry key; empty when it has none.
std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    char buffer[64] = {};
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::string(buffer);
}

bool ListSetupApiPorts(std::vector<PortRecord>& out) {
    DeviceInfoSet set;
    set.handle = ::SetupDiGetClassDevsA(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set.handle == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set.handle, index, &device)) break;
        const std::string name = PortName(set.handle, device);
        if (name.empty()) continue;
        PortRecord port;
        port.name = ComPortOpenName(name);
        const std::string hardwareId = RegistryProperty(set.handle, device, SPDRP_HARDWAREID);
        const std::string instanceId = InstanceId(set.handle, device);
        const UsbIds ids = ParseUsbIds(hardwareId.empty() ? instanceId : hardwareId);
        if (ids.vendorId && ids.productId) {
            port.kind = PortKind::Usb;
            port.vendorId = *ids.vendorId;
            port.productId = *ids.productId;
            port.interfaceNumber = ids.interfaceNumber.value_or(-1);
            port.serialNumber = SerialFromInstanceId(instanceId);
            port.manufacturer = RegistryProperty(set.handle, device, SPDRP_MFG);
            port.product = RegistryProperty(set.handle, device, SPDRP_DEVICEDESC);
        } else if (hardwareId.rfind("ACPI\\", 0) == 0 || hardwareId.rfind("*PNP", 0) == 0) {
            port.kind = PortKind::Uart;
        }
        out.push_back(std::move(port));
    }
    return true;
}

// The whole DOS device listing; it can be large, so the buffer grows until
// the call fits.
std::string QueryAllDosDevices() {
    std::string buffer(16 * 1024, '\0');
    while (buffer.size() <= kMaxDosListBytes) {
        const DWORD written = ::QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (written != 0) {
            buffer.resize(written);
            return buffer;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace

bool ListSerialPorts(std::vector<PortRecord>& out) {
    out.clear();
    const bool setupApi = ListSetupApiPorts(out);
    for (const std::string& com : ComPortNames(QueryAllDosDevices())) {
        const std::string name = ComPortOpenName(com);
        const bool known =
            std::any_of(out.begin(), out.end(), [&](const PortRecord& port) { return port.name == name; });
        if (!known) {
            PortRecord port;
            port.name = name;
            out.push_back(std::move(port));
        }
    }
    // "\\.\COM10" sorts after "COM9" by its number, not its prefix.
    auto number = [](const std::string& name) { return name.substr(name.rfind('\\') + 1); };
    std::sort(out.begin(), out.end(),
              [&](const PortRecord& a, const PortRecord& b) { return NaturalLess(number(a.name), number(b.name)); });
    return setupApi || !out.empty();
}

// No console list is read on Windows: no port is marked or skipped.
std::vector<DeviceNumber> KernelConsoles(const std::string& /*sysClassTty*/) { return {}; }

bool IsKernelConsole(const std::string& /*path*/, const std::vector<DeviceNumber>& /*consoles*/) { return false; }

}  // namespace halyx::internal
