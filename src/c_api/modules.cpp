// Sensor modules at the C boundary: the per-kind module operation tables,
// the registry of C callbacks and the polling pass of both device kinds.

#include <cstring>
#include <string_view>
#include <vector>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "c_api/module_drops.h"
#include "halyx/name_id.hpp"

namespace halyx::internal {

namespace {

bool IsEmpty(const ts_base_t* handle) {
    return handle == nullptr || handle->internal == nullptr;
}

template <class Kind>
Kind* KindOf(ts_base_t* handle) {
    return dynamic_cast<Kind*>(DeviceOf(handle));
}


template <class Kind>
halyx_error RegisterModule(ts_base_t* handle, const char* moduleId, halyx_module_data_callback callback,
                           void* user) {
    return GuardCode("halyx_RegisterModule", [&]() -> halyx_error {
        if (IsEmpty(handle) || moduleId == nullptr || callback == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        Kind* device = KindOf<Kind>(handle);
        if (device == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        ModuleRegistry& registry = device->Modules();
        const std::string_view id(moduleId);
        std::lock_guard lock(registry.lock);
        for (ModuleRegistration& entry : registry.entries) {
            if (entry.moduleId == id) {
                entry.callback = callback;
                entry.user = user;
                return HALYX_OK;
            }
        }
        registry.entries.push_back({std::string(id), callback, user});
        return HALYX_OK;
    });
}

template <class Kind>
halyx_error UnregisterModule(ts_base_t* handle, const char* moduleId) {
    return GuardCode("halyx_UnregisterModule", [&]() -> halyx_error {
        if (IsEmpty(handle) || moduleId == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        Kind* device = KindOf<Kind>(handle);
        if (device == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        ModuleRegistry& registry = device->Modules();
        const std::string_view id(moduleId);
        std::lock_guard lock(registry.lock);
        const auto removed = std::erase_if(
            registry.entries, [&](const ModuleRegistration& entry) { return entry.moduleId == id; });
        return removed > 0 ? HALYX_OK : HALYX_ERR_INVALID_ARGUMENT;
    });
}

template <class Kind>
halyx_error GetLatestData(ts_base_t* handle, const char* moduleId, uint8_t* buffer, uint64_t bufferSize) {
    return GuardCode("halyx_GetLatestData", [&]() -> halyx_error {
        if (IsEmpty(handle) || moduleId == nullptr || buffer == nullptr || bufferSize == 0) {
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        Kind* device = KindOf<Kind>(handle);
        if (device == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        if (!device->IsConnected()) return HALYX_ERR_NOT_CONNECTED;
        std::vector<uint8_t> payload;
        const int32_t result = device->GetLatestModuleData(moduleId, payload);
        if (result != HALYX_OK) return result;
        if (payload.empty()) return HALYX_ERR_TIMEOUT;
        if (payload.size() > bufferSize) return HALYX_ERR_INVALID_ARGUMENT;
        std::memcpy(buffer, payload.data(), payload.size());
        return HALYX_OK;
    });
}

template <class Kind>
halyx_error SetModulePollingEnabled(ts_base_t* handle, bool enabled) {
    return GuardCode("halyx_SetModulePollingEnabled", [&]() -> halyx_error {
        if (IsEmpty(handle)) return HALYX_ERR_INVALID_ARGUMENT;
        Kind* device = KindOf<Kind>(handle);
        if (device == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        device->SetModulePollingEnabled(enabled);
        return HALYX_OK;
    });
}

template <class Kind>
halyx_error PollModules(ts_base_t* handle) {
    return GuardCode("halyx_PollModules", [&]() -> halyx_error {
        if (IsEmpty(handle)) return HALYX_ERR_INVALID_ARGUMENT;
        Kind* device = KindOf<Kind>(handle);
        if (device == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        device->PollModules();
        return HALYX_OK;
    });
}

template <class Kind>
constexpr ts_module_ops_t MakeOps() {
    return {&RegisterModule<Kind>, &UnregisterModule<Kind>, &GetLatestData<Kind>,
            &SetModulePollingEnabled<Kind>, &PollModules<Kind>};
}

}  // namespace

// One pass: every payload queued for each registered module goes to its
// callback, modules in registration order, payloads in arrival order. The
// registry is copied first, so callbacks run without the lock and may
// change registrations for the next pass.
void PollRegistry(halyx::internal::BaseHalyxDevice& session, ModuleRegistry& registry) {
    if (!session.IsConnected() || !registry.pollingEnabled.load(std::memory_order_relaxed)) {
        return;
    }
    std::vector<ModuleRegistration> snapshot;
    {
        std::lock_guard lock(registry.lock);
        snapshot = registry.entries;
    }
    for (const ModuleRegistration& entry : snapshot) {
        if (entry.callback == nullptr) continue;
        std::vector<std::vector<uint8_t>> payloads;
        if (!session.GetModuleDataByHash(halyx::NameId(entry.moduleId), payloads)) continue;
        for (const std::vector<uint8_t>& payload : payloads) {
            if (payload.empty()) continue;
            entry.callback(entry.moduleId.c_str(), payload.data(), payload.size(), entry.user);
        }
    }
}

const ts_module_ops_t kTessaronModuleOps = MakeOps<TessaronInternal>();
const ts_module_ops_t kTessaronAnimateModuleOps = MakeOps<TessaronAnimateInternal>();

void NoteModuleRecordsDropped(const ts_base_t* handle, uint64_t count) {
    if (BaseHalyxDevice* session = SessionOf(DeviceOf(handle))) session->NoteModuleRecordsDropped(count);
}

}  // namespace halyx::internal

using namespace halyx::internal;

namespace {

// The handle's table, or null when the handle is empty
// (HALYX_ERR_INVALID_ARGUMENT) or the table or the entry is missing
// (HALYX_ERR_NOT_SUPPORTED), with that code in `code`.
const ts_module_ops_t* OpsOf(const ts_base_t* handle, halyx_error& code) {
    if (handle == nullptr || handle->internal == nullptr) {
        code = HALYX_ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    if (handle->ops == nullptr) {
        code = HALYX_ERR_NOT_SUPPORTED;
        return nullptr;
    }
    return handle->ops;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_RegisterModule(ts_base_t* handle, const char* module_id,
                                           halyx_module_data_callback callback, void* user) {
    return GuardCode(__func__, [&]() -> halyx_error {
        halyx_error code = HALYX_OK;
        const ts_module_ops_t* ops = OpsOf(handle, code);
        if (ops == nullptr) return code;
        if (ops->register_module == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        return ops->register_module(handle, module_id, callback, user);
    });
}

HALYX_API halyx_error halyx_UnregisterModule(ts_base_t* handle, const char* module_id) {
    return GuardCode(__func__, [&]() -> halyx_error {
        halyx_error code = HALYX_OK;
        const ts_module_ops_t* ops = OpsOf(handle, code);
        if (ops == nullptr) return code;
        if (ops->unregister_module == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        return ops->unregister_module(handle, module_id);
    });
}

HALYX_API halyx_error halyx_GetLatestData(ts_base_t* handle, const char* module_id, uint8_t* buffer,
                                          uint64_t buffer_size) {
    return GuardCode(__func__, [&]() -> halyx_error {
        halyx_error code = HALYX_OK;
        const ts_module_ops_t* ops = OpsOf(handle, code);
        if (ops == nullptr) return code;
        if (ops->get_latest_data == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        return ops->get_latest_data(handle, module_id, buffer, buffer_size);
    });
}

HALYX_API halyx_error halyx_SetModulePollingEnabled(ts_base_t* handle, bool enabled) {
    return GuardCode(__func__, [&]() -> halyx_error {
        halyx_error code = HALYX_OK;
        const ts_module_ops_t* ops = OpsOf(handle, code);
        if (ops == nullptr) return code;
        if (ops->set_module_polling_enabled == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        return ops->set_module_polling_enabled(handle, enabled);
    });
}

HALYX_API halyx_error halyx_PollModules(ts_base_t* handle) {
    return GuardCode(__func__, [&]() -> halyx_error {
        halyx_error code = HALYX_OK;
        const ts_module_ops_t* ops = OpsOf(handle, code);
        if (ops == nullptr) return code;
        if (ops->poll_modules == nullptr) return HALYX_ERR_NOT_SUPPORTED;
        return ops->poll_modules(handle);
    });
}

}  // extern "C"
