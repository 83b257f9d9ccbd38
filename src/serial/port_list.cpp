// Parsing and classification shared by the port listing backends.
#include "serial/port_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "serial/device_tree.h"

namespace halyx::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Text up to the first line end: sysfs attributes end with one.
std::string FirstLine(std::string text) {
    text.erase(std::find_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }), text.end());
    return text;
}

std::string AttributeOr(const DeviceNode& node, const char* name) {
    std::optional<std::string> value = node.Attribute(name);
    return value ? FirstLine(std::move(*value)) : std::string{};
}

const DeviceNode* FindAncestor(const DeviceNode& node, const char* subsystem, const char* devType) {
    for (const DeviceNode* n = node.Parent(); n != nullptr; n = n->Parent()) {
        if (n->Subsystem() == subsystem && n->DevType() == devType) return n;
    }
    return nullptr;
}

// The value after `key` (e.g. "VID_") up to the next separator, or empty.
std::string_view FieldAfter(std::string_view id, std::string_view key) {
    for (std::size_t at = 0; at + key.size() <= id.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < key.size() && match; ++i) match = Upper(id[at + i]) == key[i];
        if (!match) continue;
        // The key must start a field: at the beginning or after a separator.
        if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&' && id[at - 1] != '+') continue;
        std::string_view rest = id.substr(at + key.size());
        return rest.substr(0, rest.find_first_of("\\&+"));
    }
    return {};
}

unsigned long ComNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 6) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (Upper(name[i]) != "COM"[i]) return 0;
    }
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
    if (error != std::errc{} || end != name.data() + name.size()) return 0;
    return number;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && IsDigit(a[ei])) ++ei;
            while (ej < b.size() && IsDigit(b[ej])) ++ej;
            // Compare the runs as numbers: skip leading zeros, then length,
            // then digits.
            std::size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::optional<uint16_t> ParseHex16(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

UsbIds ParseUsbIds(std::string_view hardwareId) {
    UsbIds ids;
    ids.vendorId = ParseHex16(FieldAfter(hardwareId, "VID_"));
    ids.productId = ParseHex16(FieldAfter(hardwareId, "PID_"));
    const std::string_view mi = FieldAfter(hardwareId, "MI_");
    int32_t number = 0;
    if (!mi.empty() && mi.size() <= 3) {
        const auto [end, error] = std::from_chars(mi.data(), mi.data() + mi.size(), number, 16);
        if (error == std::errc{} && end == mi.data() + mi.size()) ids.interfaceNumber = number;
    }
    return ids;
}

std::string SerialFromInstanceId(std::string_view instanceId) {
    const std::size_t first = instanceId.find('\\');
    const std::size_t last = instanceId.rfind('\\');
    if (first == std::string_view::npos || last == first) return {};
    const std::string_view tail = instanceId.substr(last + 1);
    if (tail.empty() || tail.find('&') != std::string_view::npos) return {};
    return std::string(tail);
}

std::vector<std::string> ComPortNames(std::string_view dosDeviceList) {
    std::vector<unsigned long> numbers;
    std::size_t start = 0;
    while (start < dosDeviceList.size()) {
        std::size_t end = dosDeviceList.find('\0', start);
        if (end == std::string_view::npos) end = dosDeviceList.size();
        if (const unsigned long number = ComNumber(dosDeviceList.substr(start, end - start)); number != 0) {
            numbers.push_back(number);
        }
        start = end + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> names;
    names.reserve(numbers.size());
    for (const unsigned long number : numbers) names.push_back("COM" + std::to_string(number));
    return names;
}

std::string ComPortOpenName(std::string_view comName) {
    // "COM" and one digit open by name; the rest only through the device
    // namespace.
    const unsigned long number = ComNumber(comName);
    if (number == 0) return std::string(comName);
    const std::string canonical = "COM" + std::to_string(number);
    return number <= 9 ? canonical : "\\\\.\\" + canonical;
}

std::optional<uint64_t> ControllingTtyFromStat(std::string_view statLine) {
    // "pid (comm) state ppid pgrp session tty_nr ...": the command name may
    // hold anything, so fields are counted from its last ')'.
    const std::size_t close = statLine.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = statLine.substr(close + 1);
    constexpr int kTtyField = 5;  // state, ppid, pgrp, session, tty_nr
    for (int field = 1;; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest = rest.substr(begin);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (field == kTtyField) {
            int64_t value = 0;
            const auto [ptr, error] = std::from_chars(rest.data(), rest.data() + end, value);
            if (error != std::errc{} || ptr != rest.data() + end) return std::nullopt;
            return static_cast<uint64_t>(static_cast<uint32_t>(value));
        }
        rest = rest.substr(end);
    }
}

DeviceNumber DecodeTtyNr(uint64_t ttyNr) {
    // The kernel's old-style encoding: minor bits 0-7 and 20-31, major 8-19.
    return DeviceNumber{static_cast<uint32_t>((ttyNr >> 8) & 0xfff),
                        static_cast<uint32_t>((ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00))};
}

std::vector<std::string> SysfsNames(std::string_view list) {
    std::vector<std::string> names;
    constexpr std::string_view kSpace = " \t\r\n";
    for (std::size_t at = list.find_first_not_of(kSpace); at != std::string_view::npos;
         at = list.find_first_not_of(kSpace, at)) {
        const std::size_t end = std::min(list.find_first_of(kSpace, at), list.size());
        names.emplace_back(list.substr(at, end - at));
        at = end;
    }
    return names;
}

std::optional<DeviceNumber> ParseDeviceNumber(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view minorText = text.substr(colon + 1);
    while (!minorText.empty() && (minorText.back() == '\n' || minorText.back() == '\r')) minorText.remove_suffix(1);
    DeviceNumber number;
    const auto [majorEnd, majorError] = std::from_chars(text.data(), text.data() + colon, number.major);
    const auto [minorEnd, minorError] =
        std::from_chars(minorText.data(), minorText.data() + minorText.size(), number.minor);
    if (colon == 0 || minorText.empty() || majorError != std::errc{} || majorEnd != text.data() + colon ||
        minorError != std::errc{} || minorEnd != minorText.data() + minorText.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<PortRecord> DescribeTty(const DeviceNode& tty) {
    const DeviceNode* parent = tty.Parent();
    if (parent == nullptr) return std::nullopt;  // virtual terminal, console, ptmx
    // Serial-core ports report their UART type; 0 marks a slot with no UART
    // (the legacy ttyS ports that always exist).
    if (const std::optional<std::string> type = tty.Attribute("type"); type && FirstLine(*type) == "0") {
        return std::nullopt;
    }
    PortRecord port;
    port.name = tty.DevNode();
    if (port.name.empty()) return std::nullopt;
    for (const std::string& link : tty.DevLinks()) {
        if (link.rfind("/dev/serial/by-id/", 0) == 0) {
            port.alias = link;
            break;
        }
    }
    port.kind = PortKind::Uart;
    if (const DeviceNode* device = FindAncestor(tty, "usb", "usb_device")) {
        port.kind = PortKind::Usb;
        port.vendorId = ParseHex16(AttributeOr(*device, "idVendor")).value_or(0);
        port.productId = ParseHex16(AttributeOr(*device, "idProduct")).value_or(0);
        port.serialNumber = AttributeOr(*device, "serial");
        port.manufacturer = AttributeOr(*device, "manufacturer");
        port.product = AttributeOr(*device, "product");
        if (const DeviceNode* interface = FindAncestor(tty, "usb", "usb_interface")) {
            if (const std::optional<uint16_t> number = ParseHex16(AttributeOr(*interface, "bInterfaceNumber"))) {
                port.interfaceNumber = *number;
            }
        }
    }
    return port;
}

}  // namespace halyx::internal
