#include "ports.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace halyx::cli {
namespace fs = std::filesystem;

namespace {

bool HasPrefix(const std::string& name, const char* prefix) {
    return name.rfind(prefix, 0) == 0;
}

// ttyS0..31 always exist on PCs; only those with a real UART behind them
// have a device link whose driver is not the placeholder "serial8250".
bool IsRealLegacyPort(const std::string& name, const std::string& sys_tty_root) {
    std::error_code ec;
    fs::path driver = fs::path(sys_tty_root) / name / "device" / "driver";
    if (!fs::exists(driver, ec)) return false;
    fs::path target = fs::read_symlink(driver, ec);
    return !ec && target.filename() != "serial8250";
}

}  // namespace

std::vector<PortEntry> ListSerialPorts(const std::string& dev_root, const std::string& sys_tty_root) {
    std::vector<PortEntry> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dev_root, ec)) {
        std::string name = entry.path().filename().string();
        bool wanted = HasPrefix(name, "ttyACM") || HasPrefix(name, "ttyUSB") || HasPrefix(name, "ttyAMA") ||
                      (HasPrefix(name, "ttyS") && IsRealLegacyPort(name, sys_tty_root));
        if (wanted) ports.push_back({entry.path().string(), {}});
    }
    std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) { return a.path < b.path; });

    std::vector<PortEntry> by_id;
    for (const auto& entry : fs::directory_iterator(fs::path(dev_root) / "serial" / "by-id", ec)) {
        std::error_code link_ec;
        fs::path resolved = fs::canonical(entry.path(), link_ec);
        by_id.push_back({entry.path().string(), link_ec ? std::string{} : resolved.string()});
    }
    std::sort(by_id.begin(), by_id.end(), [](const PortEntry& a, const PortEntry& b) { return a.path < b.path; });
    ports.insert(ports.end(), by_id.begin(), by_id.end());
    return ports;
}

}  // namespace halyx::cli
