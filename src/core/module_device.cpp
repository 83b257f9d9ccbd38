#include "core/module_device.h"

#include <utility>

#include "core/base_halyx_device.h"
#include "halyx/name_id.hpp"

namespace halyx::internal {

namespace {
constexpr int32_t kOk = 0;
constexpr int32_t kInvalidArgument = 1;
constexpr int32_t kInvalidHandle = 2;
constexpr int32_t kNoData = 4;  // the time-out code, meaning nothing available
}  // namespace

BaseModuleDevice::BaseModuleDevice(BaseModuleDevice&& other) noexcept
    : IModuleDevice(other),
      modules_(std::move(other.modules_)),
      pollingEnabled_(other.pollingEnabled_.load()) {
    other.modules_.clear();
}

BaseModuleDevice& BaseModuleDevice::operator=(BaseModuleDevice&& other) noexcept {
    if (this != &other) {
        modules_ = std::move(other.modules_);
        other.modules_.clear();
        pollingEnabled_.store(other.pollingEnabled_.load());
    }
    return *this;
}

int32_t BaseModuleDevice::GetLatestModuleData(std::string_view name, std::vector<uint8_t>& out) {
    if (name.empty()) {
        return kInvalidArgument;
    }
    const uint16_t id = NameId(name);
    BaseHalyxDevice* device = GetDevice();
    if (device == nullptr) {
        return kInvalidHandle;
    }
    std::vector<std::vector<uint8_t>> queued;
    if (!device->GetModuleDataByHash(id, queued) || queued.empty()) {
        return kNoData;
    }
    // Queued oldest first: the last one is the current reading.
    out = std::move(queued.back());
    return kOk;
}

void BaseModuleDevice::RegisterModule(std::string_view name, ModuleCallback callback) {
    modules_.insert_or_assign(std::string(name), std::move(callback));
}

void BaseModuleDevice::SetModulePollingEnabled(bool enabled) { pollingEnabled_.store(enabled); }

bool BaseModuleDevice::IsModulePollingEnabled() const { return pollingEnabled_.load(); }

void BaseModuleDevice::PollModules() {
    if (!pollingEnabled_.load()) {
        return;
    }
    // Walk a snapshot so a callback that registers a module does not
    // invalidate the iteration.
    std::vector<std::pair<std::string, ModuleCallback>> snapshot(modules_.begin(),
                                                                 modules_.end());
    for (const auto& [name, callback] : snapshot) {
        std::vector<uint8_t> data;
        if (GetLatestModuleData(name, data) == kOk) {
            callback(data);
        }
    }
}

void BaseModuleDevice::InvokeModuleCallback(std::string_view name,
                                            const std::vector<uint8_t>& data) const {
    const auto it = modules_.find(std::string(name));
    if (it != modules_.end()) {
        it->second(data);
    }
}

}  // namespace halyx::internal
