#include "daemon_backend.h"

#include <algorithm>

#include "halyx/builders.hpp"

namespace halyx::bridge::mqtt {
namespace {

constexpr const char* kModel = "Tessaron";

}  // namespace

DaemonBackend::DaemonBackend(std::vector<DaemonDevice> devices) {
    for (DaemonDevice& parts : devices) {
        auto device = std::make_unique<Device>();
        device->streaming = std::make_unique<std::atomic<bool>[]>(parts.zones.size());
        device->parts = std::move(parts);
        devices_.push_back(std::move(device));
    }
    for (const auto& device : devices_) {
        Device* d = device.get();
        const std::string key = d->parts.link->Name();
        d->parts.link->ObserveLink([this, key](bool up) {
            std::lock_guard lock(listenerLock_);
            if (listener_ != nullptr) listener_->OnDeviceChanged(key, up);
        });
        d->parts.link->ObserveEvents([this, key](const halyx_event& event) {
            const halyx::Event copy(event);
            std::lock_guard lock(listenerLock_);
            if (listener_ != nullptr) listener_->OnDeviceEvent(key, copy);
        });
        d->parts.writer->ObserveStreams([this, d, key](std::size_t zone, bool active) {
            if (zone >= d->parts.zones.size()) return;
            d->streaming[zone] = active;
            std::lock_guard lock(listenerLock_);
            if (listener_ != nullptr) listener_->OnRealtimeChanged(key, d->parts.zones[zone].name, active);
        });
    }
}

DaemonBackend::~DaemonBackend() {
    for (const auto& device : devices_) {
        device->parts.link->ObserveLink({});
        device->parts.link->ObserveEvents({});
        device->parts.writer->ObserveStreams({});
        for (const auto& sink : device->modules) {
            halyx_UnregisterModule(device->parts.link->Device().GetCBasePtr(), sink->module.c_str());
        }
    }
}

std::vector<DeviceDescription> DaemonBackend::ListDevices() {
    std::vector<DeviceDescription> list;
    for (const auto& device : devices_) {
        const DeviceLink& link = *device->parts.link;
        const DeviceLink::Description about = link.Describe();
        DeviceDescription d;
        d.key = link.Name();
        d.identifier = about.identifier;
        d.model = kModel;
        d.firmware = about.firmware;
        d.port = about.port;
        d.online = link.LinkUp();
        for (const ZoneSpec& zone : device->parts.zones) d.zones.push_back({zone.name, zone.leds});
        d.modules = link.DeviceModules();
        RegisterModules(*device, d.modules);
        list.push_back(std::move(d));
    }
    return list;
}

// Module data is registered with the C interface directly: the facade's
// registration would also keep every payload in its cache, which nobody here
// reads. The callbacks run when the writer polls the modules. Registrations
// survive reconnections, so each module is registered once.
void DaemonBackend::RegisterModules(Device& device, const std::vector<config::ModuleConfig>& modules) {
    ts_base_t* handle = device.parts.link->Device().GetCBasePtr();
    for (const config::ModuleConfig& module : modules) {
        const bool known = std::any_of(device.modules.begin(), device.modules.end(),
                                       [&](const auto& sink) { return sink->module == module.id; });
        if (known) continue;
        auto sink = std::make_unique<ModuleSink>(ModuleSink{this, device.parts.link->Name(), module.id});
        if (halyx_RegisterModule(handle, module.id.c_str(), &DaemonBackend::ModuleData, sink.get()) == HALYX_OK) {
            device.modules.push_back(std::move(sink));
        }
    }
}

void DaemonBackend::ModuleData(const char* /*module*/, const std::uint8_t* data, std::size_t length, void* user) {
    const auto* sink = static_cast<const ModuleSink*>(user);
    if (sink == nullptr || (data == nullptr && length > 0)) return;
    DaemonBackend& self = *sink->backend;
    std::lock_guard lock(self.listenerLock_);
    if (self.listener_ != nullptr) self.listener_->OnModuleData(sink->key, sink->module, {data, length});
}

DaemonBackend::Device* DaemonBackend::Find(const std::string& key, const std::string& zone, std::size_t& index) {
    for (const auto& device : devices_) {
        if (device->parts.link->Name() != key) continue;
        for (std::size_t z = 0; z < device->parts.zones.size(); ++z) {
            if (device->parts.zones[z].name == zone) {
                index = z;
                return device.get();
            }
        }
    }
    return nullptr;
}

halyx_error DaemonBackend::SetZoneColor(const std::string& key, const std::string& zone, halyx_color color) {
    std::size_t index = 0;
    Device* d = Find(key, zone, index);
    if (d == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    return d->parts.writer->RunCommand(index, [&](halyx::device::Tessaron& device) { return device.SetColor(zone, color); });
}

halyx_error DaemonBackend::SetZoneAnimation(const std::string& key, const std::string& zone, led::Animation animation,
                                            halyx_color color, std::chrono::milliseconds delay) {
    std::size_t index = 0;
    Device* d = Find(key, zone, index);
    if (d == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    return d->parts.writer->RunCommand(index, [&](halyx::device::Tessaron& device) {
        auto builder = device.SetAnimation(animation);
        builder.ForZone(zone).WithColor(color).WithDelay(delay).execute();
        return builder.GetResult();
    });
}

bool DaemonBackend::IsRealtimeActive(const std::string& key, const std::string& zone) {
    std::size_t index = 0;
    Device* d = Find(key, zone, index);
    return d != nullptr && d->streaming[index].load();
}

std::optional<DeviceCounters> DaemonBackend::GetCounters(const std::string& key) {
    for (const auto& device : devices_) {
        if (device->parts.link->Name() != key) continue;
        DeviceCounters counters;
        device->parts.link->Device().GetLinkStats(counters.link);
        for (const ZoneStats* stats : device->parts.stats) counters.framesWritten += Read(stats->written);
        return counters;
    }
    return std::nullopt;
}

void DaemonBackend::SetListener(LightBackendListener* listener) {
    std::lock_guard lock(listenerLock_);
    listener_ = listener;
}

}  // namespace halyx::bridge::mqtt
