// A LightBackend the tests script: a fixed list of devices, a record of the
// commands it was given, answers and realtime flags the test sets, and the
// front's listener for the test to call as a device would.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "light_backend.h"

namespace halyx::test {

class FakeBackend : public bridge::mqtt::LightBackend {
public:
    struct Command {
        std::string key;
        std::string zone;
        halyx_color color{};
        std::optional<led::Animation> animation;
        std::chrono::milliseconds delay{0};
    };

    void SetDevices(std::vector<bridge::mqtt::DeviceDescription> devices) {
        std::lock_guard lock(mutex_);
        devices_ = std::move(devices);
    }
    void SetOnline(const std::string& key, bool online) {
        {
            std::lock_guard lock(mutex_);
            for (auto& d : devices_) {
                if (d.key == key) d.online = online;
            }
        }
        Listener()->OnDeviceChanged(key, online);
    }
    void SetRealtime(const std::string& key, const std::string& zone, bool active) {
        {
            std::lock_guard lock(mutex_);
            realtime_[key + "/" + zone] = active;
        }
        Listener()->OnRealtimeChanged(key, zone, active);
    }
    void SetResult(halyx_error result) {
        std::lock_guard lock(mutex_);
        result_ = result;
    }
    void SetCounters(const std::string& key, bridge::mqtt::DeviceCounters counters) {
        std::lock_guard lock(mutex_);
        counters_[key] = counters;
    }

    std::vector<Command> Commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // Waits until at least `count` commands arrived.
    bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
    }

    bridge::mqtt::LightBackendListener* Listener() {
        std::lock_guard lock(mutex_);
        return listener_;
    }

    // LightBackend
    std::vector<bridge::mqtt::DeviceDescription> ListDevices() override {
        std::lock_guard lock(mutex_);
        return devices_;
    }
    halyx_error SetZoneColor(const std::string& key, const std::string& zone, halyx_color color) override {
        return Record({key, zone, color, std::nullopt, {}});
    }
    halyx_error SetZoneAnimation(const std::string& key, const std::string& zone, led::Animation animation,
                                 halyx_color color, std::chrono::milliseconds delay) override {
        return Record({key, zone, color, animation, delay});
    }
    bool IsRealtimeActive(const std::string& key, const std::string& zone) override {
        std::lock_guard lock(mutex_);
        const auto it = realtime_.find(key + "/" + zone);
        return it != realtime_.end() && it->second;
    }
    std::optional<bridge::mqtt::DeviceCounters> GetCounters(const std::string& key) override {
        std::lock_guard lock(mutex_);
        const auto it = counters_.find(key);
        if (it == counters_.end()) return std::nullopt;
        return it->second;
    }
    void SetListener(bridge::mqtt::LightBackendListener* listener) override {
        std::lock_guard lock(mutex_);
        listener_ = listener;
    }

private:
    halyx_error Record(Command command) {
        std::lock_guard lock(mutex_);
        if (result_ == HALYX_OK) commands_.push_back(std::move(command));
        changed_.notify_all();
        return result_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bridge::mqtt::DeviceDescription> devices_;
    std::map<std::string, bool> realtime_;
    std::map<std::string, bridge::mqtt::DeviceCounters> counters_;
    std::vector<Command> commands_;
    halyx_error result_ = HALYX_OK;
    bridge::mqtt::LightBackendListener* listener_ = nullptr;
};

}  // namespace halyx::test
