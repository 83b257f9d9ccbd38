#include "device_link.h"

#include <filesystem>

#include "halyx/errors.hpp"

namespace halyx::bridge {

DeviceLink::DeviceLink(const DeviceSpec& spec, PortFinder& finder, Log& log)
    : spec_(spec), name_(spec.Name()), finder_(finder), log_(log), events_(device_.GetCBasePtr()) {
    device_.SetConnectionStateCallback([this](bool up) { LinkChanged(up); });
    events_.AddEventHandler([this](const halyx_event& event) {
        std::lock_guard lock(observerMutex_);
        if (eventObserver_) eventObserver_(event);
    });
}

DeviceLink::~DeviceLink() {
    Detach();
    device_.SetConnectionStateCallback({});
}

void DeviceLink::LinkChanged(bool up) {
    const bool was = up_.exchange(up);
    if (was == up) return;
    if (up) {
        downSince_ = 0;
        reconnected_ = true;
        log_.Line("DEVICE " + name_ + " link=up");
    } else {
        downSince_ = Clock::now().time_since_epoch().count();
        {
            std::lock_guard lock(mutex_);
            ++linkDrops_;
        }
        log_.Line("DEVICE " + name_ + " link=down");
    }
    {
        std::lock_guard lock(wakeMutex_);
        if (wake_) wake_();
    }
    NotifyLink(up);
}

void DeviceLink::NotifyLink(bool up) {
    std::lock_guard lock(observerMutex_);
    if (linkObserver_) linkObserver_(up);
}

void DeviceLink::ObserveLink(std::function<void(bool up)> observer) {
    std::lock_guard lock(observerMutex_);
    linkObserver_ = std::move(observer);
}

void DeviceLink::ObserveEvents(std::function<void(const halyx_event&)> observer) {
    std::lock_guard lock(observerMutex_);
    eventObserver_ = std::move(observer);
}

bool DeviceLink::Attach() {
    std::string port = spec_.port;
    if (port.empty()) {
        const std::optional<std::string> found = finder_.Find(spec_.identifier);
        if (!found) {
            if (!waitingLogged_) log_.Line("DEVICE " + name_ + " waiting: no port answers with this identifier");
            waitingLogged_ = true;
            return false;
        }
        port = *found;
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(port, ec)) {
            if (!waitingLogged_) log_.Line("DEVICE " + name_ + " waiting: " + port + " does not exist");
            waitingLogged_ = true;
            return false;
        }
    }
    if (device_.Connect(port) != HALYX_OK) {
        if (!waitingLogged_) log_.Line("DEVICE " + name_ + " waiting: " + LastErrorText());
        waitingLogged_ = true;
        if (spec_.port.empty()) finder_.Release(port);
        return false;
    }
    waitingLogged_ = false;
    if (!spec_.port.empty()) finder_.Claim(port);
    claimedPort_ = port;
    device_.SetAutoReconnect(true);
    up_ = true;
    downSince_ = 0;
    attached_ = true;
    std::optional<halyx::config::HalyxConfiguration> config;
    std::string text;
    if (device_.RequestConfig(text, kConfigTimeoutMs) == HALYX_OK) {
        try {
            config = halyx::config::ParseConfig(text);
        } catch (const std::exception&) {
            config.reset();
        }
    }
    if (!config) log_.Line("DEVICE " + name_ + " sent no usable configuration; its zones are not checked");
    const std::optional<DeviceInfo> info = device_.GetDeviceInfo();
    {
        std::lock_guard lock(mutex_);
        port_ = port;
        identifier_ = info ? info->identifier : std::string();
        firmware_ = info ? info->FirmwareVersion() : std::string();
        ++attaches_;
        config_ = std::move(config);
    }
    log_.Line("DEVICE " + name_ + " attached port=" + port + " id=" + (info ? info->identifier : "?") +
              " firmware=" + (info ? info->FirmwareVersion() : "?"));
    reconnected_ = false;
    NotifyLink(true);  // identity and configuration are known now
    return true;
}

void DeviceLink::Detach() {
    if (!attached_) return;
    up_ = false;  // a link we close is not a link that dropped
    device_.Disconnect();
    NotifyLink(false);
    attached_ = false;
    finder_.Release(claimedPort_);
    claimedPort_.clear();
}

bool DeviceLink::GiveUpIfGone(Clock::time_point now) {
    if (!attached_ || !spec_.port.empty()) return false;
    const int64_t since = downSince_;
    if (since == 0 || now - Clock::time_point(Clock::duration(since)) < kReprobeAfter) return false;
    log_.Line("DEVICE " + name_ + " gone from " + claimedPort_ + "; looking on every port");
    Detach();
    return true;
}

bool DeviceLink::LinkUp() const { return attached_ && up_ && device_.IsConnected(); }

std::vector<halyx::config::ZoneConfig> DeviceLink::DeviceZones() const {
    std::lock_guard lock(mutex_);
    std::vector<halyx::config::ZoneConfig> zones;
    if (!config_ || !config_->channels) return zones;
    for (const auto& channel : *config_->channels) zones.insert(zones.end(), channel.zones.begin(), channel.zones.end());
    return zones;
}

std::vector<halyx::config::ModuleConfig> DeviceLink::DeviceModules() const {
    std::lock_guard lock(mutex_);
    if (!config_ || !config_->sensors) return {};
    return *config_->sensors;
}

DeviceLink::Description DeviceLink::Describe() const {
    Description out;
    out.name = name_;
    out.link = !attached_ ? "absent" : up_ ? "up" : "down";
    std::lock_guard lock(mutex_);
    out.port = port_;
    out.identifier = identifier_;
    out.firmware = firmware_;
    out.attaches = attaches_;
    out.linkDrops = linkDrops_;
    return out;
}

}  // namespace halyx::bridge
