#include "bridge.h"

#include <thread>

#include "layout.h"
#include "status_report.h"

namespace halyx::bridge {
namespace {

constexpr std::chrono::milliseconds kZoneWaitStep{200};

}  // namespace

Bridge::Bridge(BridgeConfig config, Log& log) : config_(std::move(config)), log_(log), finder_(config_.probe) {
    for (const DeviceSpec& spec : config_.devices) links_.push_back(std::make_unique<DeviceLink>(spec, finder_, log_));
}

Bridge::~Bridge() { Stop(); }

bool Bridge::ReadDeviceZones(std::size_t d, const std::atomic<bool>& stop) {
    DeviceSpec& spec = config_.devices[d];
    DeviceLink& link = *links_[d];
    log_.Line("DEVICE " + link.Name() + " zones come from its configuration; waiting for it");
    auto nextTry = Clock::now();
    while (!link.Attached()) {
        if (stop) return false;
        if (Clock::now() >= nextTry) {
            if (link.Attach()) break;
            nextTry = Clock::now() + DeviceWriter::kAttachRetry;
        }
        std::this_thread::sleep_for(kZoneWaitStep);
    }
    for (const halyx::config::ZoneConfig& zone : link.DeviceZones()) {
        if (zone.LedCount() == 0 || zone.LedCount() > kMaxZoneLeds) {
            log_.Line("ZONE " + zone.id + " of device " + link.Name() + " left out: " +
                      std::to_string(zone.LedCount()) + " LEDs (1 to " + std::to_string(kMaxZoneLeds) + " can be driven)");
            continue;
        }
        ZoneSpec z;
        z.name = zone.id;
        z.leds = zone.LedCount();
        z.autoLayout = true;
        z.dataLoss = spec.dataLoss;
        spec.zones.push_back(std::move(z));
    }
    if (spec.zones.empty()) log_.Line("DEVICE " + link.Name() + " has no zones in its configuration");
    return true;
}

bool Bridge::Start(const std::atomic<bool>& stop) {
    started_ = Clock::now();
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        if (config_.devices[d].zonesFromDevice && !ReadDeviceZones(d, stop)) return false;
    }
    if (std::string error = LayOut(config_); !error.empty()) {
        log_.Line("ERROR " + error);
        return false;
    }
    std::vector<ZoneRoute> routes;
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        const DeviceSpec& spec = config_.devices[d];
        deviceZones_.emplace_back(zones_.size(), spec.zones.size());
        std::vector<ZoneStats*> stats;
        for (const ZoneSpec& zone : spec.zones) {
            zones_.push_back(zone);
            zoneStats_.push_back(std::make_unique<ZoneStats>());
            stats.push_back(zoneStats_.back().get());
        }
        writers_.push_back(std::make_unique<DeviceWriter>(d, *links_[d], spec.zones, stats, skew_, log_));
        for (std::size_t z = 0; z < spec.zones.size(); ++z) {
            routes.push_back({&writers_.back()->Slots(), z, stats[z], spec.zones[z].name});
        }
    }
    router_ = std::make_unique<Router>(zones_);
    outputs_ = std::make_unique<Outputs>(std::move(routes), skew_, log_);
    std::vector<std::chrono::milliseconds> timeouts;
    std::vector<ZoneStats*> stats;
    for (std::size_t z = 0; z < zones_.size(); ++z) {
        timeouts.push_back(zones_[z].dataLoss.timeout);
        stats.push_back(zoneStats_[z].get());
    }
    assembler_ = std::make_unique<FrameAssembler>(*router_, std::move(timeouts), *outputs_);
    receiver_ = std::make_unique<Receiver>(config_, *router_, *assembler_, protocols_, stats, log_);
    std::string error;
    if (!receiver_->Open(error)) {
        log_.Line("ERROR " + error);
        return false;
    }
    status_ = std::make_unique<StatusServer>([this] { return Status(); });
    if (!status_->Start(config_.ports.status, error)) {
        log_.Line("ERROR " + error);
        return false;
    }
    for (const ZoneSpec& zone : zones_) {
        std::string line = "ZONE " + zone.name + " leds=" + std::to_string(zone.leds);
        if (zone.ddpOffset) line += " ddp=" + std::to_string(*zone.ddpOffset);
        if (zone.e131) line += " e131=" + std::to_string(zone.e131->universe) + "/" + std::to_string(zone.e131->channel);
        if (zone.artnet) {
            line += " artnet=" + std::to_string(zone.artnet->universe) + "/" + std::to_string(zone.artnet->channel);
        }
        log_.Line(line);
    }
    const BoundPorts ports = receiver_->Ports();
    log_.Line("LISTEN " + config_.listen + " ddp=" + std::to_string(ports.ddp) + " e131=" + std::to_string(ports.e131) +
              " artnet=" + std::to_string(ports.artnet) + " status=http://" + StatusServer::kAddress + ":" +
              std::to_string(status_->Port()) + "/status");
    for (auto& writer : writers_) writer->Start();
    receiver_->Start();
    if (config_.mqtt && !StartMqtt()) return false;
    return true;
}

bool Bridge::StartMqtt() {
    std::vector<mqtt::DaemonDevice> devices;
    for (std::size_t d = 0; d < links_.size(); ++d) {
        const auto [first, count] = deviceZones_[d];
        mqtt::DaemonDevice device{links_[d].get(), writers_[d].get(), {}, {}};
        for (std::size_t z = first; z < first + count; ++z) {
            device.zones.push_back(zones_[z]);
            device.stats.push_back(zoneStats_[z].get());
        }
        devices.push_back(std::move(device));
    }
    mqttBackend_ = std::make_unique<mqtt::DaemonBackend>(std::move(devices));
    mqtt_ = std::make_unique<mqtt::MqttFront>(*config_.mqtt, *mqttBackend_,
                                              [this](mqtt::LogLevel level, const std::string& line) {
                                                  if (level == mqtt::LogLevel::Verbose) {
                                                      log_.Detail("MQTT " + line);
                                                  } else {
                                                      log_.Line("MQTT " + line);
                                                  }
                                              });
    std::string error;
    if (!mqtt_->Start(error)) {
        log_.Line("ERROR " + error);
        return false;
    }
    return true;
}

void Bridge::Stop() {
    if (mqtt_) mqtt_->Stop();
    if (receiver_) receiver_->Stop();
    for (auto& writer : writers_) writer->Stop();
    if (status_) status_->Stop();
}

nlohmann::json Bridge::Status() {
    const BoundPorts ports = receiver_ ? receiver_->Ports() : BoundPorts{};
    const ListenView listen{config_.listen, ports.ddp, ports.e131, ports.artnet, status_ ? status_->Port() : uint16_t{0}};
    std::vector<DeviceView> devices;
    for (std::size_t d = 0; d < links_.size(); ++d) {
        DeviceView view{links_[d].get(), {}};
        if (d < deviceZones_.size()) {
            const auto [first, count] = deviceZones_[d];
            for (std::size_t z = first; z < first + count; ++z) view.zones.push_back({&zones_[z], zoneStats_[z].get()});
        }
        devices.push_back(std::move(view));
    }
    nlohmann::json report = StatusReport(listen, devices, protocols_, skew_, started_, Clock::now());
    if (mqtt_) report["mqtt"] = mqtt_->Status();
    return report;
}

}  // namespace halyx::bridge
