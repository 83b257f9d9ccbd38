#include "mqtt_front.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "discovery.h"
#include "effects.h"
#include "event_payload.h"
#include "halyx/halyx.h"

namespace halyx::bridge::mqtt {
namespace {

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";
// Home Assistant's own status topic says this after it (re)starts.
constexpr std::string_view kHomeAssistantBirth = "online";

std::uint64_t ReceiveDrops(const halyx_link_stats& s) {
    return s.dropsBadFrame + s.dropsBadLength + s.dropsMissingPacket + s.dropsDecompression +
           s.dropsNoBuffer;
}

}  // namespace

MqttFront::MqttFront(MqttConfig config, LightBackend& backend, LogSink log)
    : config_(std::move(config)),
      backend_(backend),
      log_(log ? std::move(log) : StandardErrorLog()),
      topics_(config_.topicPrefix, config_.discoveryPrefix) {}

MqttFront::~MqttFront() { Stop(); }

bool MqttFront::Start(std::string& error) {
    {
        std::lock_guard lock(lock_);
        if (started_) {
            error = "MQTT front already started";
            return false;
        }
        started_ = true;
        refresh_ = true;
    }
    MqttConnection::Handlers handlers;
    handlers.connected = [this] { OnConnected(); };
    handlers.message = [this](const std::string& topic, std::string_view payload, bool retained) {
        OnMessage(topic, payload, retained);
    };
    connection_ = std::make_unique<MqttConnection>(config_, MqttMessage{topics_.BridgeAvailability(), kOffline},
                                                   std::move(handlers), log_);
    backend_.SetListener(this);
    worker_ = std::thread([this] { Work(); });
    if (!connection_->Start(error)) {
        Stop();
        return false;
    }
    return true;
}

void MqttFront::Stop() {
    {
        std::lock_guard lock(lock_);
        if (!started_ || stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    backend_.SetListener(nullptr);
    if (worker_.joinable()) worker_.join();
    if (connection_) connection_->Stop({{topics_.BridgeAvailability(), kOffline}});
}

FrontCounters MqttFront::Counters() const {
    std::lock_guard lock(lock_);
    FrontCounters c = counters_;
    c.connected = connection_ && connection_->IsConnected();
    return c;
}

nlohmann::json MqttFront::Status() const {
    nlohmann::json status = ToJson(Counters());
    status["broker"] = config_.host + ":" + std::to_string(config_.port);
    status["client_id"] = config_.clientId;
    status["topic_prefix"] = config_.topicPrefix;
    return status;
}

// ---- listener (any thread) ----

void MqttFront::OnDeviceChanged(const std::string& key, bool online) {
    std::lock_guard lock(lock_);
    if (Device* d = FindLocked(key); d != nullptr && !d->level.empty()) {
        const bool was = d->description.online;
        d->description.online = online;
        PublishRetainedLocked(topics_.DeviceAvailability(d->level), online ? kOnline : kOffline);
        PublishRetainedLocked(topics_.DeviceLink(d->level), online ? "ON" : "OFF");
        if (online && !was) {
            for (const Light& light : d->lights) {
                if (light.state && !light.realtime) reapply_.emplace_back(key, light.zone);
            }
        }
    }
    refresh_ = true;
    wake_.notify_one();
}

void MqttFront::OnDeviceEvent(const std::string& key, const halyx::Event& event) {
    const std::optional<std::string> type = OfferedEventType(event);
    if (!type) return;
    const std::string payload = EventPayload(event);
    std::lock_guard lock(lock_);
    const Device* d = FindLocked(key);
    if (d == nullptr || d->level.empty()) return;
    connection_->Publish(topics_.Events(d->level), payload, false);
    connection_->Publish(topics_.EventsOfType(d->level, *type), payload, false);
}

void MqttFront::OnModuleData(const std::string& key, const std::string& module, std::span<const std::uint8_t> data) {
    std::lock_guard lock(lock_);
    Device* d = FindLocked(key);
    if (d == nullptr || d->level.empty()) return;
    for (Module& m : d->modules) {
        if (m.config.id != module) continue;
        std::optional<std::string> value = FormatModuleValue(m.spec.type, data);
        if (!value) {
            ++counters_.moduleValuesSkipped;
            if (auto line = refusalLog_.Line("module", "module " + module + " of " + key + ": payload of " +
                                                           std::to_string(data.size()) + " bytes is no number")) {
                log_(LogLevel::Warning, *line);
            }
            return;
        }
        m.value = std::move(value);
        PublishRetainedLocked(topics_.Module(d->level, m.level), *m.value);
        return;
    }
}

void MqttFront::OnRealtimeChanged(const std::string& key, const std::string& zone, bool active) {
    std::lock_guard lock(lock_);
    Device* d = FindLocked(key);
    if (d == nullptr || d->level.empty()) return;
    for (Light& light : d->lights) {
        if (light.zone != zone || light.realtime == active) continue;
        light.realtime = active;
        PublishLightLocked(*d, light);
        // Once the stream has let go, the zone shows what Home Assistant set.
        if (!active && light.state) {
            reapply_.emplace_back(key, zone);
            wake_.notify_one();
        }
    }
}

// ---- connection (network thread) ----

void MqttFront::OnConnected() {
    connection_->Subscribe(topics_.AllLightCommands());
    connection_->Subscribe(topics_.HomeAssistantStatus());
    std::lock_guard lock(lock_);
    // The broker may have lost what it held (a restart without persistence):
    // everything goes out again.
    published_.clear();
    ++counters_.connections;
    PublishRetainedLocked(topics_.BridgeAvailability(), kOnline);
    republishAll_ = true;
    wake_.notify_one();
}

void MqttFront::OnMessage(const std::string& topic, std::string_view payload, bool retained) {
    if (topic == topics_.HomeAssistantStatus()) {
        if (payload != kHomeAssistantBirth) return;
        std::lock_guard lock(lock_);
        published_.clear();
        republishAll_ = true;
        wake_.notify_one();
        return;
    }
    if (const std::optional<Topics::LightAddress> address = topics_.ParseLightCommand(topic)) {
        HandleCommand(*address, payload, retained);
    }
}

void MqttFront::HandleCommand(const Topics::LightAddress& address, std::string_view payload, bool retained) {
    std::lock_guard send(sendLock_);
    // For the log: the levels as the front makes them, so a topic with line
    // breaks or other control bytes cannot forge log lines.
    const std::string topic = topics_.LightCommand(TopicLevel(address.dev), TopicLevel(address.zone));
    const ParsedCommand parsed = ParseLightCommand(payload);
    std::string key;
    std::string zone;
    LightState current;
    {
        std::lock_guard lock(lock_);
        Light* light = nullptr;
        Device* device = nullptr;
        for (auto& [k, d] : devices_) {
            if (d.level.empty() || d.level != address.dev) continue;
            for (Light& l : d.lights) {
                if (l.level == address.zone) light = &l;
            }
            device = &d;
        }
        if (light == nullptr) return RefuseLocked(&FrontCounters::refusedUnknownLight, topic, "no such light");
        // A retained command would be replayed on every reconnection.
        if (retained) return RefuseLocked(&FrontCounters::refusedMalformed, topic, "retained command");
        if (!parsed.command) {
            switch (parsed.refusal) {
                case CommandRefusal::Malformed:
                    return RefuseLocked(&FrontCounters::refusedMalformed, topic, parsed.reason);
                case CommandRefusal::OutOfRange:
                    return RefuseLocked(&FrontCounters::refusedOutOfRange, topic, parsed.reason);
                case CommandRefusal::UnknownEffect:
                    return RefuseLocked(&FrontCounters::refusedUnknownEffect, topic, parsed.reason);
            }
        }
        if (!device->description.online) return RefuseLocked(&FrontCounters::refusedDeviceAway, topic, "device is away");
        key = device->description.key;
        zone = light->zone;
        current = light->state.value_or(LightState{});
    }
    if (backend_.IsRealtimeActive(key, zone)) {
        std::lock_guard lock(lock_);
        RefuseLocked(&FrontCounters::refusedRealtime, topic, "a realtime stream has the zone");
        return;
    }
    const LightState next = ApplyCommand(current, *parsed.command);
    const halyx_error rc = Send(key, zone, next);
    std::lock_guard lock(lock_);
    if (rc == HALYX_ERR_NOT_CONNECTED) return RefuseLocked(&FrontCounters::refusedDeviceAway, topic, "device is away");
    if (rc != HALYX_OK) {
        ++counters_.sendFailures;
        if (auto line = refusalLog_.Line("send", "command on " + topic + " not sent: " + Halyx_ErrorString(rc))) {
            log_(LogLevel::Warning, *line);
        }
        return;
    }
    ++counters_.commandsApplied;
    if (Device* d = FindLocked(key)) {
        for (Light& l : d->lights) {
            if (l.zone != zone) continue;
            l.state = next;
            PublishLightLocked(*d, l);
        }
    }
}

halyx_error MqttFront::Send(const std::string& key, const std::string& zone, const LightState& state) {
    const std::optional<EffectChoice> effect = FindEffect(state.effect);
    const halyx_color color = ZoneColor(state);
    if (state.on && effect && effect->animation) {
        return backend_.SetZoneAnimation(key, zone, *effect->animation, color, EffectDelay(*effect->animation));
    }
    return backend_.SetZoneColor(key, zone, color);
}

// ---- worker ----

void MqttFront::Work() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(lock_);
    Clock::time_point nextStats = Clock::now() + config_.statsInterval;
    while (!stopping_) {
        wake_.wait_until(lock, nextStats, [this] { return stopping_ || refresh_ || republishAll_ || !reapply_.empty(); });
        if (stopping_) break;
        const bool all = std::exchange(republishAll_, false);
        const bool refresh = std::exchange(refresh_, false) || all;
        std::vector<std::pair<std::string, std::string>> reapply = std::exchange(reapply_, {});
        lock.unlock();
        if (refresh) Refresh(all);
        if (!reapply.empty()) Reapply(reapply);
        const Clock::time_point now = Clock::now();
        if (all || now >= nextStats) {
            PublishStatistics();
            if (now >= nextStats) nextStats = now + config_.statsInterval;
        }
        lock.lock();
    }
}

void MqttFront::Refresh(bool republishAll) {
    const std::vector<DeviceDescription> list = backend_.ListDevices();
    std::lock_guard lock(lock_);
    if (republishAll) PublishRetainedLocked(topics_.BridgeAvailability(), kOnline);
    for (const DeviceDescription& description : list) MergeLocked(description, republishAll);
}

void MqttFront::Reapply(const std::vector<std::pair<std::string, std::string>>& zones) {
    std::lock_guard send(sendLock_);
    for (const auto& [key, zone] : zones) {
        std::optional<LightState> state;
        {
            std::lock_guard lock(lock_);
            const Device* d = FindLocked(key);
            if (d == nullptr || !d->description.online) continue;
            for (const Light& l : d->lights) {
                if (l.zone == zone && !l.realtime) state = l.state;
            }
        }
        if (!state || backend_.IsRealtimeActive(key, zone)) continue;
        const halyx_error rc = Send(key, zone, *state);
        if (rc != HALYX_OK) {
            log_(LogLevel::Warning, "state of " + key + "/" + zone + " not re-applied: " + Halyx_ErrorString(rc));
        }
    }
}

void MqttFront::PublishStatistics() {
    std::vector<std::string> keys;
    {
        std::lock_guard lock(lock_);
        for (const auto& [key, d] : devices_) keys.push_back(key);
    }
    std::vector<std::optional<DeviceCounters>> counters;
    for (const std::string& key : keys) counters.push_back(backend_.GetCounters(key));
    const auto now = std::chrono::steady_clock::now();

    std::lock_guard lock(lock_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Device* d = FindLocked(keys[i]);
        if (d == nullptr || d->level.empty() || !counters[i]) continue;
        const DeviceCounters& c = *counters[i];
        if (d->lastCounters) {
            const double seconds = std::chrono::duration<double>(now - d->lastCountersAt).count();
            if (seconds > 0 && c.framesWritten >= d->lastCounters->framesWritten) {
                const double fps = static_cast<double>(c.framesWritten - d->lastCounters->framesWritten) / seconds;
                d->framesPerSecond = std::round(fps * 10) / 10;
            }
        }
        d->lastCounters = c;
        d->lastCountersAt = now;
        const nlohmann::json stats = {{"frames_per_second", d->framesPerSecond},
                                      {"transmissions_sent", c.link.transmissionsSent},
                                      {"bytes_sent", c.link.bytesSent},
                                      {"sends_failed", c.link.sendsFailed},
                                      {"packets_received", c.link.packetsReceived},
                                      {"receive_drops", ReceiveDrops(c.link)},
                                      {"reconnects", c.link.reconnects}};
        PublishRetainedLocked(topics_.DeviceStats(d->level), stats.dump());
    }
    FrontCounters snapshot = counters_;
    snapshot.connected = true;
    PublishRetainedLocked(topics_.BridgeStats(), ToJson(snapshot).dump());
}

// ---- with lock_ held ----

void MqttFront::MergeLocked(const DeviceDescription& description, bool republishAll) {
    auto [it, created] = devices_.try_emplace(description.key);
    Device& d = it->second;
    const bool changed = created || d.description != description;
    if (changed) {
        std::vector<Light> lights;
        std::set<std::string> zoneLevels;
        for (const ZoneDescription& zone : description.zones) {
            auto old = std::find_if(d.lights.begin(), d.lights.end(), [&](const Light& l) { return l.zone == zone.name; });
            Light light;
            if (old != d.lights.end()) {
                light = std::move(*old);
            } else {
                light.zone = zone.name;
                light.level = TopicLevel(zone.name);
            }
            // Two zone names that read the same as topic levels ("a b", "a_b").
            for (int n = 2; zoneLevels.count(light.level) != 0; ++n) light.level = TopicLevel(zone.name) + "_" + std::to_string(n);
            zoneLevels.insert(light.level);
            lights.push_back(std::move(light));
        }
        d.lights = std::move(lights);

        std::vector<Module> modules;
        std::set<std::string> moduleLevels;
        for (const config::ModuleConfig& module : description.modules) {
            auto old = std::find_if(d.modules.begin(), d.modules.end(), [&](const Module& m) { return m.config.id == module.id; });
            Module m;
            m.config = module;
            m.spec = ModuleSpec(module);
            m.level = TopicLevel(module.id);
            if (old != d.modules.end()) m.value = old->value;
            for (int n = 2; moduleLevels.count(m.level) != 0; ++n) m.level = TopicLevel(module.id) + "_" + std::to_string(n);
            moduleLevels.insert(m.level);
            if (!m.spec.unknownType.empty()) {
                log_(LogLevel::Warning, "module " + module.id + " of " + description.key + ": dataType " +
                                            m.spec.unknownType + " is not a known type; shown as hex");
            }
            modules.push_back(std::move(m));
        }
        d.modules = std::move(modules);
        d.description = description;
    }
    if (d.level.empty() && !description.identifier.empty()) {
        const std::string wanted = TopicLevel(description.identifier);
        d.level = UniqueLevelLocked(wanted);
        if (d.level != wanted) {
            log_(LogLevel::Warning, "device " + description.key + " reports identifier " + description.identifier +
                                        " like another device; it is published as " + d.level);
        }
    }
    PublishDeviceLocked(d, republishAll || changed);
}

void MqttFront::PublishDeviceLocked(Device& d, bool discovery) {
    if (d.level.empty() || !connection_->IsConnected()) return;
    const bool online = d.description.online;
    PublishRetainedLocked(topics_.DeviceAvailability(d.level), online ? kOnline : kOffline);
    PublishRetainedLocked(topics_.DeviceLink(d.level), online ? "ON" : "OFF");
    if (discovery || d.discoveryTopics.empty()) PublishDiscoveryLocked(d);
    for (const Light& light : d.lights) PublishLightLocked(d, light);
    for (const Module& m : d.modules) {
        if (m.value) PublishRetainedLocked(topics_.Module(d.level, m.level), *m.value);
    }
}

void MqttFront::PublishDiscoveryLocked(Device& d) {
    DiscoveryInput input{topics_, d.description, d.level, {}, {}, halyx_GetVersion()};
    for (const Light& l : d.lights) input.zoneLevels.push_back(l.level);
    for (const Module& m : d.modules) input.moduleLevels.push_back(m.level);
    std::set<std::string> topics;
    for (const MqttMessage& m : DiscoveryMessages(input)) {
        PublishRetainedLocked(m.topic, m.payload);
        topics.insert(m.topic);
    }
    // Entities of zones or modules that are gone: an empty retained
    // discovery message removes them from Home Assistant.
    for (const std::string& old : d.discoveryTopics) {
        if (topics.count(old) == 0 && connection_->Publish(old, "", true)) published_.erase(old);
    }
    d.discoveryTopics = std::move(topics);
}

void MqttFront::PublishLightLocked(const Device& d, const Light& light) {
    // A light never commanded and never streamed to has no state to tell.
    if (!light.state && !light.realtime && published_.count(topics_.LightState(d.level, light.level)) == 0) return;
    PublishRetainedLocked(topics_.LightState(d.level, light.level),
                          StatePayload(light.state.value_or(LightState{}), light.realtime));
}

bool MqttFront::PublishRetainedLocked(const std::string& topic, const std::string& payload) {
    const auto it = published_.find(topic);
    if (it != published_.end() && it->second == payload) return true;
    if (!connection_->Publish(topic, payload, true)) return false;
    published_[topic] = payload;
    return true;
}

std::string MqttFront::UniqueLevelLocked(const std::string& wanted) const {
    const auto taken = [this](const std::string& level) {
        if (level == kBridgeLevel) return true;
        return std::any_of(devices_.begin(), devices_.end(), [&](const auto& entry) { return entry.second.level == level; });
    };
    std::string level = wanted;
    for (int n = 2; taken(level); ++n) level = wanted + "_" + std::to_string(n);
    return level;
}

MqttFront::Device* MqttFront::FindLocked(const std::string& key) {
    const auto it = devices_.find(key);
    return it == devices_.end() ? nullptr : &it->second;
}

void MqttFront::RefuseLocked(std::uint64_t FrontCounters::*counter, const std::string& topic, const std::string& reason) {
    ++(counters_.*counter);
    if (auto line = refusalLog_.Line("refused:" + reason, "refused command on " + topic + ": " + reason)) {
        log_(LogLevel::Warning, *line);
    }
}

}  // namespace halyx::bridge::mqtt
