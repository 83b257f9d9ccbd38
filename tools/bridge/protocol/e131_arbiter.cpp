#include "protocol/e131_arbiter.h"

#include <algorithm>

namespace halyx::bridge {

namespace {

// Late packets are recognised within this window behind the last sequence
// number; further back is taken as a new run.
constexpr int kSequenceWindow = 20;

}  // namespace

bool IsOutOfSequence(uint8_t last, uint8_t next) {
    const auto diff = static_cast<int8_t>(static_cast<uint8_t>(next - last));
    return diff <= 0 && diff > -kSequenceWindow;
}

void UniverseArbiter::Forget(std::map<SourceKey, Source>::iterator it) {
    if (current_ && *current_ == it->first) current_.reset();
    sources_.erase(it);
}

UniverseArbiter::Verdict UniverseArbiter::Offer(const E131Data& packet, std::string_view address,
                                                std::chrono::steady_clock::time_point now) {
    const SourceKey key{packet.cid};
    auto it = sources_.find(key);
    // A source back after a time-out starts afresh, whatever its numbers.
    if (it != sources_.end() && !Live(it->second, now)) {
        Forget(it);
        it = sources_.end();
    }
    if (it != sources_.end() && IsOutOfSequence(it->second.sequence, packet.sequence)) {
        return Verdict::kDropSequence;
    }
    if (packet.streamTerminated) {
        if (it != sources_.end()) Forget(it);
        return Verdict::kSourceTerminated;
    }
    if (it == sources_.end()) {
        if (sources_.size() >= kMaxSources) {
            std::erase_if(sources_, [&](const auto& entry) { return !Live(entry.second, now); });
            if (current_ && !sources_.contains(*current_)) current_.reset();
            if (sources_.size() >= kMaxSources) return Verdict::kDropSourceLimit;
        }
        it = sources_.emplace(key, Source{}).first;
    }
    Source& s = it->second;
    s.address.assign(address);
    s.sourceName = packet.sourceName;
    s.priority = packet.priority;
    s.sequence = packet.sequence;
    s.lastSeen = now;

    uint8_t top = 0;
    for (const auto& [k, other] : sources_) {
        if (Live(other, now)) top = std::max(top, other.priority);
    }
    if (packet.priority < top) return Verdict::kDropLowerPriority;
    current_ = key;
    return Verdict::kAccept;
}

bool UniverseArbiter::Expire(std::chrono::steady_clock::time_point now) {
    if (sources_.empty()) return false;
    for (auto it = sources_.begin(); it != sources_.end();) {
        auto next = std::next(it);
        if (!Live(it->second, now)) Forget(it);
        it = next;
    }
    return sources_.empty();
}

std::optional<UniverseArbiter::Current> UniverseArbiter::CurrentSource() const {
    if (!current_) return std::nullopt;
    const auto it = sources_.find(*current_);
    if (it == sources_.end()) return std::nullopt;
    return Current{it->second.address, it->second.sourceName, it->second.priority};
}

bool UniverseArbiter::HasSource() const { return !sources_.empty(); }

bool SyncSequenceFilter::Accept(const E131Sync& packet, std::chrono::steady_clock::time_point now) {
    const Key key{packet.cid, packet.syncUniverse};
    auto it = last_.find(key);
    if (it != last_.end() && now - it->second.lastSeen <= UniverseArbiter::kDataLossTimeout &&
        IsOutOfSequence(it->second.sequence, packet.sequence)) {
        return false;
    }
    if (it == last_.end()) {
        if (last_.size() >= kMaxEntries) Expire(now);
        // Still full: accept without remembering, which at worst lets a late
        // synchronisation packet through.
        if (last_.size() >= kMaxEntries) return true;
        it = last_.emplace(key, Entry{}).first;
    }
    it->second = Entry{packet.sequence, now};
    return true;
}

void SyncSequenceFilter::Expire(std::chrono::steady_clock::time_point now) {
    std::erase_if(last_, [&](const auto& entry) {
        return now - entry.second.lastSeen > UniverseArbiter::kDataLossTimeout;
    });
}

}  // namespace halyx::bridge
