#include <exception>
#include <utility>

#include "halyx/discovery.hpp"
#include "support/logger.h"

namespace halyx {
namespace {
constexpr const char* kTag = "PortWatcher";
}  // namespace

struct PortWatcher::State : std::enable_shared_from_this<PortWatcher::State> {
    Callback callback;
};

PortWatcher::PortWatcher(Callback callback) : state_(std::make_shared<State>()) {
    state_->callback = std::move(callback);
    if (!state_->callback) {
        result_ = HALYX_ERR_INVALID_ARGUMENT;
        return;
    }
    result_ = halyx_WatchPorts(&PortWatcher::Deliver, state_.get(), &watch_);
}

PortWatcher::~PortWatcher() { Stop(); }

void PortWatcher::Stop() {
    if (watch_ == nullptr) return;
    halyx_StopWatchingPorts(watch_);
    watch_ = nullptr;
}

void PortWatcher::Deliver(const halyx_port_event* event, void* user) {
    // Kept alive for this call: the watcher may be destroyed inside it.
    const std::shared_ptr<State> state = static_cast<State*>(user)->shared_from_this();
    try {
        state->callback(static_cast<PortChange>(event->change), ToPortInfo(event->port));
    } catch (const std::exception& e) {
        internal::GetLogger().LogWarning(kTag, "port change callback threw: %s", e.what());
    } catch (...) {
        internal::GetLogger().LogWarning(kTag, "port change callback threw");
    }
}

}  // namespace halyx
