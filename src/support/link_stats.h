#pragma once

#include <atomic>
#include <cstdint>

namespace halyx::internal {

// Plain copy of the link counters at one moment.
struct LinkStatsSnapshot {
    uint64_t transmissionsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t sendsFailed = 0;
    uint64_t packetsReceived = 0;
    uint64_t transmissionsReceived = 0;
    uint64_t dropsBadFrame = 0;
    uint64_t dropsBadLength = 0;
    uint64_t dropsMissingPacket = 0;
    uint64_t dropsDecompression = 0;
    uint64_t dropsNoBuffer = 0;
    uint64_t moduleRecordsDropped = 0;
    uint64_t reconnects = 0;  // counted by the device session, not here
};

// Counters of one link. Each is bumped with a relaxed atomic add on the
// thread that sees the event (senders, or the thread delivering received
// bytes) and read without a lock: a snapshot is a set of independent
// readings, not one consistent cut.
class LinkStats {
public:
    using Counter = std::atomic<uint64_t>;

    static void Add(Counter& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }

    LinkStatsSnapshot Snapshot() const {
        LinkStatsSnapshot s;
        s.transmissionsSent = Read(transmissionsSent);
        s.bytesSent = Read(bytesSent);
        s.sendsFailed = Read(sendsFailed);
        s.packetsReceived = Read(packetsReceived);
        s.transmissionsReceived = Read(transmissionsReceived);
        s.dropsBadFrame = Read(dropsBadFrame);
        s.dropsBadLength = Read(dropsBadLength);
        s.dropsMissingPacket = Read(dropsMissingPacket);
        s.dropsDecompression = Read(dropsDecompression);
        s.dropsNoBuffer = Read(dropsNoBuffer);
        s.moduleRecordsDropped = Read(moduleRecordsDropped);
        return s;
    }

    Counter transmissionsSent{0};     // transmissions whose every frame reached the line
    Counter bytesSent{0};             // frame bytes (delimiters included) the line accepted
    Counter sendsFailed{0};           // transmissions not sent whole, whatever the cause
    Counter packetsReceived{0};       // packets that passed the frame checks
    Counter transmissionsReceived{0}; // transmissions reassembled and handed on
    Counter dropsBadFrame{0};         // frames failing decoding or the packet checks
    Counter dropsBadLength{0};        // transmissions with an impossible declared length
    Counter dropsMissingPacket{0};    // transmissions lost to a missing or stray packet
    Counter dropsDecompression{0};    // transmissions whose payload did not decompress
    Counter dropsNoBuffer{0};         // transmissions that found no free pool buffer
    Counter moduleRecordsDropped{0};  // module records discarded by a queue cap

private:
    static uint64_t Read(const Counter& c) { return c.load(std::memory_order_relaxed); }
};

}  // namespace halyx::internal
