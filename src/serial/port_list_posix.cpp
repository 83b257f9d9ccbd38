// Port listing on Linux: tty devices from libudev, then the pseudo-terminals
// under /dev/pts that no session uses as its terminal.
#include "serial/port_list.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <libudev.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "serial/device_tree.h"

namespace halyx::internal {
namespace {

namespace fs = std::filesystem;

#ifdef __linux__

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// A udev device seen through DeviceNode. The parent udev_device belongs to
// its child, so the chain of wrappers hangs off the tty's wrapper.
class UdevNode final : public DeviceNode {
public:
    explicit UdevNode(udev_device* device) : device_(device) {}

    std::string Subsystem() const override { return Text(udev_device_get_subsystem(device_)); }
    std::string DevType() const override { return Text(udev_device_get_devtype(device_)); }
    std::optional<std::string> Attribute(const std::string& name) const override {
        const char* value = udev_device_get_sysattr_value(device_, name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }
    const DeviceNode* Parent() const override {
        if (!parentLooked_) {
            parentLooked_ = true;
            if (udev_device* parent = udev_device_get_parent(device_)) parent_ = std::make_unique<UdevNode>(parent);
        }
        return parent_.get();
    }
    std::string DevNode() const override { return Text(udev_device_get_devnode(device_)); }
    std::vector<std::string> DevLinks() const override {
        std::vector<std::string> links;
        for (udev_list_entry* e = udev_device_get_devlinks_list_entry(device_); e != nullptr;
             e = udev_list_entry_get_next(e)) {
            links.push_back(Text(udev_list_entry_get_name(e)));
        }
        return links;
    }

private:
    udev_device* device_;  // not owned
    mutable bool parentLooked_ = false;
    mutable std::unique_ptr<UdevNode> parent_;
};

// Without the udev database (containers) devices have no links; the
// /dev/serial/by-id directory, if there is one, still names them.
void AddByIdAliases(std::vector<PortRecord>& ports) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", ec)) {
        std::error_code linkError;
        const fs::path target = fs::canonical(entry.path(), linkError);
        if (linkError) continue;
        for (PortRecord& port : ports) {
            if (port.alias.empty() && port.name == target.string()) port.alias = entry.path().string();
        }
    }
}

bool ListUdevPorts(std::vector<PortRecord>& out) {
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return false;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return false;
    }
    std::vector<PortRecord> ports;
    for (udev_list_entry* e = udev_enumerate_get_list_entry(enumerate.get()); e != nullptr;
         e = udev_list_entry_get_next(e)) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(e)));
        if (!device) continue;
        if (std::optional<PortRecord> port = DescribeTty(UdevNode(device.get()))) ports.push_back(std::move(*port));
    }
    AddByIdAliases(ports);
    std::sort(ports.begin(), ports.end(),
              [](const PortRecord& a, const PortRecord& b) { return NaturalLess(a.name, b.name); });
    out.insert(out.end(), std::make_move_iterator(ports.begin()), std::make_move_iterator(ports.end()));
    return true;
}

// Device numbers of every terminal some visible process has as its
// controlling terminal.
std::set<std::pair<uint32_t, uint32_t>> ControllingTerminals() {
    std::set<std::pair<uint32_t, uint32_t>> terminals;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // the process has gone
        if (const std::optional<uint64_t> ttyNr = ControllingTtyFromStat(line); ttyNr && *ttyNr != 0) {
            const DeviceNumber number = DecodeTtyNr(*ttyNr);
            terminals.insert({number.major, number.minor});
        }
    }
    return terminals;
}

#endif  // __linux__

// Pseudo-terminals this process may open and that are nobody's controlling
// terminal: those serve as serial links (virtual devices, test peers), the
// others carry someone's shell, and a probe must never write into those.
void ListPseudoTerminals(std::vector<PortRecord>& out) {
#ifdef __linux__
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/pts", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            names.push_back(entry.path().string());
        }
    }
    if (names.empty()) return;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
    const std::set<std::pair<uint32_t, uint32_t>> inUse = ControllingTerminals();
    for (const std::string& path : names) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        if (::access(path.c_str(), R_OK | W_OK) != 0) continue;
        if (inUse.count({major(info.st_rdev), minor(info.st_rdev)}) != 0) continue;
        PortRecord port;
        port.name = path;
        port.kind = PortKind::PseudoTerminal;
        out.push_back(std::move(port));
    }
#else
    (void)out;
#endif
}

#ifdef __linux__

std::string ReadSysfs(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

#endif  // __linux__

}  // namespace

bool ListSerialPorts(std::vector<PortRecord>& out) {
    out.clear();
    bool complete = true;
#ifdef __linux__
    complete = ListUdevPorts(out);
#endif
    ListPseudoTerminals(out);
    const std::vector<DeviceNumber> consoles = KernelConsoles();
    for (PortRecord& port : out) port.console = IsKernelConsole(port.name, consoles);
    return complete;
}

std::vector<DeviceNumber> KernelConsoles(const std::string& sysClassTty) {
    std::vector<DeviceNumber> consoles;
#ifdef __linux__
    constexpr DeviceNumber kConsoleDevice{5, 1};  // /dev/console
    consoles.push_back(kConsoleDevice);
    const std::string sysfs = sysClassTty + "/";
    std::vector<std::string> names = SysfsNames(ReadSysfs(sysfs + "console/active"));
    // tty0 stands for the virtual terminal in front, which names itself.
    for (std::size_t i = 0, listed = names.size(); i < listed; ++i) {
        for (std::string& inFront : SysfsNames(ReadSysfs(sysfs + names[i] + "/active"))) {
            names.push_back(std::move(inFront));
        }
    }
    for (const std::string& name : names) {
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        if (const std::optional<DeviceNumber> number = ParseDeviceNumber(ReadSysfs(sysfs + name + "/dev"))) {
            consoles.push_back(*number);
        }
    }
#else
    (void)sysClassTty;
#endif
    return consoles;
}

bool IsKernelConsole(const std::string& path, const std::vector<DeviceNumber>& consoles) {
#ifdef __linux__
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const DeviceNumber number{major(info.st_rdev), minor(info.st_rdev)};
    return std::find(consoles.begin(), consoles.end(), number) != consoles.end();
#else
    (void)path;
    (void)consoles;
    return false;
#endif
}

}  // namespace halyx::internal
