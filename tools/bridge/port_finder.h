// Finds the port of a device named by its identifier: probes the candidate
// ports that no device of this bridge holds.
//
// Thread contract: locked; the device writers call it from their threads,
// one probe at a time (a probe must not touch a port another is opening).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

namespace halyx::bridge {

class PortFinder {
public:
    static constexpr uint32_t kProbeTimeoutMs = 1000;

    // `patterns`: glob patterns of the ports to probe; empty: every listed
    // port except pseudo-terminals (which belong to terminal sessions).
    explicit PortFinder(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

    // The port `identifier` answers on, which is then claimed; nothing when
    // no candidate answers with it.
    std::optional<std::string> Find(const std::string& identifier);
    // A device of this bridge holds `port` (or no longer does): it is not
    // probed meanwhile.
    void Claim(const std::string& port);
    void Release(const std::string& port);

private:
    std::vector<std::string> Candidates();

    std::mutex mutex_;
    std::vector<std::string> patterns_;
    bool IsClaimed(const std::string& port) const;

    std::map<std::string, std::string> claimed_;  // port as named -> canonical path when claimed
};

}  // namespace halyx::bridge
