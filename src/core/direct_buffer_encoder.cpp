#include "core/direct_buffer_encoder.h"

#include <algorithm>
#include <cstring>

#include "halyx/name_id.hpp"

namespace halyx::internal {

namespace {

constexpr uint8_t kLedCommandHeaderType = 1;
constexpr uint8_t kDirectBufferCommand = 10;

uint64_t PadToWord(uint64_t length) {
    return (length + 3) / 4 * 4;
}

}  // namespace

DirectBufferEncoder::DirectBufferEncoder(std::string_view zone, uint64_t frameLength,
                                         int32_t fullRefreshInterval)
    : zoneId_(NameId(zone)),
      frameLength_(frameLength),
      paddedLength_(PadToWord(frameLength)),
      previousFrame_(paddedLength_, 0),
      fullRefreshInterval_(fullRefreshInterval) {
    // The length field is 16 bits wide; only that many data bytes follow.
    const auto dataLength = static_cast<uint16_t>(paddedLength_ & 0xFFFF);
    command_.assign(kCommandHeaderSize + dataLength, 0);
    command_[0] = kLedCommandHeaderType;
    command_[1] = kDirectBufferCommand;
    command_[kZoneIdOffset] = static_cast<uint8_t>(zoneId_ & 0xFF);
    command_[kZoneIdOffset + 1] = static_cast<uint8_t>(zoneId_ >> 8);
    command_[kLengthOffset] = static_cast<uint8_t>(dataLength & 0xFF);
    command_[kLengthOffset + 1] = static_cast<uint8_t>(dataLength >> 8);
}

const std::vector<uint8_t>& DirectBufferEncoder::EncodeUpdate(const uint8_t* data, uint64_t length) {
    // A refused frame leaves the counter alone, so the periodic full frame
    // keeps its place in the stream.
    if (data == nullptr || length != frameLength_) {
        return refused_;
    }
    if (havePrevious_ &&
        (fullRefreshInterval_ <= 0 || framesSinceFull_ < fullRefreshInterval_)) {
        ++framesSinceFull_;
        return Encode(data, true);
    }
    framesSinceFull_ = 0;
    return Encode(data, false);
}

const std::vector<uint8_t>& DirectBufferEncoder::EncodeFull(const uint8_t* data, uint64_t length) {
    if (data == nullptr || length != frameLength_) {
        return refused_;
    }
    framesSinceFull_ = 0;
    return Encode(data, false);
}

void DirectBufferEncoder::Reset() {
    havePrevious_ = false;
    framesSinceFull_ = 0;
}

const std::vector<uint8_t>& DirectBufferEncoder::Encode(const uint8_t* data, bool delta) {
    const bool asDelta = delta && havePrevious_;
    command_[kFlagsOffset] = asDelta ? kDeltaFlag : 0;
    uint8_t* out = command_.data() + kCommandHeaderSize;
    const std::size_t dataLength = command_.size() - kCommandHeaderSize;
    const std::size_t used = std::min<std::size_t>(frameLength_, dataLength);
    if (asDelta) {
        // Eight bytes at a time: this loop is most of a frame's cost.
        const uint8_t* previous = previousFrame_.data();
        std::size_t i = 0;
        for (; i + sizeof(uint64_t) <= used; i += sizeof(uint64_t)) {
            uint64_t now = 0;
            uint64_t before = 0;
            std::memcpy(&now, data + i, sizeof now);
            std::memcpy(&before, previous + i, sizeof before);
            now ^= before;
            std::memcpy(out + i, &now, sizeof now);
        }
        for (; i < used; ++i) out[i] = static_cast<uint8_t>(data[i] ^ previous[i]);
    } else {
        std::copy(data, data + used, out);
    }
    // The padding is zero in every frame, so its delta is zero too.
    std::fill(out + used, out + dataLength, uint8_t{0});
    std::copy(data, data + frameLength_, previousFrame_.begin());
    havePrevious_ = true;
    return command_;
}

}  // namespace halyx::internal
