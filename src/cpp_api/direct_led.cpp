// halyx::device::DirectLED: a C direct LED object (device mode) or an own
// frame sender with a send function (function mode).

#include <algorithm>
#include <utility>

#include "core/direct_frame_sender.h"
#include "halyx/direct_led.hpp"

namespace halyx::device {

using internal::DirectFrameSender;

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
        sender_ = std::make_unique<DirectFrameSender>(zoneId_, ledCount, fullRefreshInterval);
    }
}

DirectLED::~DirectLED() {
    Release();
}

DirectLED::DirectLED(DirectLED&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)),
      ledCount_(std::exchange(other.ledCount_, 0)),
      zoneId_(std::move(other.zoneId_)),
      sender_(std::move(other.sender_)),
      send_(std::move(other.send_)) {
    other.zoneId_.clear();
    other.send_ = nullptr;
}

DirectLED& DirectLED::operator=(DirectLED&& other) noexcept {
    if (this != &other) {
        Release();
        object_ = std::exchange(other.object_, nullptr);
        ledCount_ = std::exchange(other.ledCount_, 0);
        zoneId_ = std::move(other.zoneId_);
        sender_ = std::move(other.sender_);
        send_ = std::move(other.send_);
        other.zoneId_.clear();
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
    if (colors == nullptr || count == 0 || !sender_ || !send_) {
        return false;
    }
    sender_->FillColors(colors, count);
    return SendFrame(full);
}

bool DirectLED::SendRaw(const uint8_t* data, uint64_t length, bool full) {
    if (object_ != nullptr) {
        return (full ? halyx_DirectLEDForceFullUpdateRaw(object_, data, length)
                     : halyx_DirectLEDUpdateRaw(object_, data, length)) == HALYX_OK;
    }
    if (data == nullptr || !sender_ || !send_ || length != sender_->FrameLength()) {
        return false;
    }
    sender_->FillRaw(data, length);
    return SendFrame(full);
}

bool DirectLED::SendFrame(bool full) {
    return sender_->Send(full, [this](uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta) {
        return send_(zoneId, data, length, delta) == HALYX_OK;
    });
}

void DirectLED::Reset() {
    if (object_ != nullptr) {
        halyx_DirectLEDReset(object_);
    } else if (sender_) {
        sender_->Encoder().Reset();
    }
}

void DirectLED::SetFullRefreshInterval(int interval) {
    if (object_ != nullptr) {
        halyx_DirectLEDSetRefreshInterval(object_, interval);
    } else if (sender_) {
        sender_->Encoder().SetFullRefreshInterval(interval);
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
    return sender_ != nullptr;
}

}  // namespace halyx::device
