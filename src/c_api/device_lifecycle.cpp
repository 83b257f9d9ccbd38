// Creating and destroying device objects behind C handles.

#include <cstdlib>
#include <memory>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "c_api/event_dispatch.h"

using namespace halyx::internal;

namespace {

template <class Device>
halyx_error CreateInto(ts_base_t* handle, const ts_module_ops_t* ops) {
    if (handle == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    auto device = std::make_unique<Device>();
    device->SetEventDispatcher(&DeliverToCHandlers);
    handle->ops = ops;
    handle->internal = static_cast<DeviceInternalBase*>(device.release());
    return HALYX_OK;
}

template <class Create>
halyx_error CreateAlloc(ts_base_t** out, Create create) {
    if (out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
    auto* record = static_cast<ts_base_t*>(std::calloc(1, sizeof(ts_base_t)));
    if (record == nullptr) return HALYX_ERR_INTERNAL;
    const halyx_error result = create(record);
    if (result != HALYX_OK) {
        std::free(record);
        return result;
    }
    *out = record;
    return HALYX_OK;
}

// Destroys the object of either kind. Every object is disconnected first,
// while it is still whole: the link's reader thread may be delivering an
// event to it, and must have stopped before any part is destroyed.
void DestroyObject(ts_base_t* handle) {
    DeviceInternalBase* device = DeviceOf(handle);
    if (device == nullptr) return;
    device->Disconnect();
    delete device;
    handle->internal = nullptr;
    handle->ops = nullptr;
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_CreateTessaron(ts_base_t* handle) {
    return GuardCode(__func__, [&] { return CreateInto<TessaronInternal>(handle, &kTessaronModuleOps); });
}

HALYX_API halyx_error halyx_CreateTessaronAlloc(ts_base_t** out) {
    return GuardCode(__func__, [&] { return CreateAlloc(out, &halyx_CreateTessaron); });
}

HALYX_API halyx_error halyx_CreateTessaronAnimate(ts_base_t* handle) {
    return GuardCode(__func__, [&] {
        return CreateInto<TessaronAnimateInternal>(handle, &kTessaronAnimateModuleOps);
    });
}

HALYX_API halyx_error halyx_CreateTessaronAnimateAlloc(ts_base_t** out) {
    return GuardCode(__func__, [&] { return CreateAlloc(out, &halyx_CreateTessaronAnimate); });
}

HALYX_API void halyx_DestroyTessaron(ts_base_t* handle) {
    GuardVoid(__func__, [&] { DestroyObject(handle); });
}

HALYX_API void halyx_DestroyTessaronAlloc(ts_base_t* handle) {
    if (handle == nullptr) return;
    halyx_DestroyTessaron(handle);
    std::free(handle);
}

// A handle of the first kind is destroyed too, so that nothing leaks.
HALYX_API void halyx_DestroyTessaronAnimate(ts_base_t* handle) {
    GuardVoid(__func__, [&] { DestroyObject(handle); });
}

HALYX_API void halyx_DestroyTessaronAnimateAlloc(ts_base_t* handle) {
    if (handle == nullptr) return;
    halyx_DestroyTessaronAnimate(handle);
    std::free(handle);
}

}  // extern "C"
