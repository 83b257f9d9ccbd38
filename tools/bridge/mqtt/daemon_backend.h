// The MQTT front's view of halyx-bridge's devices: LightBackend over the
// bridge's device links and writers. Commands run on each device's writer
// thread (the library wants one sender per device), so they never interleave
// with the frames of a network stream.
//
// Thread contract: built and destroyed on the controlling thread, after the
// writers exist and before they are destroyed; the LightBackend functions
// from the front's threads. The observers installed on the links and writers
// call the listener under listenerLock_, which SetListener(nullptr) takes
// too, so no listener call outlives it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_config.h"
#include "device_link.h"
#include "device_writer.h"
#include "light_backend.h"
#include "stats.h"

namespace halyx::bridge::mqtt {

// One device of the bridge and its zones, in the writer's order.
struct DaemonDevice {
    DeviceLink* link = nullptr;
    DeviceWriter* writer = nullptr;
    std::vector<ZoneSpec> zones;
    std::vector<ZoneStats*> stats;
};

class DaemonBackend : public LightBackend {
public:
    explicit DaemonBackend(std::vector<DaemonDevice> devices);
    ~DaemonBackend() override;
    DaemonBackend(const DaemonBackend&) = delete;
    DaemonBackend& operator=(const DaemonBackend&) = delete;

    std::vector<DeviceDescription> ListDevices() override;
    halyx_error SetZoneColor(const std::string& key, const std::string& zone, halyx_color color) override;
    halyx_error SetZoneAnimation(const std::string& key, const std::string& zone, led::Animation animation,
                                 halyx_color color, std::chrono::milliseconds delay) override;
    bool IsRealtimeActive(const std::string& key, const std::string& zone) override;
    std::optional<DeviceCounters> GetCounters(const std::string& key) override;
    void SetListener(LightBackendListener* listener) override;

private:
    // Where one module's payloads go; registered with the C interface,
    // which calls it when the writer polls the modules.
    struct ModuleSink {
        DaemonBackend* backend;
        std::string key;
        std::string module;
    };
    struct Device {
        DaemonDevice parts;
        std::unique_ptr<std::atomic<bool>[]> streaming;  // per zone
        std::vector<std::unique_ptr<ModuleSink>> modules;  // the front's worker only (ListDevices)
    };

    static void ModuleData(const char* module, const std::uint8_t* data, std::size_t length, void* user);

    // The device and the zone's index; null when either is unknown.
    Device* Find(const std::string& key, const std::string& zone, std::size_t& index);
    void RegisterModules(Device& device, const std::vector<config::ModuleConfig>& modules);

    std::vector<std::unique_ptr<Device>> devices_;
    std::mutex listenerLock_;
    LightBackendListener* listener_ = nullptr;
};

}  // namespace halyx::bridge::mqtt
