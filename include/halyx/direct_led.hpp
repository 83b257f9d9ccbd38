// Pixel-by-pixel output to one zone: the application keeps a frame of three
// bytes (red, green, blue) per LED and sends it whenever it changes; frames
// go out as exclusive-or deltas of the previous one, in full first, every
// `fullRefreshInterval` + 1 frames and when forced.
#ifndef HALYX_DIRECT_LED_HPP
#define HALYX_DIRECT_LED_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "halyx/export.h"
#include "halyx/halyx.h"

namespace halyx::internal {
class DirectFrameSender;
}

namespace halyx::device {

// Works in one of two modes, fixed by the constructor:
//  - device mode: wraps a C direct LED object on a device handle
//    (halyx_DirectLEDCreate) and forwards every call to it;
//  - function mode: keeps its own encoder and frame and hands each encoded
//    frame to a send function, e.g. one that calls halyx_UpdateDirectBufferByHash.
// An object must be used by one thread at a time. Moving carries everything
// over and leaves the source empty (length 0, not initialized).
class HALYX_API DirectLED {
public:
    static constexpr uint64_t kBytesPerLed = 3;

    // Receives (zone identifier, data, data length, delta flag) of one frame
    // and returns a halyx_error code.
    using SendFunction =
        std::function<halyx_error(uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta)>;

    // Device mode. On failure (null handle or zone, count 0 or above 1358)
    // the object is not initialized and every update returns false; GetLength
    // and GetZoneId still report what was given. `handle` must outlive it.
    DirectLED(ts_base_t* handle, std::string_view zone, uint64_t ledCount, int fullRefreshInterval);

    // Function mode. Initialized only when `send` is not empty and the count
    // is between 1 and 1358.
    DirectLED(SendFunction send, std::string_view zone, uint64_t ledCount, int fullRefreshInterval);

    ~DirectLED();

    DirectLED(DirectLED&& other) noexcept;
    DirectLED& operator=(DirectLED&& other) noexcept;
    DirectLED(const DirectLED&) = delete;
    DirectLED& operator=(const DirectLED&) = delete;

    // Sends a frame (delta or full by the refresh rule); true when it was sent
    // and the sender reported success. Fewer colours than LEDs leave the rest
    // off; extra colours are ignored. Raw data: device mode pads or cuts it
    // to the frame length, function mode refuses any length but 3 x count.
    bool Update(const std::vector<halyx_color>& colors);
    bool Update(const halyx_color* colors, uint64_t count);
    bool UpdateRaw(const uint8_t* data, uint64_t length);

    // As Update, but always a full frame.
    bool ForceFullUpdate(const std::vector<halyx_color>& colors);
    bool ForceFullUpdate(const halyx_color* colors, uint64_t count);
    bool ForceFullUpdateRaw(const uint8_t* data, uint64_t length);

    // Forgets the previous frame: the next update is a full frame.
    void Reset();
    // Delta frames allowed between two full frames; 0 or less: no periodic
    // full frame. Takes effect at the next update.
    void SetFullRefreshInterval(int interval);

    // 3 x GetLength().
    uint64_t GetExpectedBufferLength() const;
    uint64_t GetLength() const;
    std::string GetZoneId() const;
    bool IsInitialized() const;

private:
    bool SendColors(const halyx_color* colors, uint64_t count, bool full);
    bool SendRaw(const uint8_t* data, uint64_t length, bool full);
    // Function mode: encodes the sender's frame and hands it to send_.
    bool SendFrame(bool full);
    void Release() noexcept;

    halyx_direct_led* object_ = nullptr;
    uint64_t ledCount_ = 0;
    std::string zoneId_;
    std::unique_ptr<internal::DirectFrameSender> sender_;  // function mode
    SendFunction send_;
};

}  // namespace halyx::device

#endif  // HALYX_DIRECT_LED_HPP
