// Port changes on Windows: the configuration manager's notifications for the
// COM port interface class (arrival and removal of a port interface). The
// facts come from the port listing (SetupAPI). CM_Register_Notification is
// looked up at run time: where the system lacks it (before Windows 8, some
// compatibility layers), the listing is read again every
// kFallbackListMs instead.
#include "serial/port_monitor.h"

#include <windows.h>
// windows.h first: the configuration manager headers build on its types.
#include <cfgmgr32.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "serial/com_port_interface_win32.h"
#include "serial/port_list_guard.h"

namespace halyx::internal {
namespace {

constexpr DWORD kFallbackListMs = 1000;

using RegisterFn = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterFn = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

class Win32PortMonitor final : public IPortMonitor {
public:
    ~Win32PortMonitor() override {
        // Returns once no notification callback is running any more.
        if (notification_ != nullptr) unregister_(notification_);
        if (changed_ != nullptr) ::CloseHandle(changed_);
        if (interrupt_ != nullptr) ::CloseHandle(interrupt_);
    }

    bool Open(std::string& error) {
        changed_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        interrupt_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (changed_ == nullptr || interrupt_ == nullptr) {
            error = "cannot create the monitor's events";
            return false;
        }
        HMODULE library = ::GetModuleHandleW(L"cfgmgr32.dll");
        if (library == nullptr) library = ::LoadLibraryW(L"cfgmgr32.dll");
        if (library == nullptr) return true;
        auto registerFn = reinterpret_cast<RegisterFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(library, "CM_Register_Notification")));
        unregister_ = reinterpret_cast<UnregisterFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(library, "CM_Unregister_Notification")));
        if (registerFn == nullptr || unregister_ == nullptr) return true;
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        filter.u.DeviceInterface.ClassGuid = kComPortInterface;
        if (registerFn(&filter, this, &OnNotification, &notification_) != CR_SUCCESS) notification_ = nullptr;
        return true;
    }

    bool List(std::vector<PortRecord>& out) override { return ListSerialPortsInTurn(out); }

    // A COM port can be opened once the system knows its DOS name.
    bool Ready(const PortRecord& port) override {
        std::string name = port.name;
        if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
        char target[512];
        return ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
    }

    // The notifications name interfaces, not ports: removals are left to the
    // listing.
    MonitorWake Wait(int timeoutMs, NodeChanges& changes) override {
        DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        const bool listingDue = notification_ == nullptr && (timeoutMs < 0 || wait > kFallbackListMs);
        if (listingDue) wait = kFallbackListMs;
        const HANDLE handles[2] = {interrupt_, changed_};
        switch (::WaitForMultipleObjects(2, handles, FALSE, wait)) {
            case WAIT_OBJECT_0: return MonitorWake::Interrupted;
            case WAIT_OBJECT_0 + 1:
                changes.appeared = arrived_.exchange(false);
                return MonitorWake::Changed;
            case WAIT_TIMEOUT: return listingDue ? MonitorWake::Changed : MonitorWake::TimedOut;
            default: return MonitorWake::Failed;
        }
    }

    void Interrupt() override { ::SetEvent(interrupt_); }

private:
    static DWORD CALLBACK OnNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                         PCM_NOTIFY_EVENT_DATA, DWORD) {
        auto* self = static_cast<Win32PortMonitor*>(context);
        if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL) self->arrived_.store(true);
        ::SetEvent(self->changed_);
        return ERROR_SUCCESS;
    }

    HANDLE changed_ = nullptr;    // auto-reset: set by the notification callback
    HANDLE interrupt_ = nullptr;  // manual reset: stays set
    HCMNOTIFICATION notification_ = nullptr;
    std::atomic<bool> arrived_{false};  // an interface arrived since the last wait
    UnregisterFn unregister_ = nullptr;
};

}  // namespace

std::unique_ptr<IPortMonitor> MakeSystemPortMonitor(std::string& error) {
    auto monitor = std::make_unique<Win32PortMonitor>();
    if (!monitor->Open(error)) return nullptr;
    return monitor;
}

}  // namespace halyx::internal
