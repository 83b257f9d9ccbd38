#include "port_finder.h"

#include <glob.h>

#include <filesystem>

#include "halyx/discovery.hpp"

namespace halyx::bridge {
namespace {

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

bool PortFinder::IsClaimed(const std::string& port) const {
    const std::string canonical = Canonical(port);
    for (const auto& [name, path] : claimed_) {
        if (name == port || path == canonical) return true;
    }
    return false;
}

std::vector<std::string> PortFinder::Candidates() {
    std::vector<std::string> out;
    if (patterns_.empty()) {
        for (const PortInfo& port : ListPorts()) {
            if (port.kind != PortKind::PseudoTerminal) out.push_back(port.name);
        }
        return out;
    }
    for (const std::string& pattern : patterns_) {
        glob_t found{};
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
        }
        ::globfree(&found);
    }
    return out;
}

std::optional<std::string> PortFinder::Find(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    std::vector<PortInfo> ports;
    for (const std::string& name : Candidates()) {
        if (IsClaimed(name)) continue;
        PortInfo port;
        port.name = name;
        ports.push_back(std::move(port));
    }
    if (ports.empty()) return std::nullopt;
    for (const ProbeResult& result : ProbeAll(ports, kProbeTimeoutMs)) {
        if (result.result == HALYX_OK && result.device && result.device->identifier == identifier) {
            claimed_[result.port.name] = Canonical(result.port.name);
            return result.port.name;
        }
    }
    return std::nullopt;
}

void PortFinder::Claim(const std::string& port) {
    std::lock_guard lock(mutex_);
    claimed_[port] = Canonical(port);
}

void PortFinder::Release(const std::string& port) {
    std::lock_guard lock(mutex_);
    claimed_.erase(port);
}

}  // namespace halyx::bridge
