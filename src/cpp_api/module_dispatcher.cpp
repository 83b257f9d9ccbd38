// The module data dispatcher: a polling thread per facade and listeners per
// module, fed through the C interface's module callbacks.

#include <chrono>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "c_api/module_drops.h"
#include "halyx/device.hpp"
#include "halyx/modules.hpp"
#include "support/capped_queues.h"
#include "support/logger.h"

namespace halyx::modules {

namespace {

constexpr const char* kTag = "ModuleDispatcher";

// Now plus `ms` milliseconds on the steady clock, saturating at its maximum.
std::chrono::steady_clock::time_point DeadlineAfter(int ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms));
    if (now > Clock::time_point::max() - step) return Clock::time_point::max();
    return now + step;
}

}  // namespace

ModuleDataDispatcher::ModuleDataDispatcher(device::BaseTessaronVariant& device, ts_base_t* handle)
    : device_(device),
      handle_(handle),
      pendingEntries_(std::make_unique<internal::CappedQueues<std::string, ModuleDataEntry>>(
          internal::QueueCaps{kPendingRecordsPerModule, kPendingBytes})) {}

ModuleDataDispatcher::~ModuleDataDispatcher() {
    Stop();
    std::lock_guard lock(lock_);
    listeners_.clear();
}

void ModuleDataDispatcher::Start() {
    if (handle_ == nullptr) return;
    std::lock_guard lock(threadLock_);
    if (polling_.load()) return;
    polling_.store(true);
    const uint64_t generation = ++generation_;
    halyx_SetModulePollingEnabled(handle_, true);
    try {
        pollThread_ = std::thread(&ModuleDataDispatcher::PollLoop, this, generation);
    } catch (const std::system_error&) {
        polling_.store(false);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the module polling thread");
    }
}

void ModuleDataDispatcher::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(threadLock_);
        if (pollThread_.joinable() && pollThread_.get_id() == std::this_thread::get_id()) {
            // A listener cannot wait for the thread it runs on.
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "Stop called on the module polling thread");
        }
        polling_.store(false);
        thread = std::move(pollThread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

void ModuleDataDispatcher::SetPollIntervalMs(int ms) {
    pollIntervalMs_.store(ms <= 0 ? 1 : ms);
}

bool ModuleDataDispatcher::ShouldRun(uint64_t generation) const {
    return polling_.load() && generation_ == generation;
}

void ModuleDataDispatcher::PollLoop(uint64_t generation) {
    for (;;) {
        {
            std::lock_guard lock(threadLock_);
            if (!ShouldRun(generation)) return;
        }
        halyx_PollModules(handle_);
        const auto deadline = DeadlineAfter(pollIntervalMs_.load());
        std::unique_lock lock(threadLock_);
        // Sleeps until the deadline; Stop (or a newer Start) wakes it early.
        wake_.wait_until(lock, deadline, [&] { return !ShouldRun(generation); });
    }
}

uint64_t ModuleDataDispatcher::RegisterListener(std::string_view module, Listener listener) {
    if (module.empty() || !listener || handle_ == nullptr) return 0;
    uint64_t id = 0;
    {
        std::lock_guard lock(lock_);
        id = nextListenerId_++;
        auto& table = listeners_[std::string(module)];
        table.emplace(id, std::move(listener));
        if (table.size() == 1) {
            halyx_RegisterModule(handle_, std::string(module).c_str(), &ModuleDataDispatcher::HandleModuleCallback,
                                 this);
        }
    }
    // Outside lock_: Start and Stop order themselves on threadLock_, and the
    // polling thread may need lock_ while Stop waits for it.
    Start();
    return id;
}

void ModuleDataDispatcher::UnregisterListener(std::string_view module, uint64_t id) {
    if (module.empty() || id == 0) return;
    std::lock_guard lock(lock_);
    const auto it = listeners_.find(std::string(module));
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (!it->second.empty()) return;
    if (handle_ != nullptr) halyx_UnregisterModule(handle_, it->first.c_str());
    listeners_.erase(it);
}

std::vector<ModuleDataEntry> ModuleDataDispatcher::FetchEntries(std::string_view module) {
    std::vector<ModuleDataEntry> entries;
    if (module.empty()) return entries;
    std::lock_guard lock(lock_);
    pendingEntries_->TakeAll(std::string(module), entries);
    return entries;
}

void ModuleDataDispatcher::DispatchFromCallback(const char* module, const uint8_t* data, size_t length) {
    std::vector<Listener> snapshot;
    std::size_t dropped = 0;
    bool burstStarted = false;
    {
        std::lock_guard lock(lock_);
        const auto it = listeners_.find(module);
        if (it != listeners_.end()) {
            snapshot.reserve(it->second.size());
            for (const auto& entry : it->second) snapshot.push_back(entry.second);
        }
        ModuleDataEntry entry;
        entry.data.assign(data, data + length);
        entry.size = length;
        const auto pushed = pendingEntries_->Push(module, std::move(entry), length);
        dropped = pushed.dropped;
        burstStarted = pushed.burstStarted;
    }
    if (dropped > 0) {
        halyx::internal::NoteModuleRecordsDropped(handle_, dropped);
        if (burstStarted) {
            internal::GetLogger().LogWarning(kTag,
                                             "module %s: records are not being taken: dropping the oldest "
                                             "(caps: %zu per module, %zu bytes in all)",
                                             module, kPendingRecordsPerModule, kPendingBytes);
        }
    }
    if (snapshot.empty()) return;  // kept pending for a later listener or FetchEntries
    const std::vector<ModuleDataEntry> batch = FetchEntries(module);
    if (batch.empty()) return;
    for (const Listener& listener : snapshot) {
        // One failing listener must not cost the others this batch.
        try {
            listener(batch);
        } catch (const std::exception& e) {
            internal::GetLogger().LogWarning(kTag, "module %s: listener failed: %s", module, e.what());
        } catch (...) {
            internal::GetLogger().LogWarning(kTag, "module %s: listener failed", module);
        }
    }
}

void ModuleDataDispatcher::HandleModuleCallback(const char* module, const uint8_t* data, size_t length,
                                                void* user) {
    if (user == nullptr || module == nullptr || data == nullptr || length == 0) return;
    // Runs inside a C callback: nothing may escape.
    try {
        static_cast<ModuleDataDispatcher*>(user)->DispatchFromCallback(module, data, length);
    } catch (const std::exception& e) {
        internal::GetLogger().LogWarning(kTag, "module %s: dispatch failed: %s", module, e.what());
    } catch (...) {
        internal::GetLogger().LogWarning(kTag, "module %s: dispatch failed", module);
    }
}

}  // namespace halyx::modules
