#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace halyx::internal {

// Limits of a CappedQueues.
struct QueueCaps {
    std::size_t recordsPerKey;  // records one key may hold
    std::size_t bytesOverall;   // charged bytes all keys together may hold
};

// Module data records nobody has read yet, one first-in first-out queue per
// key, held within two caps: records per key and bytes overall. Each record
// is charged its data size plus kRecordOverheadBytes for its bookkeeping, so
// a stream of empty records for ever new keys is bounded too. A record that
// does not fit makes room by dropping the oldest records: first of its own
// key when that key is full, then the oldest of all keys. (A single record
// larger than the overall cap is still kept, alone.)
//
// Not thread-safe: the owner holds its lock around every call.
template <class Key, class Record>
class CappedQueues {
public:
    static constexpr std::size_t kRecordOverheadBytes = 64;

    // What one Push did.
    struct PushResult {
        std::size_t dropped = 0;    // older records discarded to make room
        bool burstStarted = false;  // the first drop since records were last taken
    };

    explicit CappedQueues(QueueCaps caps) : caps_(caps) {}

    // Appends `record` (with `dataBytes` of data) to the key's queue.
    PushResult Push(const Key& key, Record record, std::size_t dataBytes) {
        PushResult result;
        const std::size_t charge = dataBytes + kRecordOverheadBytes;
        // Erasing other keys' queues leaves this reference valid; this key's
        // queue is never erased here.
        std::deque<Entry>& own = queues_[key];
        while (!own.empty() && own.size() >= caps_.recordsPerKey) {
            DropFront(key, own, false);
            ++result.dropped;
        }
        while (!order_.empty() && bytes_ + charge > caps_.bytesOverall) {
            const Key oldest = order_.begin()->second;
            DropFront(oldest, queues_[oldest], !(oldest == key));
            ++result.dropped;
        }
        const uint64_t sequence = nextSequence_++;
        own.push_back(Entry{sequence, charge, std::move(record)});
        order_.emplace(sequence, key);
        bytes_ += charge;
        // A burst lasts until a reader takes records again: a device that
        // keeps sending while nobody reads gets one warning, not one per
        // record.
        result.burstStarted = result.dropped > 0 && !dropping_;
        dropping_ = dropping_ || result.dropped > 0;
        return result;
    }

    // Moves every record of the key (oldest first) into `out`, replacing its
    // content; false when the key holds none.
    bool TakeAll(const Key& key, std::vector<Record>& out) {
        auto it = queues_.find(key);
        if (it == queues_.end() || it->second.empty()) return false;
        std::vector<Record> taken;
        taken.reserve(it->second.size());
        for (Entry& e : it->second) {
            order_.erase(e.sequence);
            bytes_ -= e.charge;
            taken.push_back(std::move(e.record));
        }
        queues_.erase(it);
        out = std::move(taken);
        dropping_ = false;
        return true;
    }

    // Moves the key's oldest record into `out`; false when it holds none.
    bool PopFront(const Key& key, Record& out) {
        auto it = queues_.find(key);
        if (it == queues_.end() || it->second.empty()) return false;
        Entry& e = it->second.front();
        out = std::move(e.record);
        order_.erase(e.sequence);
        bytes_ -= e.charge;
        it->second.pop_front();
        if (it->second.empty()) queues_.erase(it);
        dropping_ = false;
        return true;
    }

    // Forgets every record.
    void Clear() {
        queues_.clear();
        order_.clear();
        bytes_ = 0;
        dropping_ = false;
    }

    std::size_t Bytes() const { return bytes_; }
    std::size_t Records() const { return order_.size(); }
    std::size_t Records(const Key& key) const {
        auto it = queues_.find(key);
        return it == queues_.end() ? 0 : it->second.size();
    }

private:
    struct Entry {
        uint64_t sequence;
        std::size_t charge;
        Record record;
    };

    void DropFront(const Key& key, std::deque<Entry>& queue, bool eraseEmpty) {
        order_.erase(queue.front().sequence);
        bytes_ -= queue.front().charge;
        queue.pop_front();
        if (eraseEmpty && queue.empty()) queues_.erase(key);
    }

    QueueCaps caps_;
    std::map<Key, std::deque<Entry>> queues_;
    std::map<uint64_t, Key> order_;  // arrival number -> key, of every queued record
    std::size_t bytes_ = 0;
    uint64_t nextSequence_ = 0;
    bool dropping_ = false;
};

}  // namespace halyx::internal
