#include "e131_input.h"

namespace halyx::bridge {

E131Input::E131Input(InputContext context, std::function<bool(uint16_t)> joinSync)
    : context_(std::move(context)), joinSync_(std::move(joinSync)) {
    for (uint16_t universe : context_.router.Universes(Protocol::kE131)) arbiters_[universe];
}

void E131Input::Handle(std::span<const uint8_t> datagram, const sockaddr_in& from, Clock::time_point now) {
    const auto parsed = ParseE131(datagram);
    if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
        context_.stats.Refuse(*refusal);
    } else if (const E131Data* data = std::get_if<E131Data>(&parsed)) {
        Data(*data, from, now);
    } else if (const E131Sync* sync = std::get_if<E131Sync>(&parsed)) {
        if (!syncFilter_.Accept(*sync, now)) {
            context_.stats.Refuse(Refusal::kOutOfSequence);
            return;
        }
        Bump(context_.stats.accepted);
        context_.assembler.Sync(Protocol::kE131, sync->syncUniverse, now);
    } else {
        Bump(context_.stats.accepted);  // discovery: nothing to do
    }
}

void E131Input::Data(const E131Data& packet, const sockaddr_in& from, Clock::time_point now) {
    if (packet.preview) {
        context_.stats.Refuse(Refusal::kPreview);
        return;
    }
    const auto arbiter = arbiters_.find(packet.universe);
    if (arbiter == arbiters_.end()) {
        context_.stats.Refuse(Refusal::kUnsupported);  // a universe no zone uses
        return;
    }
    const Source source = SourceOf(Protocol::kE131, from, packet.priority);
    switch (arbiter->second.Offer(packet, FormatAddress(source.ip, source.port), now)) {
        case UniverseArbiter::Verdict::kAccept:
            Bump(context_.stats.accepted);
            if (packet.syncUniverse != 0 && !syncUniverses_.contains(packet.syncUniverse) &&
                syncUniverses_.size() < kMaxSyncUniverses) {
                syncUniverses_.insert(packet.syncUniverse);
                if (!joinSync_(packet.syncUniverse)) {
                    context_.log.Line("E131 cannot join sync universe " + std::to_string(packet.syncUniverse));
                }
            }
            context_.assembler.Dmx(Protocol::kE131, packet.universe, packet.channels, packet.syncUniverse, source,
                                   now);
            break;
        case UniverseArbiter::Verdict::kDropSequence:
            context_.stats.Refuse(Refusal::kOutOfSequence);
            DropForZones(packet.universe, DropCause::kOutOfSequence);
            break;
        case UniverseArbiter::Verdict::kDropLowerPriority:
            context_.stats.Refuse(Refusal::kLowerPriority);
            DropForZones(packet.universe, DropCause::kLowerPriority);
            break;
        case UniverseArbiter::Verdict::kDropSourceLimit:
            context_.stats.Refuse(Refusal::kUnsupported);
            break;
        case UniverseArbiter::Verdict::kSourceTerminated:
            Bump(context_.stats.accepted);
            context_.log.Detail("E131 stream ended universe=" + std::to_string(packet.universe) + " source=" +
                                FormatAddress(source.ip, source.port));
            if (!arbiter->second.HasSource()) context_.assembler.StreamEnded(packet.universe);
            break;
    }
}

void E131Input::DropForZones(uint16_t universe, DropCause cause) {
    for (const DmxTarget& target : context_.router.Dmx(Protocol::kE131, universe)) {
        context_.zoneStats[target.zone]->Drop(cause);
    }
}

void E131Input::Tick(Clock::time_point now) {
    for (auto& [universe, arbiter] : arbiters_) {
        if (arbiter.Expire(now)) context_.log.Detail("E131 no source left universe=" + std::to_string(universe));
    }
    syncFilter_.Expire(now);
}

}  // namespace halyx::bridge
