#include "sync_skew.h"

#include <algorithm>

namespace halyx::bridge {

void SyncSkew::Expect(uint64_t id) {
    std::lock_guard lock(mutex_);
    if (!open_.contains(id) && open_.size() == kMaxOpen) {
        open_.erase(open_.begin());
        ++abandoned_;
    }
    ++open_[id].outstanding;
}

void SyncSkew::Released(uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    it->second.released = true;
    if (it->second.outstanding == 0) Finish(it, Clock::now());
}

void SyncSkew::Written(uint64_t id, std::size_t device, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    Open& open = it->second;
    Clock::time_point& done = open.deviceDone[device];
    done = std::max(done, at);
    if (--open.outstanding == 0 && open.released) Finish(it, at);
}

void SyncSkew::Abandon(uint64_t id) {
    std::lock_guard lock(mutex_);
    if (open_.erase(id) > 0) ++abandoned_;
}

void SyncSkew::Finish(std::map<uint64_t, Open>::iterator it, Clock::time_point at) {
    const auto& done = it->second.deviceDone;
    if (done.size() >= 2) {
        const auto [first, last] = std::minmax_element(done.begin(), done.end(),
                                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        skews_.Add(at, last->second - first->second);
        ++measured_;
    }
    open_.erase(it);
}

SyncSkew::Summary SyncSkew::Summarise(Clock::time_point now) {
    Summary out;
    {
        std::lock_guard lock(mutex_);
        out.measured = measured_;
        out.abandoned = abandoned_;
    }
    out.skew = skews_.Summarise(now);
    return out;
}

}  // namespace halyx::bridge
