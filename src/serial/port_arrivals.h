#pragma once

// Process-wide notice that a port has just appeared, from every running port
// watcher to whoever waits for a device to come back: a session that lost
// its device then tries to reconnect at once instead of at its next retry.

#include <cstdint>
#include <functional>

namespace halyx::internal {

// Listens to port arrivals while it exists. The listener runs on the
// announcing watcher's thread with the arrivals lock held: it must be brief
// and must not create or destroy a subscription.
class PortArrivalSubscription {
public:
    explicit PortArrivalSubscription(std::function<void()> listener);
    // Once this returns, the listener is not running and is not called again.
    ~PortArrivalSubscription();

    PortArrivalSubscription(const PortArrivalSubscription&) = delete;
    PortArrivalSubscription& operator=(const PortArrivalSubscription&) = delete;

private:
    uint64_t id_;
};

// Calls every subscribed listener.
void AnnouncePortArrival();

}  // namespace halyx::internal
