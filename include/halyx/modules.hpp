// Sensor-module data for C++ callers: the module data dispatcher, which
// polls the device's modules on its own thread and hands the received
// records to any number of listeners per module.
#ifndef HALYX_MODULES_HPP
#define HALYX_MODULES_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx::internal {
template <class Key, class Record>
class CappedQueues;
}

namespace halyx {

namespace device {
class BaseTessaronVariant;
}

namespace modules {

// One record received from a module.
struct ModuleDataEntry {
    std::vector<uint8_t> data;  // a copy of the record's bytes
    uint64_t size = 0;          // equal to data.size()
};

// Polls the modules of one device every GetPollIntervalMs() milliseconds on
// a thread of its own and delivers what arrived to the module's listeners.
// Each listener gets every record once, batched with records that arrived
// while the module had no listener, in arrival order. Obtained from the
// facade (BaseTessaronVariant::GetModuleDispatcher), which stops it before
// its device handle goes away.
//
// Listeners run on the polling thread without any lock held; they may call
// back into the dispatcher (RegisterListener, FetchEntries, ...) but not
// Stop(), which throws std::system_error there.
class HALYX_API ModuleDataDispatcher {
public:
    using Listener = std::function<void(const std::vector<ModuleDataEntry>&)>;

    static constexpr int kDefaultPollIntervalMs = 10;
    // Records kept for a module while no listener takes them: at most this
    // many per module and this many bytes in all (each record's data plus
    // 64 bytes of bookkeeping). Beyond them the oldest records are dropped,
    // with one WARNING per burst, and counted in the device's link
    // statistics (halyx_GetLinkStats, moduleRecordsDropped).
    static constexpr std::size_t kPendingRecordsPerModule = 256;
    static constexpr std::size_t kPendingBytes = 256 * 1024;

    ModuleDataDispatcher(device::BaseTessaronVariant& device, ts_base_t* handle);
    ~ModuleDataDispatcher();

    ModuleDataDispatcher(const ModuleDataDispatcher&) = delete;
    ModuleDataDispatcher& operator=(const ModuleDataDispatcher&) = delete;

    // Switches the device's module polling on and starts the polling thread;
    // nothing without a handle or when already polling. Throws
    // std::system_error (and stays stopped) if the thread cannot be created.
    void Start();
    // Ends the polling thread and waits for it. The device's module polling
    // is left on; listeners and pending records are kept.
    void Stop();
    bool IsPolling() const { return polling_.load(); }

    // Pause between polls; 0 or less stores 1. Takes effect from the next pause.
    void SetPollIntervalMs(int ms);
    int GetPollIntervalMs() const { return pollIntervalMs_.load(); }

    // Adds a listener for the module and returns its id (1, 2, 3, ..., never
    // reused), or 0 for an empty name or listener or a dispatcher without a
    // handle. The module's first listener registers it with the device; every
    // successful call starts polling.
    uint64_t RegisterListener(std::string_view module, Listener listener);
    // Removes a listener; the module's last one unregisters the module (polling
    // goes on). Unknown names and ids change nothing.
    void UnregisterListener(std::string_view module, uint64_t id);
    // Takes every record of the module not yet delivered, oldest first (at
    // most kPendingRecordsPerModule of them).
    std::vector<ModuleDataEntry> FetchEntries(std::string_view module);

private:
    void PollLoop(uint64_t generation);
    bool ShouldRun(uint64_t generation) const;
    void DispatchFromCallback(const char* module, const uint8_t* data, size_t length);
    static void HandleModuleCallback(const char* module, const uint8_t* data, size_t length, void* user);

    [[maybe_unused]] device::BaseTessaronVariant& device_;  // the owning facade, kept for reference
    ts_base_t* handle_;

    std::mutex lock_;  // listeners_, pendingEntries_, nextListenerId_
    std::unordered_map<std::string, std::unordered_map<uint64_t, Listener>> listeners_;
    // Records not yet fetched, per module, within kPendingRecordsPerModule
    // and kPendingBytes.
    std::unique_ptr<internal::CappedQueues<std::string, ModuleDataEntry>> pendingEntries_;
    uint64_t nextListenerId_ = 1;

    // Polling thread life cycle. threadLock_ guards pollThread_ and
    // generation_ and orders the flag changes with the thread's pauses; it is
    // never held while polling, while a listener runs or while joining.
    std::atomic<bool> polling_{false};
    std::atomic<int> pollIntervalMs_{kDefaultPollIntervalMs};
    mutable std::mutex threadLock_;
    std::condition_variable wake_;
    std::thread pollThread_;
    uint64_t generation_ = 0;
};

}  // namespace modules
}  // namespace halyx

#endif  // HALYX_MODULES_HPP
