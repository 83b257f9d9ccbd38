// Names of every MQTT topic the front publishes or subscribes to. Device,
// zone and module names become single topic levels (TopicLevel), so no name
// can reach into another device's topics or act as a wildcard.
//
//   PREFIX/bridge/availability        online / offline (last will)
//   PREFIX/bridge/stats               the front's counters (JSON)
//   PREFIX/DEV/availability           online / offline, follows the link
//   PREFIX/DEV/link                   ON / OFF (connectivity sensor)
//   PREFIX/DEV/stats                  link counters and frames/s (JSON)
//   PREFIX/DEV/light/ZONE/state       light state (JSON schema)
//   PREFIX/DEV/light/ZONE/set         light commands (JSON schema)
//   PREFIX/DEV/module/MODULE          latest module data
//   PREFIX/DEV/event                  device events (event entity)
//   PREFIX/DEV/event/TYPE             device events of one kind (triggers)
//   DISCOVERY/COMPONENT/NODE/OBJECT/config, DISCOVERY/status
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyx::bridge::mqtt {

// `name` as one topic level: letters, digits, '-' and '_' kept, every other
// byte (including '/', '+', '#' and non-ASCII) made '_'; "_" when empty.
std::string TopicLevel(std::string_view name);

// The topic level reserved for the bridge itself; no device gets it.
inline constexpr std::string_view kBridgeLevel = "bridge";

class Topics {
public:
    Topics(std::string prefix, std::string discoveryPrefix);

    const std::string& Prefix() const { return prefix_; }

    std::string BridgeAvailability() const;
    std::string BridgeStats() const;
    // Where Home Assistant announces itself ("online" after it starts).
    std::string HomeAssistantStatus() const;

    // `dev`, `zone` and `module` are topic levels (TopicLevel).
    std::string DeviceAvailability(std::string_view dev) const;
    std::string DeviceLink(std::string_view dev) const;
    std::string DeviceStats(std::string_view dev) const;
    std::string LightState(std::string_view dev, std::string_view zone) const;
    std::string LightCommand(std::string_view dev, std::string_view zone) const;
    std::string Module(std::string_view dev, std::string_view module) const;
    std::string Events(std::string_view dev) const;
    std::string EventsOfType(std::string_view dev, std::string_view type) const;

    // Subscription that matches every light's command topic.
    std::string AllLightCommands() const;
    // The device and zone levels of a light command topic; empty for any
    // other topic.
    struct LightAddress {
        std::string dev;
        std::string zone;
    };
    std::optional<LightAddress> ParseLightCommand(std::string_view topic) const;

    // DISCOVERY/COMPONENT/NODE/OBJECT/config.
    std::string Discovery(std::string_view component, std::string_view node, std::string_view object) const;

private:
    std::string prefix_;
    std::string discoveryPrefix_;
};

}  // namespace halyx::bridge::mqtt
