// halyx::device::DirectLED: a C direct LED object (device mode) or an own
// encoder with a send function (function mode).

#include <algorithm>
#include <utility>

#include "core/direct_buffer_encoder.h"
#include "halyx/direct_led.hpp"

namespace halyx::device {

using internal::DirectBufferEncoder;

DirectLED::DirectLED(ts_base_t* handle, std::string_view zone, uint64_t ledCount,
                     int fullRefreshInterval)
    : ledCount_(ledCount), zoneId_(zone) {
    halyx_direct_led* object = nullptr;
    if (halyx_DirectLEDCreate(handle, zoneId_.c_str(), ledCount, fullRefreshInterval, &object) ==
        HALYX_OK) {
        object_ = object;
    }
}

DirectLED::DirectLED(SendFunction send, std::string_view zone, uint64_t ledCount,
                     int fullRefreshInterval)
    : ledCount_(ledCount), zoneId_(zone), send_(std::move(send)) {
    if (send_ && ledCount > 0 && ledCount <= internal::kMaxDirectLeds) {
        const uint64_t frameLength = kBytesPerLed * ledCount;
        encoder_ = std::make_unique<DirectBufferEncoder>(zoneId_, frameLength, fullRefreshInterval);
        frame_.assign(frameLength, 0);
    }
}

DirectLED::~DirectLED() {
    Release();
}

DirectLED::DirectLED(DirectLED&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)),
      ledCount_(std::exchange(other.ledCount_, 0)),
      zoneId_(std::move(other.zoneId_)),
      encoder_(std::move(other.encoder_)),
      frame_(std::move(other.frame_)),
      send_(std::move(other.send_)) {
    other.zoneId_.clear();
    other.frame_.clear();
    other.send_ = nullptr;
}

DirectLED& DirectLED::operator=(DirectLED&& other) noexcept {
    if (this != &other) {
        Release();
        object_ = std::exchange(other.object_, nullptr);
        ledCount_ = std::exchange(other.ledCount_, 0);
        zoneId_ = std::move(other.zoneId_);
        encoder_ = std::move(other.encoder_);
        frame_ = std::move(other.frame_);
        send_ = std::move(other.send_);
        other.zoneId_.clear();
        other.frame_.clear();
        other.send_ = nullptr;
    }
    return *this;
}

void DirectLED::Release() noexcept {
    halyx_DirectLEDDestroy(object_);
    object_ = nullptr;
}

bool DirectLED::Update(const std::vector<halyx_color>& colors) {
    return Update(colors.data(), colors.size());
}

bool DirectLED::Update(const halyx_color* colors, uint64_t count) {
    return SendColors(colors, count, false);
}

bool DirectLED::UpdateRaw(const uint8_t* data, uint64_t length) {
    return SendRaw(data, length, false);
}

bool DirectLED::ForceFullUpdate(const std::vector<halyx_color>& colors) {
    return ForceFullUpdate(colors.data(), colors.size());
}

bool DirectLED::ForceFullUpdate(const halyx_color* colors, uint64_t count) {
    return SendColors(colors, count, true);
}

bool DirectLED::ForceFullUpdateRaw(const uint8_t* data, uint64_t length) {
    return SendRaw(data, length, true);
}

bool DirectLED::SendColors(const halyx_color* colors, uint64_t count, bool full) {
    if (object_ != nullptr) {
        return (full ? halyx_DirectLEDForceFullUpdate(object_, colors, count)
                     : halyx_DirectLEDUpdate(object_, colors, count)) == HALYX_OK;
    }
    if (colors == nullptr || count == 0 || !encoder_ || frame_.empty()) {
        return false;
    }
    const uint64_t used = std::min(count, ledCount_);
    for (uint64_t i = 0; i < used; ++i) {
        frame_[kBytesPerLed * i] = colors[i].r;
        frame_[kBytesPerLed * i + 1] = colors[i].g;
        frame_[kBytesPerLed * i + 2] = colors[i].b;
    }
    std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(kBytesPerLed * used), frame_.end(), 0);
    return SendRaw(frame_.data(), frame_.size(), full);
}

bool DirectLED::SendRaw(const uint8_t* data, uint64_t length, bool full) {
    if (object_ != nullptr) {
        return (full ? halyx_DirectLEDForceFullUpdateRaw(object_, data, length)
                     : halyx_DirectLEDUpdateRaw(object_, data, length)) == HALYX_OK;
    }
    if (data == nullptr || length == 0 || !encoder_ || !send_) {
        return false;
    }
    const std::vector<uint8_t> command =
        full ? encoder_->EncodeFull(data, length) : encoder_->EncodeUpdate(data, length);
    if (command.size() < DirectBufferEncoder::kCommandHeaderSize) {
        return false;
    }
    const uint16_t zoneId = static_cast<uint16_t>(
        command[DirectBufferEncoder::kZoneIdOffset] |
        (command[DirectBufferEncoder::kZoneIdOffset + 1] << 8));
    const bool delta = (command[DirectBufferEncoder::kFlagsOffset] & DirectBufferEncoder::kDeltaFlag) != 0;
    const bool sent = send_(zoneId, command.data() + DirectBufferEncoder::kCommandHeaderSize,
                            command.size() - DirectBufferEncoder::kCommandHeaderSize, delta) == HALYX_OK;
    // A frame the device may not hold cannot be the base of the next delta.
    if (!sent) encoder_->Reset();
    return sent;
}

void DirectLED::Reset() {
    if (object_ != nullptr) {
        halyx_DirectLEDReset(object_);
    } else if (encoder_) {
        encoder_->Reset();
    }
}

void DirectLED::SetFullRefreshInterval(int interval) {
    if (object_ != nullptr) {
        halyx_DirectLEDSetRefreshInterval(object_, interval);
    } else if (encoder_) {
        encoder_->SetFullRefreshInterval(interval);
    }
}

uint64_t DirectLED::GetExpectedBufferLength() const {
    return kBytesPerLed * GetLength();
}

uint64_t DirectLED::GetLength() const {
    return object_ != nullptr ? halyx_DirectLEDGetLength(object_) : ledCount_;
}

std::string DirectLED::GetZoneId() const {
    if (object_ != nullptr) {
        const char* zone = halyx_DirectLEDGetZoneId(object_);
        return zone != nullptr ? std::string(zone) : std::string();
    }
    return zoneId_;
}

bool DirectLED::IsInitialized() const {
    if (object_ != nullptr) {
        return halyx_DirectLEDIsInitialized(object_);
    }
    return encoder_ != nullptr;
}

}  // namespace halyx::device
