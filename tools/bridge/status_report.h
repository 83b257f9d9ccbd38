// The status document (GET /status): per device its link and identity, per
// zone its counters, current sender, frame rate and latency, per protocol
// the packets accepted and refused by cause, and the sync skew.
#pragma once

#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_config.h"
#include "device_link.h"
#include "stats.h"
#include "sync_skew.h"

namespace halyx::bridge {

struct ZoneView {
    const ZoneSpec* spec = nullptr;
    ZoneStats* stats = nullptr;
};

struct DeviceView {
    const DeviceLink* link = nullptr;
    std::vector<ZoneView> zones;
};

struct ListenView {
    std::string address;
    uint16_t ddp = 0, e131 = 0, artnet = 0, status = 0;
};

nlohmann::json StatusReport(const ListenView& listen, const std::vector<DeviceView>& devices,
                            std::array<ProtocolStats, kProtocolCount>& protocols, SyncSkew& skew,
                            Clock::time_point started, Clock::time_point now);

}  // namespace halyx::bridge
