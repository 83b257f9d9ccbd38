// The device's picture: the zones of its configuration and what each one
// shows. Commands are applied here after decoding; zone, group, animation,
// sequence and image identifiers are resolved through the configuration's
// names. Frames are computed on demand from the time a mode was set, with
// the SDK's animation renderers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_decoder.h"
#include "halyx/config.hpp"

namespace halyx::sim {

using Clock = std::chrono::steady_clock;

enum class ZoneMode { Off, Color, Animation, Sequence, Image, Text, Direct };

struct ZoneInfo {
    std::string id;
    std::string channel;
    uint16_t nameId = 0;
    bool matrix = false;
    uint16_t rows = 0;         // matrix
    uint16_t cols = 0;         // matrix
    uint8_t orientation = 0;   // matrix layout bits of the configuration
    uint32_t ledCount = 0;
};

struct AnimationState {
    uint16_t id = 0;
    std::string name;  // catalogue name, or "None"
    uint16_t delayMs = 0;
    Rgb color;
    uint8_t flags = 0;
};

struct SequenceState {
    uint16_t id = 0;
    std::string name;
};

struct ImageState {
    uint16_t id = 0;
    std::string name;
    Rgb color;
    uint8_t flags = 0;
};

struct DirectState {
    std::vector<uint8_t> frame;  // last reconstructed frame, as sent (padding included)
    uint64_t fullFrames = 0;
    uint64_t deltaFrames = 0;
};

struct Zone {
    ZoneInfo info;
    ZoneMode mode = ZoneMode::Off;
    Clock::time_point since{};  // when the current mode was set
    uint64_t commands = 0;      // commands applied to this zone
    Rgb color;
    AnimationState animation;
    SequenceState sequence;
    ImageState image;
    TextArgs text;
    DirectState direct;

    // Render cache: animations that read their previous frame (Meteor,
    // Confetti) need the buffer kept between frames.
    std::vector<Rgb> leds;
    int64_t renderedStep = -1;
    std::string renderedKey;
    std::size_t sequenceIndex = 0;  // sequence step shown last
};

// A device error caused by a command.
struct ErrorReport {
    uint8_t errorType = 0;   // halyx error type value (2 EntityNotFound, ...)
    std::string message;     // short text for the 17-byte record field
    std::string detail;      // longer text for the extra payload
};

struct ApplyOutcome {
    std::string logLine;  // "CMD ..." as documented
    std::vector<ErrorReport> errors;
    bool changed = false;
    std::optional<uint16_t> restartDelayMs;
};

// What the terminal view shows of a zone.
struct ZoneView {
    ZoneInfo info;
    ZoneMode mode = ZoneMode::Off;
    std::vector<Rgb> leds;
    std::string label;      // short description of the mode
    std::string detail;     // the mode's parameters, for the web view
    uint64_t directFrames = 0;  // direct frames received in the current mode
    std::string text;       // scrolling text (text mode)
    Rgb textColor;
    uint64_t textScroll = 0;  // characters scrolled so far
};

// Position of an animation in its cycle.
struct AnimationTiming {
    uint16_t step = 0;
    bool finished = false;  // one-shot animation past its last step
};

// Steps in one cycle of a catalogue animation on `ledCount` LEDs (at least 1).
uint32_t AnimationCycle(std::string_view name, uint32_t ledCount);
// Delay actually used: the given one, or the catalogue default when 0.
uint16_t EffectiveDelay(std::string_view name, uint16_t delayMs);
AnimationTiming TimingAt(std::string_view name, uint16_t delayMs, bool oneShot, uint32_t ledCount,
                         uint64_t elapsedMs);

// Index of LED `index` on a matrix as (row, column), following the
// configuration's orientation bits (start corner, axis, zigzag).
std::pair<uint32_t, uint32_t> MatrixPosition(uint32_t index, uint16_t rows, uint16_t cols, uint8_t orientation);

const char* ModeName(ZoneMode mode);

// Whether a zone is drawn as a grid: a matrix whose every LED is rendered
// (a larger one is drawn like a strip).
bool ShownAsMatrix(const ZoneInfo& info, std::size_t renderedLeds);
// The LEDs of a zone shown as a matrix placed on its rows x cols grid, row by
// row from the top left; empty for any other zone.
std::vector<Rgb> MatrixGrid(const ZoneInfo& info, const std::vector<Rgb>& leds);

class ZoneStore {
public:
    explicit ZoneStore(const config::HalyxConfiguration& configuration);

    // Every zone back to Off (a reboot).
    void Reset();

    ApplyOutcome Apply(const DecodedCommand& command, Clock::time_point now);

    std::vector<ZoneView> Views(Clock::time_point now);
    nlohmann::json ToJson(Clock::time_point now);

    const std::vector<Zone>& Zones() const { return zones_; }
    std::size_t GroupCount() const { return groups_.size(); }

    // Name of a zone identifier, or its hex form when unknown.
    std::string ZoneName(uint16_t id) const;

private:
    void ApplyToZone(Zone& zone, const DecodedCommand& command, Clock::time_point now);
    void Render(Zone& zone, Clock::time_point now);
    std::string DescribeArgs(const DecodedCommand& command) const;
    std::optional<ErrorReport> CheckArgs(const DecodedCommand& command) const;

    std::vector<Zone> zones_;
    std::map<uint16_t, std::size_t> zoneById_;
    std::map<uint16_t, std::pair<std::string, std::vector<std::size_t>>> groups_;
    std::map<uint16_t, config::SequenceConfig> sequences_;
    std::map<uint16_t, std::string> bitmaps_;
    std::map<uint16_t, std::string> animations_;
};

}  // namespace halyx::sim
