// E1.31 parser and source arbitration. The input is a run of datagrams,
// each as [time step in 10 ms][length, 2 bytes big-endian][bytes]; a cut-off
// last record is taken as it is. Every datagram gives a refusal or a packet
// whose fields are in range and whose channels are a view inside it; data
// packets go to one arbiter per universe and synchronisation packets to the
// sequence filter, with time moving on by each record's step.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "fuzz_common.h"
#include "protocol/e131.h"
#include "protocol/e131_arbiter.h"

using namespace halyx::bridge;

namespace {

void CheckData(const E131Data& p, std::span<const uint8_t> datagram) {
    FUZZ_CHECK(p.universe >= kE131MinUniverse && p.universe <= kE131MaxUniverse);
    FUZZ_CHECK(p.syncUniverse == 0 || (p.syncUniverse >= kE131MinUniverse && p.syncUniverse <= kE131MaxUniverse));
    FUZZ_CHECK(p.priority <= kE131MaxPriority);
    FUZZ_CHECK(p.sourceName.size() <= 64);
    FUZZ_CHECK(p.sourceName.find('\0') == std::string::npos);
    FUZZ_CHECK(p.channels.size() <= kE131MaxSlots);
    FUZZ_CHECK(datagram.size() == kE131DataHeaderSize + p.channels.size());
    FUZZ_CHECK(p.channels.empty() || p.channels.data() == datagram.data() + kE131DataHeaderSize);
    unsigned sum = 0;
    for (uint8_t b : p.channels) sum += b;
    FUZZ_CHECK(sum <= 255u * p.channels.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace std::chrono_literals;
    std::map<uint16_t, UniverseArbiter> arbiters;
    SyncSequenceFilter syncs;
    auto now = std::chrono::steady_clock::time_point{} + 1h;

    std::size_t at = 0;
    while (at < size) {
        const uint8_t step = data[at++];
        std::size_t length = size - at;
        if (size - at >= 2) {
            length = std::min<std::size_t>(static_cast<std::size_t>(data[at] << 8 | data[at + 1]), size - at - 2);
            at += 2;
        }
        const std::span<const uint8_t> datagram(data + at, length);
        at += length;
        now += step * 10ms;

        const auto result = ParseE131(datagram);
        if (const auto* refusal = std::get_if<Refusal>(&result)) {
            FUZZ_CHECK(*refusal < Refusal::kCount);
        } else if (const auto* p = std::get_if<E131Data>(&result)) {
            CheckData(*p, datagram);
            UniverseArbiter& arbiter = arbiters[p->universe];
            const auto verdict = arbiter.Offer(*p, "192.0.2.1:5568", now);
            FUZZ_CHECK(arbiter.SourceCount() <= UniverseArbiter::kMaxSources);
            if (verdict == UniverseArbiter::Verdict::kAccept) {
                const auto current = arbiter.CurrentSource();
                FUZZ_CHECK(current.has_value() && current->priority == p->priority);
                FUZZ_CHECK(current->sourceName == p->sourceName);
            }
            if (verdict == UniverseArbiter::Verdict::kSourceTerminated) FUZZ_CHECK(p->streamTerminated);
        } else if (const auto* s = std::get_if<E131Sync>(&result)) {
            FUZZ_CHECK(s->syncUniverse >= kE131MinUniverse && s->syncUniverse <= kE131MaxUniverse);
            FUZZ_CHECK(datagram.size() == kE131SyncPacketSize);
            syncs.Accept(*s, now);
            FUZZ_CHECK(syncs.Size() <= SyncSequenceFilter::kMaxEntries);
        } else {
            FUZZ_CHECK(datagram.size() >= kE131DiscoveryHeaderSize);
        }

        for (auto& [universe, arbiter] : arbiters) {
            const bool had = arbiter.HasSource();
            const bool lost = arbiter.Expire(now);
            FUZZ_CHECK(!lost || (had && !arbiter.HasSource()));
            FUZZ_CHECK(arbiter.HasSource() || !arbiter.CurrentSource().has_value());
        }
        syncs.Expire(now);
    }
    return 0;
}
