// What the MQTT front counts: commands applied and refused, by cause. Shown
// on the bridge's stats topic and in its status.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace halyx::bridge::mqtt {

struct FrontCounters {
    std::uint64_t commandsApplied = 0;
    std::uint64_t refusedMalformed = 0;      // not JSON, wrong types, nothing to do, too long
    std::uint64_t refusedOutOfRange = 0;     // values outside what the key allows
    std::uint64_t refusedUnknownEffect = 0;  // an effect the lights do not offer
    std::uint64_t refusedUnknownLight = 0;   // a command topic that names no light
    std::uint64_t refusedDeviceAway = 0;     // the device's link was down
    std::uint64_t refusedRealtime = 0;       // a network stream had the zone
    std::uint64_t sendFailures = 0;          // the device did not take the command whole
    std::uint64_t moduleValuesSkipped = 0;   // module payloads too short for their type, or not finite
    std::uint64_t connections = 0;           // connections to the broker made
    bool connected = false;

    std::uint64_t Refused() const {
        return refusedMalformed + refusedOutOfRange + refusedUnknownEffect + refusedUnknownLight + refusedDeviceAway +
               refusedRealtime;
    }
};

inline nlohmann::json ToJson(const FrontCounters& c) {
    return {{"connected", c.connected},
            {"connections", c.connections},
            {"commands_applied", c.commandsApplied},
            {"commands_refused",
             {{"malformed", c.refusedMalformed},
              {"out_of_range", c.refusedOutOfRange},
              {"unknown_effect", c.refusedUnknownEffect},
              {"unknown_light", c.refusedUnknownLight},
              {"device_away", c.refusedDeviceAway},
              {"realtime", c.refusedRealtime}}},
            {"send_failures", c.sendFailures},
            {"module_values_skipped", c.moduleValuesSkipped}};
}

}  // namespace halyx::bridge::mqtt
