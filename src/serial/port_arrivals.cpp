#include "serial/port_arrivals.h"

#include <map>
#include <mutex>
#include <utility>

namespace halyx::internal {
namespace {

struct Listeners {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> byId;
};

// Never destroyed: watchers and sessions may outlive static destruction.
Listeners& TheListeners() {
    static Listeners* listeners = new Listeners;
    return *listeners;
}

}  // namespace

PortArrivalSubscription::PortArrivalSubscription(std::function<void()> listener) {
    Listeners& all = TheListeners();
    std::lock_guard lock(all.mutex);
    id_ = all.nextId++;
    all.byId.emplace(id_, std::move(listener));
}

PortArrivalSubscription::~PortArrivalSubscription() {
    Listeners& all = TheListeners();
    std::lock_guard lock(all.mutex);
    all.byId.erase(id_);
}

void AnnouncePortArrival() {
    Listeners& all = TheListeners();
    std::lock_guard lock(all.mutex);
    for (const auto& [id, listener] : all.byId) listener();
}

}  // namespace halyx::internal
