#include "frame_slots.h"

#include <algorithm>

namespace halyx::bridge {
namespace {

FrameSlots::Replaced WhatIsReplaced(const FrameSlots::Entry& slot) {
    const bool frame = slot.kind == FrameSlots::Entry::Kind::kFrame;
    return {frame, frame ? slot.meta.syncId : 0};
}

}  // namespace

FrameSlots::Replaced FrameSlots::Put(std::size_t zone, std::span<const uint8_t> pixels, const FrameMeta& meta) {
    Replaced replaced;
    {
        std::lock_guard lock(mutex_);
        Entry& slot = slots_[zone];
        replaced = WhatIsReplaced(slot);
        slot.kind = Entry::Kind::kFrame;
        slot.pixels.assign(pixels.begin(), pixels.end());
        slot.meta = meta;
        pending_ = true;
    }
    changed_.notify_one();
    return replaced;
}

FrameSlots::Replaced FrameSlots::PutLoss(std::size_t zone) {
    Replaced replaced;
    {
        std::lock_guard lock(mutex_);
        Entry& slot = slots_[zone];
        replaced = WhatIsReplaced(slot);
        slot.kind = Entry::Kind::kDataLoss;
        pending_ = true;
    }
    changed_.notify_one();
    return replaced;
}

bool FrameSlots::Take(std::vector<Entry>& out, std::chrono::milliseconds timeout) {
    out.resize(slots_.size());
    for (Entry& entry : out) entry.kind = Entry::Kind::kNone;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return pending_ || woken_; });
    woken_ = false;
    if (!pending_) return false;
    pending_ = false;
    for (std::size_t z = 0; z < slots_.size(); ++z) {
        if (slots_[z].kind == Entry::Kind::kNone) continue;
        std::swap(out[z], slots_[z]);
        slots_[z].kind = Entry::Kind::kNone;
    }
    return true;
}

void FrameSlots::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_one();
}

}  // namespace halyx::bridge
