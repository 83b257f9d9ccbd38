// Port watching at the C boundary: a watcher of the transport layer on the
// system's monitor, its changes handed to the C callback as records that
// point into the watcher's own copy of the facts.
#include <memory>
#include <string>
#include <utility>

#include "c_api/boundary.h"
#include "support/error_text.h"
#include "serial/port_monitor.h"
#include "serial/port_watcher.h"

using namespace halyx::internal;
using halyx::internal::PortChange;
using halyx::internal::PortChangeKind;
using halyx::internal::PortWatcher;

struct halyx_port_watch {
    std::unique_ptr<PortWatcher> watcher;
};

namespace {

void Deliver(halyx_port_event_callback callback, void* user, const PortChange& change) {
    const halyx::internal::PortRecord& p = change.port;
    halyx_port_event event{};
    event.size = sizeof event;
    event.change = change.kind == PortChangeKind::Added ? HALYX_PORT_ADDED : HALYX_PORT_REMOVED;
    event.port.name = p.name.c_str();
    event.port.alias = p.alias.c_str();
    event.port.kind = static_cast<halyx_port_kind>(p.kind);
    event.port.vendorId = p.vendorId;
    event.port.productId = p.productId;
    event.port.interfaceNumber = p.interfaceNumber;
    event.port.serialNumber = p.serialNumber.c_str();
    event.port.manufacturer = p.manufacturer.c_str();
    event.port.product = p.product.c_str();
    callback(&event, user);
}

}  // namespace

extern "C" {

HALYX_API halyx_error halyx_WatchPorts(halyx_port_event_callback cb, void* user, halyx_port_watch** out) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (cb == nullptr || out == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        std::string error;
        std::unique_ptr<halyx::internal::IPortMonitor> monitor = halyx::internal::MakeSystemPortMonitor(error);
        if (!monitor) {
            halyx::internal::SetErrorText("cannot watch the ports: " + error);
            return HALYX_ERR_IO;
        }
        auto watch = std::make_unique<halyx_port_watch>();
        // A thread that cannot be started throws: HALYX_ERR_INTERNAL.
        watch->watcher = std::make_unique<PortWatcher>(
            std::move(monitor), [cb, user](const PortChange& change) { Deliver(cb, user, change); });
        *out = watch.release();
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_StopWatchingPorts(halyx_port_watch* watch) {
    return GuardCode(__func__, [&]() -> halyx_error {
        if (watch == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        // From inside the callback the watcher's thread is left to end by
        // itself; it holds what it still needs.
        delete watch;
        return HALYX_OK;
    });
}

}  // extern "C"
