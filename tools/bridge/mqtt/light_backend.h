// What the MQTT front needs from the devices the bridge drives, and how it
// hears about them. The bridge implements LightBackend over its device
// manager (daemon_backend.h); tests implement it over the SDK directly or
// with fakes. Devices are named by a key the backend chooses: stable for the
// life of the process and unique among its devices.
//
// Threads: the front calls the backend from its own threads (the MQTT
// network thread for commands, its worker for listings and counters), never
// from inside a listener call. The backend calls the listener from any
// thread, including a device's reader thread with library locks held: the
// front only records and publishes there, and never calls back into the
// backend or the device from a listener call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "halyx/animation.hpp"
#include "halyx/config.hpp"
#include "halyx/event.hpp"
#include "halyx/halyx.h"

namespace halyx::bridge::mqtt {

struct ZoneDescription {
    std::string name;  // the zone's name on the device
    std::uint32_t ledCount = 0;
    friend bool operator==(const ZoneDescription&, const ZoneDescription&) = default;
};

// One device as the front shows it. The identity fields are empty until the
// device has answered once.
struct DeviceDescription {
    std::string key;         // the backend's name for the device
    std::string identifier;  // from the handshake
    std::string model;       // device kind, e.g. "Tessaron"
    std::string firmware;    // "MAJOR.MINOR.PATCH"
    std::string port;
    bool online = false;
    std::vector<ZoneDescription> zones;
    // The sensor modules of the device's configuration.
    std::vector<config::ModuleConfig> modules;
    friend bool operator==(const DeviceDescription&, const DeviceDescription&) = default;
};

// Counters of one device; all only grow.
struct DeviceCounters {
    halyx_link_stats link{};       // as halyx_GetLinkStats fills it
    std::uint64_t framesWritten = 0;  // frames handed to the line, all zones
};

class LightBackendListener {
public:
    virtual ~LightBackendListener() = default;
    // The link came up or went down; identity, zones or modules may have
    // changed too (the front asks ListDevices on its worker).
    virtual void OnDeviceChanged(const std::string& key, bool online) = 0;
    // Every device event, heartbeats included (the front skips those).
    virtual void OnDeviceEvent(const std::string& key, const halyx::Event& event) = 0;
    // A payload of one of the device's configured modules.
    virtual void OnModuleData(const std::string& key, const std::string& module,
                              std::span<const std::uint8_t> data) = 0;
    // A realtime stream (DDP, E1.31, Art-Net) started or stopped feeding a zone.
    virtual void OnRealtimeChanged(const std::string& key, const std::string& zone, bool active) = 0;
};

class LightBackend {
public:
    virtual ~LightBackend() = default;

    // Every device the bridge knows, present or not.
    virtual std::vector<DeviceDescription> ListDevices() = 0;

    // Commands for one zone through the library's public interface,
    // serialised with whatever else writes to that device. The library's
    // result: HALYX_OK once the command reached the line whole,
    // HALYX_ERR_NOT_CONNECTED when the device is away (the command is
    // refused, not kept for later), HALYX_ERR_INVALID_ARGUMENT for a key or
    // zone the backend does not know.
    virtual halyx_error SetZoneColor(const std::string& key, const std::string& zone, halyx_color color) = 0;
    virtual halyx_error SetZoneAnimation(const std::string& key, const std::string& zone, led::Animation animation,
                                         halyx_color color, std::chrono::milliseconds delay) = 0;

    // Whether a realtime stream feeds the zone now.
    virtual bool IsRealtimeActive(const std::string& key, const std::string& zone) = 0;

    // The device's counters; empty for a key the backend does not know.
    virtual std::optional<DeviceCounters> GetCounters(const std::string& key) = 0;

    // Installs the listener (null removes it). After a call with null
    // returns, no listener call is running or will start.
    virtual void SetListener(LightBackendListener* listener) = 0;
};

}  // namespace halyx::bridge::mqtt
