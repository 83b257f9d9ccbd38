#pragma once

// One zone's frame and its encoder, shared by the C direct LED object and
// the C++ DirectLED: fills the frame from colours or raw bytes and sends it
// as a direct-buffer command through the caller's send step. The frame, the
// previous frame and the command are buffers of this object, made once, so a
// frame allocates nothing.
//
// Threads: one call at a time (the callers' objects are used by one thread
// at a time).

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/direct_buffer_encoder.h"

namespace halyx::internal {

class DirectFrameSender {
public:
    static constexpr uint64_t kBytesPerLed = 3;

    DirectFrameSender(std::string_view zone, uint64_t ledCount, int32_t fullRefreshInterval)
        : encoder_(zone, kBytesPerLed * ledCount, fullRefreshInterval), frame_(kBytesPerLed * ledCount, 0) {}

    // The frame from `count` colours (anything with r, g, b); LEDs beyond
    // them are off, colours beyond the LEDs are ignored.
    template <class Color>
    void FillColors(const Color* colors, uint64_t count) {
        const uint64_t used = std::min<uint64_t>(count, frame_.size() / kBytesPerLed);
        for (uint64_t i = 0; i < used; ++i) {
            frame_[kBytesPerLed * i] = colors[i].r;
            frame_[kBytesPerLed * i + 1] = colors[i].g;
            frame_[kBytesPerLed * i + 2] = colors[i].b;
        }
        std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(kBytesPerLed * used), frame_.end(), 0);
    }

    // The frame from raw bytes, padded with zeros or cut to the frame length.
    void FillRaw(const uint8_t* data, uint64_t length) {
        const uint64_t used = std::min<uint64_t>(length, frame_.size());
        std::copy(data, data + used, frame_.begin());
        std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(used), frame_.end(), 0);
    }

    // Encodes the frame, in full or by the refresh rule, and calls
    // step(zoneId, data, length, delta) with the command's data; returns what
    // the step returned (true: sent). After a failed step the next frame goes
    // in full, as the device may not hold the one a delta would build on.
    template <class Step>
    bool Send(bool full, Step&& step) {
        const std::vector<uint8_t>& command = full ? encoder_.EncodeFull(frame_.data(), frame_.size())
                                                   : encoder_.EncodeUpdate(frame_.data(), frame_.size());
        if (command.size() < DirectBufferEncoder::kCommandHeaderSize) return false;
        const bool delta = (command[DirectBufferEncoder::kFlagsOffset] & DirectBufferEncoder::kDeltaFlag) != 0;
        const bool sent = step(encoder_.GetZoneId(), command.data() + DirectBufferEncoder::kCommandHeaderSize,
                               command.size() - DirectBufferEncoder::kCommandHeaderSize, delta);
        if (!sent) encoder_.Reset();
        return sent;
    }

    DirectBufferEncoder& Encoder() { return encoder_; }
    uint64_t FrameLength() const { return frame_.size(); }

private:
    DirectBufferEncoder encoder_;
    std::vector<uint8_t> frame_;
};

}  // namespace halyx::internal
