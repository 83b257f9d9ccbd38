#pragma once

// Sensor-module ability of a device: named modules with data callbacks, fed
// from the module data the session has queued per module identifier.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halyx::internal {

class BaseHalyxDevice;

using ModuleCallback = std::function<void(const std::vector<uint8_t>&)>;

class IModuleDevice {
public:
    IModuleDevice() = default;
    IModuleDevice(const IModuleDevice&) = default;
    IModuleDevice& operator=(const IModuleDevice&) = default;
    virtual ~IModuleDevice() = default;

    // halyx_error codes: HALYX_OK data written to `out`,
    // HALYX_ERR_INVALID_ARGUMENT empty name, HALYX_ERR_INVALID_HANDLE no
    // device part, HALYX_ERR_TIMEOUT nothing queued for the module (`out`
    // untouched).
    virtual int32_t GetLatestModuleData(std::string_view name, std::vector<uint8_t>& out) = 0;
    virtual void RegisterModule(std::string_view name, ModuleCallback callback) = 0;
    virtual void SetModulePollingEnabled(bool enabled) = 0;
    virtual void PollModules() = 0;
};

class BaseModuleDevice : public IModuleDevice {
public:
    BaseModuleDevice() = default;
    BaseModuleDevice(const BaseModuleDevice&) = delete;
    BaseModuleDevice& operator=(const BaseModuleDevice&) = delete;
    BaseModuleDevice(BaseModuleDevice&& other) noexcept;
    BaseModuleDevice& operator=(BaseModuleDevice&& other) noexcept;
    ~BaseModuleDevice() override = default;

    // Takes out everything queued for the module and keeps only the newest
    // payload: a reader asking for the latest data gets the most recent one.
    int32_t GetLatestModuleData(std::string_view name, std::vector<uint8_t>& out) override;
    // Stores the callback under `name`, replacing an earlier registration.
    void RegisterModule(std::string_view name, ModuleCallback callback) override;
    void SetModulePollingEnabled(bool enabled) override;
    // When polling is enabled, hands each registered module's latest data to
    // its callback. An empty callback raises std::bad_function_call when due.
    void PollModules() override;

    // The session part of the same object, or null.
    virtual const BaseHalyxDevice* GetDevice() const = 0;
    virtual BaseHalyxDevice* GetDevice() = 0;

protected:
    // Part of the module ability's fixed interface; the C objects keep
    // their own registry (ModuleRegistry) and do not use these.
    bool IsModulePollingEnabled() const;
    void InvokeModuleCallback(std::string_view name, const std::vector<uint8_t>& data) const;

private:
    // Registrations must not change while another thread polls or registers;
    // callers serialise those. The flag is atomic so it may be flipped from
    // any thread.
    std::unordered_map<std::string, ModuleCallback> modules_;
    std::atomic<bool> pollingEnabled_{false};
};

}  // namespace halyx::internal
