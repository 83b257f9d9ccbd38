// Home Assistant's MQTT discovery messages for one device: one HA device per
// controller holding a light per zone (JSON schema), a connectivity sensor
// for the link, diagnostic sensors for frames/s and the link counters, a
// sensor per configured module, an event entity and a device trigger per
// event kind. Every entity but the link sensor names two availability
// topics, the bridge's and the device's, and is available only while both
// say "online"; the link sensor follows the bridge alone, so that it can
// show the link as down.
#pragma once

#include <string>
#include <vector>

#include "light_backend.h"
#include "topics.h"

namespace halyx::bridge::mqtt {

struct MqttMessage {
    std::string topic;
    std::string payload;
    friend bool operator==(const MqttMessage&, const MqttMessage&) = default;
};

// One value of the device's stats topic and its diagnostic sensor.
struct StatSensor {
    const char* key;    // member of the stats JSON object and the sensor's object id
    const char* name;   // entity name
    const char* unit;   // unit of measurement, or null
    bool growing;       // a counter (state class total_increasing) rather than a measurement
};

const std::vector<StatSensor>& StatSensors();

// What the messages are built from. The levels are the topic levels the
// front gave the device, its zones and modules (same order as in `device`).
// The device's level comes from its identifier and is unique among the
// bridge's devices; Home Assistant knows the device as "halyx_" + level.
struct DiscoveryInput {
    const Topics& topics;
    const DeviceDescription& device;
    std::string devLevel;
    std::vector<std::string> zoneLevels;
    std::vector<std::string> moduleLevels;
    std::string sdkVersion;
};

// Every discovery message of the device (all retained when published).
std::vector<MqttMessage> DiscoveryMessages(const DiscoveryInput& input);

}  // namespace halyx::bridge::mqtt
