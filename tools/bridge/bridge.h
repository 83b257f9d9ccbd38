// The whole bridge: its devices and their writers, the receiving thread
// with the protocol inputs, and the status page, started and stopped
// together.
//
// Thread contract: Start and Stop from one controlling thread; Status from
// any thread while running (the status page calls it).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_config.h"
#include "device_link.h"
#include "device_writer.h"
#include "frame_assembler.h"
#include "log.h"
#include "mqtt/daemon_backend.h"
#include "mqtt/mqtt_front.h"
#include "outputs.h"
#include "port_finder.h"
#include "receiver.h"
#include "router.h"
#include "stats.h"
#include "status_server.h"
#include "sync_skew.h"

namespace halyx::bridge {

class Bridge {
public:
    Bridge(BridgeConfig config, Log& log);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Reads the zones of devices configured without zones (waiting for each
    // until it answers, or until `stop`), lays the zones out, opens the
    // sockets and the status page and starts every thread. False (reason
    // logged) when something cannot be opened or `stop` came first.
    bool Start(const std::atomic<bool>& stop);
    // Stops receiving, puts every zone to its data-loss action and
    // disconnects the devices.
    void Stop();

    nlohmann::json Status();

private:
    bool ReadDeviceZones(std::size_t device, const std::atomic<bool>& stop);
    bool StartMqtt();

    BridgeConfig config_;
    Log& log_;
    PortFinder finder_;
    std::vector<std::unique_ptr<DeviceLink>> links_;
    std::vector<ZoneSpec> zones_;  // every zone, numbered in device order
    std::vector<std::unique_ptr<ZoneStats>> zoneStats_;
    std::array<ProtocolStats, kProtocolCount> protocols_;
    SyncSkew skew_;
    std::vector<std::unique_ptr<DeviceWriter>> writers_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<Outputs> outputs_;
    std::unique_ptr<FrameAssembler> assembler_;
    std::unique_ptr<Receiver> receiver_;
    std::unique_ptr<StatusServer> status_;
    // Home Assistant through MQTT, when configured; the front goes first.
    std::unique_ptr<mqtt::DaemonBackend> mqttBackend_;
    std::unique_ptr<mqtt::MqttFront> mqtt_;
    std::vector<std::pair<std::size_t, std::size_t>> deviceZones_;  // first zone and count per device
    Clock::time_point started_;
};

}  // namespace halyx::bridge
