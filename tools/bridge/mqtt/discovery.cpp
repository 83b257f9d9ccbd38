#include "discovery.h"

#include <nlohmann/json.hpp>

#include "effects.h"
#include "event_payload.h"
#include "module_value.h"

namespace halyx::bridge::mqtt {
namespace {

using nlohmann::json;

constexpr const char* kOriginName = "halyx-bridge";

std::string Dump(const json& doc) { return doc.dump(-1, ' ', false, json::error_handler_t::replace); }

class Builder {
public:
    explicit Builder(const DiscoveryInput& in) : in_(in), node_("halyx_" + in.devLevel) {
        const DeviceDescription& d = in.device;
        device_ = {{"identifiers", json::array({node_})},
                   {"name", d.identifier.empty() ? d.key : d.identifier},
                   {"model", d.model},
                   {"sw_version", d.firmware}};
        origin_ = {{"name", kOriginName}, {"sw_version", in.sdkVersion}};
        bridgeAvailability_ = {{"topic", in.topics.BridgeAvailability()}};
        deviceAvailability_ = {{"topic", in.topics.DeviceAvailability(in.devLevel)}};
    }

    void Add(const char* component, const std::string& object, json config, bool followsDevice = true) {
        config["unique_id"] = node_ + "_" + object;
        config["device"] = device_;
        config["origin"] = origin_;
        if (followsDevice) {
            config["availability"] = json::array({bridgeAvailability_, deviceAvailability_});
            config["availability_mode"] = "all";
        } else {
            config["availability"] = json::array({bridgeAvailability_});
        }
        messages_.push_back({in_.topics.Discovery(component, node_, object), Dump(config)});
    }

    // Device triggers carry no entity fields: only the device.
    void AddTrigger(const std::string& type) {
        json config = {{"automation_type", "trigger"},
                       {"topic", in_.topics.EventsOfType(in_.devLevel, type)},
                       {"type", type},
                       {"subtype", "event"},
                       {"device", device_},
                       {"origin", origin_}};
        messages_.push_back({in_.topics.Discovery("device_automation", node_, "event_" + type), Dump(config)});
    }

    std::vector<MqttMessage> Take() { return std::move(messages_); }

private:
    const DiscoveryInput& in_;
    std::string node_;
    json device_;
    json origin_;
    json bridgeAvailability_;
    json deviceAvailability_;
    std::vector<MqttMessage> messages_;
};

}  // namespace

const std::vector<StatSensor>& StatSensors() {
    static const std::vector<StatSensor> sensors = {
        {"frames_per_second", "Frames/s", "frames/s", false},
        {"transmissions_sent", "Transmissions sent", nullptr, true},
        {"bytes_sent", "Bytes sent", "B", true},
        {"sends_failed", "Send failures", nullptr, true},
        {"packets_received", "Packets received", nullptr, true},
        {"receive_drops", "Receive drops", nullptr, true},
        {"reconnects", "Reconnects", nullptr, true},
    };
    return sensors;
}

std::vector<MqttMessage> DiscoveryMessages(const DiscoveryInput& in) {
    Builder b(in);
    const Topics& t = in.topics;
    const DeviceDescription& d = in.device;

    for (std::size_t i = 0; i < d.zones.size() && i < in.zoneLevels.size(); ++i) {
        const std::string& zone = in.zoneLevels[i];
        b.Add("light", "light_" + zone,
              {{"name", d.zones[i].name},
               {"schema", "json"},
               {"command_topic", t.LightCommand(in.devLevel, zone)},
               {"state_topic", t.LightState(in.devLevel, zone)},
               {"brightness", true},
               {"brightness_scale", 255},
               {"supported_color_modes", json::array({"rgb"})},
               {"effect", true},
               {"effect_list", EffectList()},
               {"flash", false},
               {"transition", false},
               {"optimistic", false},
               {"qos", 1},
               {"retain", false}});
    }

    b.Add("binary_sensor", "link",
          {{"name", "Link"},
           {"state_topic", t.DeviceLink(in.devLevel)},
           {"device_class", "connectivity"},
           {"entity_category", "diagnostic"},
           {"qos", 1}},
          /*followsDevice=*/false);

    for (const StatSensor& s : StatSensors()) {
        json config = {{"name", s.name},
                       {"state_topic", t.DeviceStats(in.devLevel)},
                       {"value_template", std::string("{{ value_json.") + s.key + " }}"},
                       {"entity_category", "diagnostic"},
                       {"state_class", s.growing ? "total_increasing" : "measurement"},
                       {"qos", 1}};
        if (s.unit != nullptr) config["unit_of_measurement"] = s.unit;
        b.Add("sensor", std::string("stats_") + s.key, std::move(config));
    }

    for (std::size_t i = 0; i < d.modules.size() && i < in.moduleLevels.size(); ++i) {
        const ModuleSensorSpec spec = ModuleSpec(d.modules[i]);
        json config = {{"name", d.modules[i].id}, {"state_topic", t.Module(in.devLevel, in.moduleLevels[i])}, {"qos", 1}};
        if (spec.type != ModuleValueType::Hex) {
            config["state_class"] = "measurement";
            if (!spec.unit.empty()) config["unit_of_measurement"] = spec.unit;
        }
        b.Add("sensor", "module_" + in.moduleLevels[i], std::move(config));
    }

    b.Add("event", "events",
          {{"name", "Events"}, {"state_topic", t.Events(in.devLevel)}, {"event_types", OfferedEventTypes()}, {"qos", 1}});
    for (const std::string& type : OfferedEventTypes()) b.AddTrigger(type);

    return b.Take();
}

}  // namespace halyx::bridge::mqtt
