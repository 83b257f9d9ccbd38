#include "core/direct_buffer_encoder.h"

#include <algorithm>
#include <utility>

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
      fullRefreshInterval_(fullRefreshInterval) {}

std::vector<uint8_t> DirectBufferEncoder::EncodeUpdate(const uint8_t* data, uint64_t length) {
    // A refused frame leaves the counter alone, so the periodic full frame
    // keeps its place in the stream.
    if (data == nullptr || length != frameLength_) {
        return {};
    }
    if (!previousFrame_.empty() &&
        (fullRefreshInterval_ <= 0 || framesSinceFull_ < fullRefreshInterval_)) {
        ++framesSinceFull_;
        return Encode(data, true);
    }
    framesSinceFull_ = 0;
    return Encode(data, false);
}

std::vector<uint8_t> DirectBufferEncoder::EncodeFull(const uint8_t* data, uint64_t length) {
    if (data == nullptr || length != frameLength_) {
        return {};
    }
    framesSinceFull_ = 0;
    return Encode(data, false);
}

void DirectBufferEncoder::Reset() {
    previousFrame_.clear();
    framesSinceFull_ = 0;
}

std::vector<uint8_t> DirectBufferEncoder::Encode(const uint8_t* data, bool delta) {
    std::vector<uint8_t> frame(paddedLength_, 0);
    std::copy(data, data + frameLength_, frame.begin());

    const bool asDelta = delta && !previousFrame_.empty();
    // The length field is 16 bits wide; only that many data bytes follow.
    const auto dataLength = static_cast<uint16_t>(paddedLength_ & 0xFFFF);

    std::vector<uint8_t> command(kCommandHeaderSize + dataLength);
    command[0] = kLedCommandHeaderType;
    command[1] = kDirectBufferCommand;
    command[kZoneIdOffset] = static_cast<uint8_t>(zoneId_ & 0xFF);
    command[kZoneIdOffset + 1] = static_cast<uint8_t>(zoneId_ >> 8);
    command[kLengthOffset] = static_cast<uint8_t>(dataLength & 0xFF);
    command[kLengthOffset + 1] = static_cast<uint8_t>(dataLength >> 8);
    command[kFlagsOffset] = asDelta ? kDeltaFlag : 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        command[kCommandHeaderSize + i] =
            asDelta ? static_cast<uint8_t>(frame[i] ^ previousFrame_[i]) : frame[i];
    }

    previousFrame_ = std::move(frame);
    return command;
}

}  // namespace halyx::internal
