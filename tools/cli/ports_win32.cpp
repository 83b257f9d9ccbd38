#include "ports.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace halyx::cli {

namespace {

// The number of "COMn" (case-insensitive), or 0 when `name` is not one.
unsigned long ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6) return 0;
    for (size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    }
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    }
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}

// The whole DOS device listing; it can be large, so the buffer grows until
// the call fits.
std::string QueryAllDosDevices() {
    std::string buffer(16 * 1024, '\0');
    while (buffer.size() <= 16u * 1024 * 1024) {
        DWORD written = ::QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (written != 0) {
            buffer.resize(written);
            return buffer;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::string DosDeviceTarget(const std::string& name) {
    char target[1024];
    DWORD written = ::QueryDosDeviceA(name.c_str(), target, sizeof target);
    if (written == 0) return {};
    return std::string(target);  // the first of the NUL-separated targets
}

}  // namespace

std::vector<std::string> ComPortNames(const std::string& dos_device_list) {
    std::vector<unsigned long> numbers;
    size_t start = 0;
    while (start < dos_device_list.size()) {
        size_t end = dos_device_list.find('\0', start);
        if (end == std::string::npos) end = dos_device_list.size();
        if (unsigned long number = ComNumber(dos_device_list.substr(start, end - start)); number != 0) {
            numbers.push_back(number);
        }
        start = end + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> names;
    for (unsigned long number : numbers) names.push_back("COM" + std::to_string(number));
    return names;
}

std::vector<PortEntry> ListSerialPorts() {
    std::vector<PortEntry> ports;
    for (const auto& name : ComPortNames(QueryAllDosDevices())) {
        // "COM" and one digit: COM1..COM9 open by name, the rest only as \\.\COMn.
        std::string path = name.size() > 4 ? "\\\\.\\" + name : name;
        ports.push_back({path, DosDeviceTarget(name)});
    }
    return ports;
}

}  // namespace halyx::cli
