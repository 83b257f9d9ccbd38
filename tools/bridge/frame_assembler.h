// Turns accepted packets into whole zone frames: gathers a zone's pixels
// from the packets that carry them, decides when a frame is complete, holds
// frames for a synchronisation (DDP push, E1.31 sync universe, ArtSync) and
// notices when a zone's stream stops.
//
// Thread contract: not locked; used by the one thread that receives the
// packets. The sink is called on that thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "frame_types.h"
#include "router.h"

namespace halyx::bridge {

// Where complete frames go.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A complete frame of a zone; `pixels` is valid during the call only.
    // Frames released by one synchronisation share meta.syncId and are
    // followed by SyncReleased.
    virtual void Deliver(std::size_t zone, std::span<const uint8_t> pixels, const FrameMeta& meta) = 0;
    virtual void SyncReleased(uint64_t syncId) = 0;
    // A frame waiting for its synchronisation was replaced by a newer one.
    virtual void Superseded(std::size_t zone) = 0;
    // The zone's stream stopped: no data for its time-out, or its sender
    // ended the stream.
    virtual void DataLost(std::size_t zone) = 0;
};

class FrameAssembler {
public:
    // DDP push and ArtSync switch synchronised output on; it lapses when no
    // such packet came for this long (Art-Net's rule, used for both).
    static constexpr std::chrono::seconds kSyncModeTimeout{4};
    // A frame waits at most this long for its synchronisation, then goes
    // out on its own.
    static constexpr std::chrono::seconds kSyncWaitLimit{4};

    // `lossTimeouts` holds the data-loss time-out of each zone of `router`.
    FrameAssembler(const Router& router, std::vector<std::chrono::milliseconds> lossTimeouts, FrameSink& sink);

    // `data` written at byte `offset` of the DDP pixel space. Before the first
    // push (and once pushes have stopped for kSyncModeTimeout) the zones
    // written are complete at once; otherwise they wait for a push, which
    // releases every zone written since the previous one together.
    void Ddp(uint32_t offset, std::span<const uint8_t> data, bool push, const Source& source, Clock::time_point now);

    // DMX slots (after the start code) of an E1.31 universe or Art-Net
    // port-address. A zone is complete when its last universe arrives, or
    // when one of its universes arrives a second time first (the frame so far
    // is complete, the new data starts the next one). `syncUniverse` (E1.31,
    // 0: none) holds complete frames until that universe's sync packet; with
    // Art-Net, complete frames wait for ArtSync while ArtSync is in use.
    void Dmx(Protocol protocol, uint16_t universe, std::span<const uint8_t> channels, uint16_t syncUniverse,
             const Source& source, Clock::time_point now);

    // An E1.31 sync packet for `syncUniverse`, or ArtSync (Protocol::kArtNet,
    // universe 0): releases every frame waiting for it, together.
    void Sync(Protocol protocol, uint16_t syncUniverse, Clock::time_point now);

    // The source of an E1.31 universe ended its stream and none is left:
    // its zones lose their data at once.
    void StreamEnded(uint16_t universe);

    // Data-loss time-outs and frames that waited too long for their sync.
    void Tick(Clock::time_point now);

private:
    struct SyncKey {
        Protocol protocol = Protocol::kDdp;
        uint16_t universe = 0;
        friend bool operator==(const SyncKey&, const SyncKey&) = default;
    };
    struct Staged {
        bool present = false;
        SyncKey key;
        Clock::time_point since;  // first staged since its last release
        std::vector<uint8_t> pixels;
        FrameMeta meta;
    };
    struct Zone {
        std::vector<uint8_t> pixels;  // as gathered so far
        std::vector<bool> e131Seen;   // segments received since the last complete frame
        std::vector<bool> artnetSeen;
        bool ddpWritten = false;  // since the last push
        bool streaming = false;   // data came and has not been lost since
        Clock::time_point lastData;
        std::chrono::milliseconds lossTimeout{0};
        Staged staged;
    };

    void Touch(Zone& zone, Clock::time_point now);
    // The zone's gathered frame is complete: out at once, or staged for `key`.
    void Complete(std::size_t zone, const Source& source, Clock::time_point now, const SyncKey* key);
    void Release(const SyncKey& key, Clock::time_point now);
    void Lose(std::size_t zone);
    bool SyncModeOn(Clock::time_point last, Clock::time_point now) const {
        return last != Clock::time_point{} && now - last <= kSyncModeTimeout;
    }

    const Router& router_;
    FrameSink& sink_;
    std::vector<Zone> zones_;
    std::vector<DdpTarget> ddpTargets_;   // scratch
    std::vector<std::size_t> ddpWritten_;  // zones written since the last push
    Clock::time_point lastPush_{};
    Clock::time_point lastArtSync_{};
    uint64_t nextSyncId_ = 1;
};

}  // namespace halyx::bridge
