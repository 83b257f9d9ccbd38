// The device facade and the two device kinds: every device operation is
// forwarded to the C interface through the handle.

#include "halyx/device.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "c_api/module_drops.h"
#include "cpp_api/drain_events.h"
#include "support/capped_queues.h"
#include "support/logger.h"

namespace halyx::device {

namespace {

constexpr const char* kTag = "CppDevice";

}  // namespace

BaseTessaronVariant::BaseTessaronVariant()
    : moduleQueues_(std::make_unique<internal::CappedQueues<std::string, std::vector<uint8_t>>>(
          internal::QueueCaps{kModuleCacheRecordsPerModule, kModuleCacheBytes})) {}

BaseTessaronVariant::~BaseTessaronVariant() {
    StopModuleDispatcher();
    ClearModuleCache();
    // A derived kind normally destroyed the handle already; if one is still
    // set, make sure the C side no longer calls the function freed below.
    if (handle_ != nullptr) halyx_SetConnectionStateCallback(handle_, nullptr, nullptr);
    connectionStateCallback_.reset();
}

// ------------------------------------------------------------- connection

halyx_error BaseTessaronVariant::Connect(const std::string& port, std::optional<int> baud) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    if (baud.has_value()) return halyx_ConnectWithBaud(handle_, port.c_str(), *baud);
    return halyx_Connect(handle_, port.c_str());
}

halyx_error BaseTessaronVariant::Connect(const halyx_serial_io& io) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_ConnectIO_internal(handle_, &io);
}

void BaseTessaronVariant::Disconnect() {
    if (handle_ != nullptr) halyx_Disconnect(handle_);
    OnDisconnect();
}

void BaseTessaronVariant::OnDisconnect() {
    StopModuleDispatcher();
    ClearModuleCache();
}

bool BaseTessaronVariant::IsConnected() const {
    return handle_ != nullptr && halyx_IsConnected(handle_);
}

ConnectionStatus BaseTessaronVariant::GetCurrentStatus() {
    ConnectionStatus status;
    if (handle_ == nullptr) return status;
    const halyx_connection_status c = halyx_GetCurrentStatus(handle_);
    status.connected = c.connected;
    status.enabled = c.enabled;
    return status;
}

halyx_status BaseTessaronVariant::GetDeviceHealth() {
    if (handle_ == nullptr) return HALYX_STATUS_UNKNOWN;
    return halyx_GetDeviceHealth(handle_);
}

std::optional<DeviceInfo> BaseTessaronVariant::GetDeviceInfo() const {
    if (handle_ == nullptr) return std::nullopt;
    halyx_device_info record{};
    record.size = sizeof record;
    if (halyx_GetDeviceInfo(handle_, &record) != HALYX_OK) return std::nullopt;
    return ToDeviceInfo(record);
}

void BaseTessaronVariant::SetAutoPollEvents(bool enabled) {
    if (handle_ != nullptr) halyx_SetAutoPollEvents(handle_, enabled);
}

halyx_error BaseTessaronVariant::SetAutoReconnect(bool enabled) {
    return handle_ != nullptr ? halyx_SetAutoReconnect(handle_, enabled) : HALYX_ERR_INVALID_HANDLE;
}

halyx_error BaseTessaronVariant::SetReconnectPolicy(halyx_reconnect_policy policy) {
    return handle_ != nullptr ? halyx_SetReconnectPolicy(handle_, policy) : HALYX_ERR_INVALID_HANDLE;
}

void BaseTessaronVariant::ConnectionStateTrampoline(bool connected, void* user) {
    if (user == nullptr) return;
    const auto& callback = *static_cast<const std::function<void(bool)>*>(user);
    if (!callback) return;
    try {
        callback(connected);
    } catch (const std::exception& e) {
        internal::GetLogger().LogWarning(kTag, "connection-state callback threw: %s", e.what());
    } catch (...) {
        internal::GetLogger().LogWarning(kTag, "connection-state callback threw");
    }
}

void BaseTessaronVariant::SetConnectionStateCallback(std::function<void(bool)> callback) {
    auto holder = std::make_unique<std::function<void(bool)>>(std::move(callback));
    if (handle_ != nullptr) {
        // Once this returns the C side calls the new holder and no longer runs
        // the old one, so the old one can be freed below.
        halyx_SetConnectionStateCallback(handle_, &BaseTessaronVariant::ConnectionStateTrampoline, holder.get());
    }
    std::swap(connectionStateCallback_, holder);
}

// ----------------------------------------------------------------- events

halyx_error BaseTessaronVariant::AddEventHandler(std::function<void(const Event&)> handler) {
    if (!handler) return HALYX_ERR_INVALID_ARGUMENT;
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return HALYX_ERR_NOT_SUPPORTED;
}

std::vector<Event> BaseTessaronVariant::GetEvents() {
    std::vector<Event> events;
    for (const halyx_event& record : internal::DrainEvents(handle_, kMaxEventsPerCall)) events.emplace_back(record);
    return events;
}

std::optional<Event> BaseTessaronVariant::GetLatestEvent() {
    if (handle_ == nullptr) return std::nullopt;
    halyx_event record{};
    if (halyx_GetLatestEvent(handle_, &record) != HALYX_OK) return std::nullopt;
    return Event(record);
}

halyx_error BaseTessaronVariant::GetLatestEvent(halyx_event& out) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_GetLatestEvent(handle_, &out);
}

void BaseTessaronVariant::PollEvents() {
    (void)GetEvents();
}

// ------------------------------------------------------------ LED commands

halyx_error BaseTessaronVariant::SetColor(std::string_view zone, halyx_color color) const {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_SetColor(handle_, std::string(zone).c_str(), color);
}

halyx_error BaseTessaronVariant::SetGroupColor(std::string_view group, halyx_color color) const {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_SetGroupColor(handle_, std::string(group).c_str(), color);
}

halyx_error BaseTessaronVariant::SetAnimationSequence(std::string_view zone, std::string_view sequence) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_SetAnimationSequence(handle_, std::string(zone).c_str(), std::string(sequence).c_str());
}

halyx_error BaseTessaronVariant::SetGroupAnimationSequence(std::string_view group, std::string_view sequence) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_SetGroupAnimationSequence(handle_, std::string(group).c_str(), std::string(sequence).c_str());
}

AnimationBuilder BaseTessaronVariant::SetAnimation(led::Animation animation) {
    return AnimationBuilder(*this, animation);
}

ImageSequenceBuilder BaseTessaronVariant::SetImageSequence(std::string_view sequence) {
    return ImageSequenceBuilder(*this, sequence);
}

MatrixTextBuilder BaseTessaronVariant::SetText(std::string_view text) {
    return MatrixTextBuilder(*this, text);
}

halyx_error BaseTessaronVariant::SendRawCommand(const uint8_t* data, size_t length) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_SendRawCommand(handle_, data, length);
}

halyx_error BaseTessaronVariant::GetLinkStats(halyx_link_stats& out) const {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    out.size = sizeof(halyx_link_stats);
    return halyx_GetLinkStats(handle_, &out);
}

void BaseTessaronVariant::SendLEDCommand(const void* /*data*/, uint32_t /*length*/) {}

halyx_error BaseTessaronVariant::SendDirectBuffer(uint16_t zoneId, const uint8_t* data, size_t length, bool delta) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_UpdateDirectBufferByHash(handle_, zoneId, data, length, delta);
}

halyx_error BaseTessaronVariant::SendDirectBuffer(std::string_view zone, const uint8_t* data, size_t length,
                                                  bool delta) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_UpdateDirectBuffer(handle_, std::string(zone).c_str(), data, length, delta);
}

DirectLED BaseTessaronVariant::CreateDirectLED(std::string_view zone, size_t ledCount, int fullRefreshInterval) {
    return DirectLED(handle_, zone, ledCount, fullRefreshInterval);
}

// ---------------------------------------------------------- configuration

halyx_error BaseTessaronVariant::RequestConfig(std::string& out, uint32_t timeoutMs) {
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    char* text = nullptr;
    const halyx_error code = halyx_RequestConfigAlloc(handle_, &text, timeoutMs);
    if (code != HALYX_OK) {
        halyx_FreeString(text);  // null on every failure; harmless either way
        return code;
    }
    if (text != nullptr) {
        try {
            out.assign(text);
        } catch (...) {
            halyx_FreeString(text);
            throw;
        }
        halyx_FreeString(text);
    }
    return HALYX_OK;
}

bool BaseTessaronVariant::ApplyConfigurationJson(const std::string& json) {
    if (json.empty() || handle_ == nullptr) return false;
    return halyx_ApplyConfig(handle_, json.data(), json.size()) == HALYX_OK;
}

bool BaseTessaronVariant::LoadConfigurationFromFile(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return false;
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || content.empty() || handle_ == nullptr) return false;
    return halyx_ApplyConfig(handle_, content.data(), content.size()) == HALYX_OK;
}

// ------------------------------------------------------------ module cache

modules::ModuleDataDispatcher& BaseTessaronVariant::GetModuleDispatcher() {
    std::lock_guard lock(dispatcherLock_);
    if (!dispatcher_) dispatcher_ = std::make_unique<modules::ModuleDataDispatcher>(*this, handle_);
    return *dispatcher_;
}

modules::ModuleDataDispatcher* BaseTessaronVariant::ExistingDispatcher() {
    std::lock_guard lock(dispatcherLock_);
    return dispatcher_.get();
}

void BaseTessaronVariant::StopModuleDispatcher() {
    // The dispatcher lives as long as the facade, so it may be used after
    // the lock is released; Stop waits for the thread, which may itself need
    // GetModuleDispatcher.
    if (modules::ModuleDataDispatcher* dispatcher = ExistingDispatcher()) dispatcher->Stop();
}

void BaseTessaronVariant::RegisterModule(std::string_view module, ModuleCallback callback) {
    EnsureModuleRegistered(module);
    if (!callback) return;
    std::lock_guard lock(moduleCacheLock_);
    moduleCallbacks_[std::string(module)] = std::move(callback);
}

halyx_error BaseTessaronVariant::GetLatestModuleData(std::string_view module, std::vector<uint8_t>& out) {
    if (module.empty()) return HALYX_ERR_INVALID_ARGUMENT;
    if (handle_ == nullptr) return HALYX_ERR_INVALID_HANDLE;
    EnsureModuleRegistered(module);
    return PopModuleData(module, out) ? HALYX_OK : HALYX_ERR_TIMEOUT;
}

void BaseTessaronVariant::PollModules() {
    if (handle_ != nullptr) halyx_PollModules(handle_);
}

void BaseTessaronVariant::SetModulePollingEnabled(bool enabled) {
    if (handle_ != nullptr) halyx_SetModulePollingEnabled(handle_, enabled);
}

void BaseTessaronVariant::EnsureModuleRegistered(std::string_view module) {
    if (handle_ == nullptr || module.empty()) return;
    std::string name(module);
    {
        std::lock_guard lock(moduleCacheLock_);
        if (registeredModules_.count(name) != 0) return;
    }
    if (halyx_RegisterModule(handle_, name.c_str(), &BaseTessaronVariant::HandleModuleData, this) == HALYX_OK) {
        std::lock_guard lock(moduleCacheLock_);
        registeredModules_.insert(std::move(name));
    }
}

bool BaseTessaronVariant::PopModuleData(std::string_view module, std::vector<uint8_t>& out) {
    std::lock_guard lock(moduleCacheLock_);
    return moduleQueues_->PopFront(std::string(module), out);
}

void BaseTessaronVariant::HandleModuleData(const char* module, const uint8_t* data, size_t length, void* user) {
    if (user == nullptr || module == nullptr || data == nullptr || length == 0) return;
    auto* self = static_cast<BaseTessaronVariant*>(user);
    // Runs inside a C callback: nothing may escape.
    try {
        std::vector<uint8_t> payload(data, data + length);
        ModuleCallback callback;
        internal::CappedQueues<std::string, std::vector<uint8_t>>::PushResult pushed;
        {
            std::lock_guard lock(self->moduleCacheLock_);
            pushed = self->moduleQueues_->Push(module, payload, payload.size());
            const auto it = self->moduleCallbacks_.find(module);
            if (it != self->moduleCallbacks_.end()) callback = it->second;
        }
        if (pushed.dropped > 0) {
            halyx::internal::NoteModuleRecordsDropped(self->handle_, pushed.dropped);
            if (pushed.burstStarted) {
                internal::GetLogger().LogWarning(kTag,
                                                 "module %s: cached data is not being read: dropping the oldest "
                                                 "(caps: %zu per module, %zu bytes in all)",
                                                 module, kModuleCacheRecordsPerModule, kModuleCacheBytes);
            }
        }
        if (callback) callback(payload);
    } catch (const std::exception& e) {
        internal::GetLogger().LogWarning(kTag, "module %s: callback failed: %s", module, e.what());
    } catch (...) {
        internal::GetLogger().LogWarning(kTag, "module %s: callback failed", module);
    }
}

void BaseTessaronVariant::ClearModuleCache() {
    std::vector<std::string> names;
    {
        std::lock_guard lock(moduleCacheLock_);
        names.assign(registeredModules_.begin(), registeredModules_.end());
        registeredModules_.clear();
        moduleQueues_->Clear();
    }
    if (handle_ == nullptr) return;
    for (const std::string& name : names) halyx_UnregisterModule(handle_, name.c_str());
}

// ------------------------------------------------------------ device kinds

Tessaron::Tessaron() {
    ts_base_t* handle = nullptr;
    const halyx_error code = halyx_CreateTessaronAlloc(&handle);
    if (code != HALYX_OK) throw std::runtime_error(Halyx_ErrorString(code));
    ownedHandle_ = handle;
    SetCBasePtr(handle);
}

Tessaron::~Tessaron() {
    // The dispatcher's thread polls through the handle: stop it first.
    StopModuleDispatcher();
    if (ownedHandle_.has_value() && *ownedHandle_ != nullptr) halyx_DestroyTessaronAlloc(*ownedHandle_);
    ownedHandle_.reset();
    SetCBasePtr(nullptr);
}

halyx_error Tessaron::RestartDevice(uint32_t delayMs) {
    ts_base_t* handle = GetCBasePtr();
    if (handle == nullptr) return HALYX_ERR_INVALID_HANDLE;
    return halyx_RestartDevice(handle, delayMs);
}

Tessaron& Tessaron::SetAutoPollEvents(bool enabled) {
    BaseTessaronVariant::SetAutoPollEvents(enabled);
    return *this;
}

TessaronAnimate::TessaronAnimate() {
    ts_base_t* handle = nullptr;
    const halyx_error code = halyx_CreateTessaronAnimateAlloc(&handle);
    if (code != HALYX_OK) throw std::runtime_error(Halyx_ErrorString(code));
    ownedHandle_ = handle;
    SetCBasePtr(handle);
}

TessaronAnimate::~TessaronAnimate() {
    StopModuleDispatcher();
    if (ownedHandle_.has_value() && *ownedHandle_ != nullptr) halyx_DestroyTessaronAnimateAlloc(*ownedHandle_);
    ownedHandle_.reset();
    SetCBasePtr(nullptr);
}

TessaronAnimate& TessaronAnimate::SetAutoPollEvents(bool enabled) {
    BaseTessaronVariant::SetAutoPollEvents(enabled);
    return *this;
}

}  // namespace halyx::device
