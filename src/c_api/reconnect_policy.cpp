// Which device an automatic reconnection accepts, and where it looks for it.
#include "c_api/reconnect_policy.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "c_api/boundary.h"
#include "c_api/device_internal.h"
#include "serial/port_list.h"
#include "serial/port_list_guard.h"

using namespace halyx::internal;
using halyx::internal::BaseHalyxDevice;
using halyx::internal::PortRecord;

namespace halyx::internal {
namespace {

// The port a link was opened by, and the USB identity of the device found
// there at the connect.
struct ReconnectTarget {
    const BaseHalyxDevice* session = nullptr;
    std::string port;
    OpenPortFn open;

    std::mutex mutex;
    std::string serialNumber;  // empty: unknown or not USB
    int32_t interfaceNumber = -1;
    std::size_t next = 0;  // candidate the next call starts with
};

// The target of each session's current link, so that the policy set on a
// connected handle can note the device's serial number. The factory owns
// the target; an entry outlives it only as an expired pointer.
struct Targets {
    std::mutex mutex;
    std::map<const BaseHalyxDevice*, std::weak_ptr<ReconnectTarget>> bySession;
};

Targets& TheTargets() {
    static Targets targets;
    return targets;
}

// True when the listed port is the one `name` opens: by its name, its alias,
// the file a link leads to, or the spelling a COM port is opened by.
bool IsPort(const PortRecord& port, const std::string& name) {
    if (port.name == name || (!port.alias.empty() && port.alias == name)) return true;
    if (port.name == halyx::internal::ComPortOpenName(name)) return true;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(name, ec);
    return !ec && port.name == target.string();
}

void LookUpSerial(ReconnectTarget& target) {
    std::vector<PortRecord> ports;
    halyx::internal::ListSerialPortsInTurn(ports);
    for (const PortRecord& port : ports) {
        if (!IsPort(port, target.port)) continue;
        std::lock_guard lock(target.mutex);
        target.serialNumber = port.serialNumber;
        target.interfaceNumber = port.interfaceNumber;
        return;
    }
}

halyx::internal::ISerialIO* OpenNext(ReconnectTarget& target) {
    std::vector<std::string> candidates{target.port};
    std::string serial;
    int32_t interface = -1;
    std::size_t start = 0;
    {
        std::lock_guard lock(target.mutex);
        serial = target.serialNumber;
        interface = target.interfaceNumber;
        start = target.next;
    }
    if (target.session->GetReconnectPolicy() == BaseHalyxDevice::ReconnectPolicy::SameDevice && !serial.empty()) {
        std::vector<PortRecord> ports;
        halyx::internal::ListSerialPortsInTurn(ports);
        for (const PortRecord& port : ports) {
            if (port.serialNumber == serial && port.interfaceNumber == interface && !IsPort(port, target.port)) {
                candidates.push_back(port.name);
            }
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::size_t at = (start + i) % candidates.size();
        if (halyx::internal::ISerialIO* io = target.open(candidates[at])) {
            std::lock_guard lock(target.mutex);
            target.next = at + 1;
            return io;
        }
    }
    return nullptr;
}

}  // namespace

BaseHalyxDevice::TransportFactory ReconnectPorts(BaseHalyxDevice* session, std::string port, OpenPortFn open) {
    if (session == nullptr) return {};
    auto target = std::make_shared<ReconnectTarget>();
    target->session = session;
    target->port = std::move(port);
    target->open = std::move(open);
    if (session->GetReconnectPolicy() == BaseHalyxDevice::ReconnectPolicy::SameDevice) LookUpSerial(*target);
    {
        Targets& targets = TheTargets();
        std::lock_guard lock(targets.mutex);
        std::erase_if(targets.bySession, [](const auto& entry) { return entry.second.expired(); });
        targets.bySession[session] = target;
    }
    return [target]() { return OpenNext(*target); };
}

void NoteDeviceSerial(const BaseHalyxDevice* session) {
    std::shared_ptr<ReconnectTarget> target;
    {
        Targets& targets = TheTargets();
        std::lock_guard lock(targets.mutex);
        const auto it = targets.bySession.find(session);
        if (it != targets.bySession.end()) target = it->second.lock();
    }
    if (target) LookUpSerial(*target);
}

}  // namespace halyx::internal

extern "C" {

HALYX_API halyx_error halyx_SetReconnectPolicy(ts_base_t* handle, halyx_reconnect_policy policy) {
    return GuardCode(__func__, [&]() -> halyx_error {
        BaseHalyxDevice* session = SessionOf(DeviceOf(handle));
        if (session == nullptr) return HALYX_ERR_INVALID_ARGUMENT;
        if (policy != HALYX_RECONNECT_ANY_DEVICE && policy != HALYX_RECONNECT_SAME_DEVICE) {
            return HALYX_ERR_INVALID_ARGUMENT;
        }
        const bool same = policy == HALYX_RECONNECT_SAME_DEVICE;
        session->SetReconnectPolicy(same ? BaseHalyxDevice::ReconnectPolicy::SameDevice
                                         : BaseHalyxDevice::ReconnectPolicy::AnyDevice);
        // The device must be there to be looked up; a lost link keeps what
        // its connect noted.
        if (same && session->IsConnected()) NoteDeviceSerial(session);
        return HALYX_OK;
    });
}

}  // extern "C"
