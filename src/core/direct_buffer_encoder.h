#pragma once

// Turns successive frames of one zone into direct-buffer commands: a full
// frame first, periodically and on demand, and otherwise the byte-wise
// exclusive-or of the new frame with the one encoded before. The previous
// frame and the command are buffers of the encoder, made once and reused, so
// encoding allocates nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/transmission.h"

namespace halyx::internal {

class DirectBufferEncoder {
public:
    // Command bytes in front of the data: header (1, 10), zone identifier (2),
    // data length (2), flags (1).
    static constexpr std::size_t kCommandHeaderSize = 7;
    // Offsets inside an encoded command.
    static constexpr std::size_t kZoneIdOffset = 2;
    static constexpr std::size_t kLengthOffset = 4;
    static constexpr std::size_t kFlagsOffset = 6;
    static constexpr uint8_t kDeltaFlag = 0x80;

    // `frameLength` is the expected input size in bytes (3 per LED); frames
    // are padded with zeros to the next multiple of 4. An interval of 0 or
    // less sends only the first frame (and forced ones) in full.
    DirectBufferEncoder(std::string_view zone, uint64_t frameLength, int32_t fullRefreshInterval);

    // Encodes a delta frame, or a full one when no frame was encoded yet or
    // `interval` delta frames followed the last full one. An empty result
    // means `length` was not the frame length; the encoder is then unchanged.
    // The command stays valid until the next call on this encoder.
    const std::vector<uint8_t>& EncodeUpdate(const uint8_t* data, uint64_t length);

    // Encodes a full frame and restarts the periodic count.
    const std::vector<uint8_t>& EncodeFull(const uint8_t* data, uint64_t length);

    // Forgets the previous frame, so the next EncodeUpdate is a full frame.
    void Reset();

    // Takes effect at the next EncodeUpdate.
    void SetFullRefreshInterval(int32_t interval) { fullRefreshInterval_ = interval; }
    int32_t GetFullRefreshInterval() const { return fullRefreshInterval_; }

    uint16_t GetZoneId() const { return zoneId_; }
    uint64_t GetFrameLength() const { return frameLength_; }
    uint64_t GetPaddedLength() const { return paddedLength_; }

private:
    const std::vector<uint8_t>& Encode(const uint8_t* data, bool delta);

    uint16_t zoneId_;
    uint64_t frameLength_;
    uint64_t paddedLength_;
    std::vector<uint8_t> previousFrame_;  // padded; valid when havePrevious_
    bool havePrevious_ = false;
    std::vector<uint8_t> command_;        // header and data of the latest command
    std::vector<uint8_t> refused_;        // stays empty
    int32_t fullRefreshInterval_;
    int32_t framesSinceFull_ = 0;
};

// A direct-buffer command travels as one command transmission: 2 header
// bytes, 5 payload header bytes and the data, within the transmission
// payload limit. Larger buffers could never be delivered, so they are
// refused up front.
inline constexpr uint64_t kMaxDirectBufferDataBytes =
    Transmission::kMaxPayloadSize - DirectBufferEncoder::kCommandHeaderSize;  // 4077
// Largest zone whose padded frame fits one command (1358 LEDs).
inline constexpr uint64_t kMaxDirectLeds = (kMaxDirectBufferDataBytes / 4 * 4) / 3;
static_assert(kMaxDirectBufferDataBytes == 4077 && kMaxDirectLeds == 1358);

}  // namespace halyx::internal
