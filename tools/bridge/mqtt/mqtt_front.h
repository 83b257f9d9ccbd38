// The bridge's MQTT front for Home Assistant: publishes every device the
// backend knows through discovery, keeps their availability, state, sensors
// and events current on the broker, and turns light commands into zone
// commands.
//
// Threads: Start, Stop, Counters and Status from any thread (Start and Stop
// from one). Inside, three kinds of thread meet under one lock (lock_):
// the connection's network thread (commands, (re)connection), the front's
// worker (device listings, discovery, statistics, re-applying states), and
// whatever thread the backend calls the listener on (availability, events,
// module data, realtime changes: recorded and published at once). Calls into
// the backend are made without lock_ held; the sends of commands and
// re-applied states are serialised by sendLock_.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "front_counters.h"
#include "light_backend.h"
#include "light_state.h"
#include "log_limiter.h"
#include "module_value.h"
#include "mqtt_config.h"
#include "mqtt_connection.h"
#include "mqtt_log.h"
#include "topics.h"

namespace halyx::bridge::mqtt {

class MqttFront : private LightBackendListener {
public:
    // The backend must outlive the front.
    MqttFront(MqttConfig config, LightBackend& backend, LogSink log = StandardErrorLog());
    ~MqttFront() override;

    MqttFront(const MqttFront&) = delete;
    MqttFront& operator=(const MqttFront&) = delete;

    // Starts listening to the backend and connecting to the broker (which
    // need not be up yet). False with `error` set when the settings are
    // refused.
    bool Start(std::string& error);
    // Marks the bridge offline on the broker, disconnects, stops listening.
    void Stop();

    FrontCounters Counters() const;
    // The counters and the broker, for the bridge's status document.
    nlohmann::json Status() const;

private:
    struct Light {
        std::string zone;  // name on the device
        std::string level;
        std::optional<LightState> state;  // as last commanded from Home Assistant
        bool realtime = false;
        bool ownsZone = false;  // the zone shows `state` (re-applied after a replug or a stream)
    };
    struct Module {
        config::ModuleConfig config;
        ModuleSensorSpec spec;
        std::string level;
        std::optional<std::string> value;  // last published state
    };
    struct Device {
        DeviceDescription description;
        // From the identifier, unique among the devices; empty until the
        // device has answered once. Nothing is published for it before.
        std::string level;
        std::vector<Light> lights;
        std::vector<Module> modules;
        std::set<std::string> discoveryTopics;  // retained discovery topics published
        std::optional<DeviceCounters> lastCounters;
        std::chrono::steady_clock::time_point lastCountersAt;
        double framesPerSecond = 0;
    };

    // LightBackendListener
    void OnDeviceChanged(const std::string& key, bool online) override;
    void OnDeviceEvent(const std::string& key, const halyx::Event& event) override;
    void OnModuleData(const std::string& key, const std::string& module, std::span<const std::uint8_t> data) override;
    void OnRealtimeChanged(const std::string& key, const std::string& zone, bool active) override;

    // Connection handlers (network thread).
    void OnConnected();
    void OnMessage(const std::string& topic, std::string_view payload, bool retained);
    void HandleCommand(const Topics::LightAddress& address, std::string_view payload, bool retained);

    // Worker.
    void Work();
    void Refresh(bool republishAll);
    void PublishStatistics();
    void Reapply(const std::vector<std::pair<std::string, std::string>>& zones);

    // With lock_ held.
    void MergeLocked(const DeviceDescription& description, bool republishAll);
    void PublishDeviceLocked(Device& device, bool republishAll);
    void PublishDiscoveryLocked(Device& device);
    void PublishLightLocked(const Device& device, const Light& light);
    bool PublishRetainedLocked(const std::string& topic, const std::string& payload);
    std::string UniqueLevelLocked(const std::string& wanted) const;
    Device* FindLocked(const std::string& key);
    void RefuseLocked(std::uint64_t FrontCounters::*counter, const std::string& topic, const std::string& reason);

    halyx_error Send(const std::string& key, const std::string& zone, const LightState& state);

    const MqttConfig config_;
    LightBackend& backend_;
    const LogSink log_;
    const Topics topics_;
    std::unique_ptr<MqttConnection> connection_;

    mutable std::mutex lock_;
    std::map<std::string, Device> devices_;                   // by key
    std::unordered_map<std::string, std::string> published_;  // retained topic -> payload, this connection
    FrontCounters counters_;
    LogLimiter refusalLog_;

    // Worker state, under lock_.
    std::condition_variable wake_;
    bool stopping_ = false;
    bool republishAll_ = false;
    bool refresh_ = false;
    std::vector<std::pair<std::string, std::string>> reapply_;  // (key, zone) to re-apply
    std::thread worker_;

    std::mutex sendLock_;
    bool started_ = false;
};

}  // namespace halyx::bridge::mqtt
