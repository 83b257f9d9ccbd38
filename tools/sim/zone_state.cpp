/*
 * Keeps what each configured zone shows and computes its LEDs on demand. The constructor indexes
 * zones, groups, sequences, bitmaps and catalogue animations by the NameId of their names. Apply
 * resolves a decoded command's target and arguments, builds its log line and, when nothing is
 * unknown, sets each target's mode, parameters and start time. Render derives a zone's frame from
 * the time elapsed since that start, reusing the LED buffer as a cache keyed by animation and
 * step; Views and ToJson render every zone before reporting it, so their pixels are current for
 * the `now` they are given.
 */
#include "zone_state.h"

#include <algorithm>
#include <span>

#include "animation/animation_descriptor.h"
#include "event_log.h"
#include "halyx/name_id.hpp"
#include "matrix_text.h"

namespace halyx::sim {

namespace {

using internal::Animation::findAnimationDescriptorByName;

// Error type values carried in ErrorReport.errorType.
constexpr uint8_t kEntityNotFound = 2;
constexpr uint8_t kInvalidAnimationSequence = 7;
// Step delay used when neither the command nor the catalogue gives one.
constexpr uint16_t kFallbackDelayMs = 250;
// Cap on the LED buffer of one zone, so a configuration declaring a huge zone never allocates a
// buffer that size.
constexpr uint32_t kMaxRenderedLeds = 65535;

// Text of an image sequence that is not coloured by the command.
constexpr Rgb kImageColor{160, 160, 160};

// A colour as a three-element JSON array [r, g, b].
nlohmann::json ColorJson(Rgb c) { return nlohmann::json::array({c.r, c.g, c.b}); }

// Returns 0 when `now` is not after `since`, so the unsigned result never wraps on a clock that
// has not advanced.
uint64_t ElapsedMs(Clock::time_point since, Clock::time_point now) {
    return now > since ? static_cast<uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count())
                       : 0;
}

// A renderer that reports failure leaves the buffer black, except for "Blink", whose buffer is
// kept as the renderer left it. Reversal mirrors the whole buffer after rendering.
void RenderNamed(std::vector<Rgb>& leds, std::string_view name, uint16_t step, Rgb color, bool reversed) {
    if (!led::RenderAnimation(name, step, std::span<Rgb>(leds), color) && name != "Blink") {
        std::fill(leds.begin(), leds.end(), Rgb{});
    }
    if (reversed) std::reverse(leds.begin(), leds.end());
}

}  // namespace

// Unknown names get a cycle of 1, so a step is always 0. Position animations (stateMode 1) take
// one step per LED plus their own states; for example 30 LEDs and stateCount 5 give 35. Larson on
// 10 LEDs gives 18. Any other animation cycles over its stateCount, at least 1.
uint32_t AnimationCycle(std::string_view name, uint32_t ledCount) {
    const auto* d = findAnimationDescriptorByName(name);
    if (d == nullptr) return 1;
    if (d->stateMode == 1) {
        // Position animations: the step walks along the strip. Larson's
        // renderer runs back and forth over 2n - 2 steps on its own.
        if (name == "Larson") return ledCount > 1 ? 2 * ledCount - 2 : 1;
        return ledCount + d->stateCount;
    }
    return std::max<uint32_t>(1, d->stateCount);
}

// Never returns 0: command delay first, then the catalogue's, then kFallbackDelayMs; TimingAt
// divides by it.
uint16_t EffectiveDelay(std::string_view name, uint16_t delayMs) {
    if (delayMs != 0) return delayMs;
    const auto* d = findAnimationDescriptorByName(name);
    return d != nullptr && d->delayMs != 0 ? d->delayMs : kFallbackDelayMs;
}

// The step is the number of whole delays elapsed, wrapped by the cycle. With delay 100, a cycle of
// 18 and 2500 ms elapsed, the raw step is 25; a looping animation shows 25 % 18 = 7, a one-shot
// holds at 17 and reports finished.
AnimationTiming TimingAt(std::string_view name, uint16_t delayMs, bool oneShot, uint32_t ledCount,
                         uint64_t elapsedMs) {
    const uint32_t cycle = AnimationCycle(name, ledCount);
    uint64_t step = elapsedMs / EffectiveDelay(name, delayMs);
    AnimationTiming timing;
    if (oneShot && step >= cycle) {
        step = cycle - 1;
        timing.finished = true;
    }
    timing.step = static_cast<uint16_t>(step % cycle);
    return timing;
}

std::pair<uint32_t, uint32_t> MatrixPosition(uint32_t index, uint16_t rows, uint16_t cols, uint8_t orientation) {
    using namespace config;
    const bool bottom = (orientation & internal::Configuration::kOrientationBottom) != 0;
    const bool right = (orientation & internal::Configuration::kOrientationRight) != 0;
    const bool byCols = (orientation & internal::Configuration::kOrientationCols) != 0;
    const bool zigzag = (orientation & internal::Configuration::kOrientationZigzag) != 0;
    // A zero dimension maps everything to (0, 0) and avoids the division by a zero line length
    // below.
    if (rows == 0 || cols == 0) return {0, 0};
    // With the column bit set the LEDs run down columns, so a line is one column of `rows` LEDs.
    const uint32_t lineLength = byCols ? rows : cols;
    uint32_t line = index / lineLength;
    uint32_t along = index % lineLength;
    if (zigzag && (line % 2) == 1) along = lineLength - 1 - along;
    uint32_t row = byCols ? along : line;
    uint32_t col = byCols ? line : along;
    if (bottom) row = rows - 1 - std::min<uint32_t>(row, rows - 1);
    if (right) col = cols - 1 - std::min<uint32_t>(col, cols - 1);
    return {row, col};
}

// The product is taken in 64 bits so two large 16-bit dimensions cannot overflow. A matrix whose
// LED buffer was capped by kMaxRenderedLeds no longer matches rows x cols and is treated as a
// strip.
bool ShownAsMatrix(const ZoneInfo& info, std::size_t renderedLeds) {
    return info.matrix && info.rows > 0 && info.cols > 0 && uint64_t{info.rows} * info.cols == renderedLeds;
}

// Scatters the LEDs from wiring order into a row-major grid through MatrixPosition.
std::vector<Rgb> MatrixGrid(const ZoneInfo& info, const std::vector<Rgb>& leds) {
    if (!ShownAsMatrix(info, leds.size())) return {};
    std::vector<Rgb> grid(leds.size());
    for (uint32_t i = 0; i < leds.size(); ++i) {
        const auto [r, c] = MatrixPosition(i, info.rows, info.cols, info.orientation);
        grid[static_cast<std::size_t>(r) * info.cols + c] = leds[i];
    }
    return grid;
}

// Values outside the enumerators fall through to "off".
const char* ModeName(ZoneMode mode) {
    switch (mode) {
    case ZoneMode::Off: return "off";
    case ZoneMode::Color: return "color";
    case ZoneMode::Animation: return "animation";
    case ZoneMode::Sequence: return "sequence";
    case ZoneMode::Image: return "image";
    case ZoneMode::Text: return "text";
    case ZoneMode::Direct: return "direct";
    }
    return "off";
}

// Zones are kept in channel order, then configuration order within a channel.
ZoneStore::ZoneStore(const config::HalyxConfiguration& configuration) {
    if (configuration.channels) {
        for (const config::ChannelConfig& channel : *configuration.channels) {
            for (const config::ZoneConfig& z : channel.zones) {
                Zone zone;
                zone.info.id = z.id;
                zone.info.channel = channel.id;
                zone.info.nameId = NameId(z.id);
                zone.info.matrix = z.type == config::ZoneType::Matrix;
                zone.info.rows = z.rows;
                zone.info.cols = z.cols;
                zone.info.orientation = z.orientation;
                zone.info.ledCount = z.LedCount();
                // The first zone of a name wins; identifiers are names.
                if (zoneById_.emplace(zone.info.nameId, zones_.size()).second) {
                    zones_.push_back(std::move(zone));
                }
            }
        }
    }
    if (configuration.groups) {
        for (const config::GroupConfig& g : *configuration.groups) {
            std::vector<std::size_t> members;
            for (const std::string& zoneId : g.zoneIds) {
                const auto it = zoneById_.find(NameId(zoneId));
                // Members are taken only when the stored zone's name equals the listed one, so a
                // name that merely collides with an earlier zone is skipped; repeated members are
                // kept once. A group may end up with no members.
                if (it != zoneById_.end() && zones_[it->second].info.id == zoneId &&
                    std::find(members.begin(), members.end(), it->second) == members.end()) {
                    members.push_back(it->second);
                }
            }
            // As with zones, the first group, sequence or bitmap of a NameId is kept by emplace.
            groups_.emplace(NameId(g.id), std::make_pair(g.id, std::move(members)));
        }
    }
    if (configuration.sequences) {
        for (const config::SequenceConfig& s : *configuration.sequences) sequences_.emplace(NameId(s.id), s);
    }
    if (configuration.bitmaps) {
        for (const config::BitmapConfig& b : *configuration.bitmaps) bitmaps_.emplace(NameId(b.id), b.id);
    }
    for (const led::AnimationInfo& a : led::ListAnimations()) {
        animations_.emplace(NameId(a.name), std::string(a.name));
    }
    // The host names an animation value without a name "None".
    animations_.emplace(NameId("None"), "None");
}

// Everything but the configuration info returns to its defaults: mode Off, command count zero,
// direct frames and render cache cleared.
void ZoneStore::Reset() {
    for (Zone& zone : zones_) {
        Zone fresh;
        fresh.info = zone.info;
        zone = std::move(fresh);
    }
}

std::string ZoneStore::ZoneName(uint16_t id) const {
    const auto it = zoneById_.find(id);
    return it != zoneById_.end() ? zones_[it->second].info.id : HexId(id);
}

// Only animation, sequence and image arguments name table entries; every other kind passes. This
// check must precede ApplyToZone, whose map lookups with at() would throw on an unknown
// identifier.
std::optional<ErrorReport> ZoneStore::CheckArgs(const DecodedCommand& command) const {
    if (const auto* a = std::get_if<AnimationArgs>(&command.args)) {
        if (!animations_.count(a->animationId)) {
            return ErrorReport{kEntityNotFound, "anim " + HexId(a->animationId),
                               "Unknown animation identifier " + HexId(a->animationId)};
        }
    } else if (const auto* s = std::get_if<SequenceArgs>(&command.args)) {
        if (!sequences_.count(s->sequenceId)) {
            return ErrorReport{kInvalidAnimationSequence, "seq " + HexId(s->sequenceId),
                               "Unknown animation sequence identifier " + HexId(s->sequenceId)};
        }
    } else if (const auto* i = std::get_if<ImageArgs>(&command.args)) {
        if (!bitmaps_.count(i->imageId)) {
            return ErrorReport{kEntityNotFound, "image " + HexId(i->imageId),
                               "Unknown image sequence identifier " + HexId(i->imageId)};
        }
    }
    return std::nullopt;
}

std::string ZoneStore::DescribeArgs(const DecodedCommand& command) const {
    // Sequence entries store their whole configuration, so the lookup takes its id; the other
    // tables store the name itself. Unknown identifiers print in hex.
    auto lookup = [](const auto& map, uint16_t id) -> std::string {
        const auto it = map.find(id);
        if (it == map.end()) return HexId(id);
        if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, config::SequenceConfig>) {
            return it->second.id;
        } else {
            return it->second;
        }
    };
    return std::visit(
        [&](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, AnimationArgs>) {
                return " animation=" + lookup(animations_, a.animationId) + " delay=" + std::to_string(a.delayMs) +
                       " color=" + FormatColor(a.color) + " reversed=" + std::to_string(a.reversed()) +
                       " oneShot=" + std::to_string(a.oneShot());
            } else if constexpr (std::is_same_v<T, ColorArgs>) {
                return " color=" + FormatColor(a.color);
            } else if constexpr (std::is_same_v<T, SequenceArgs>) {
                return " sequence=" + lookup(sequences_, a.sequenceId);
            } else if constexpr (std::is_same_v<T, ImageArgs>) {
                return " image=" + lookup(bitmaps_, a.imageId) + " color=" + FormatColor(a.color) +
                       " setColor=" + std::to_string(a.setColor()) + " oneShot=" + std::to_string(a.oneShot());
            } else if constexpr (std::is_same_v<T, TextArgs>) {
                return " text=" + QuoteText(a.text) + " color=" + FormatColor(a.color) +
                       " direction=" + std::to_string(a.direction) + " delay=" + std::to_string(a.delayMs) +
                       " oneShot=" + std::to_string(a.oneShot) + " background=" + FormatColor(a.background) +
                       " font=" + std::to_string(a.font) + " align=" + std::to_string(a.align) +
                       " flags=" + std::to_string(a.flags) + " offset=" + std::to_string(a.verticalOffset);
            } else if constexpr (std::is_same_v<T, DirectBufferArgs>) {
                return " bytes=" + std::to_string(a.data.size()) + " delta=" + std::to_string(a.delta);
            } else {
                // Every remaining argument type is described by its delay alone.
                return " delay=" + std::to_string(a.delayMs);
            }
        },
        command.args);
}

// A restart touches no zone and names no target; its delay is handed back for the caller to act
// on.
ApplyOutcome ZoneStore::Apply(const DecodedCommand& command, Clock::time_point now) {
    ApplyOutcome outcome;
    const std::string name(CommandName(command.commandType, command.command));
    if (const auto* restart = std::get_if<RestartArgs>(&command.args)) {
        outcome.logLine = "CMD Restart delay=" + std::to_string(restart->delayMs);
        outcome.restartDelayMs = restart->delayMs;
        return outcome;
    }

    std::vector<std::size_t> targets;
    std::string target;
    std::optional<ErrorReport> error;
    // An unknown group or zone becomes an error and leaves the target list empty; argument errors
    // are looked for only when the target is known, so at most one error is reported.
    if (command.group) {
        const auto it = groups_.find(command.targetId);
        if (it == groups_.end()) {
            target = " group=" + HexId(command.targetId);
            error = ErrorReport{kEntityNotFound, "group " + HexId(command.targetId),
                                "Unknown group identifier " + HexId(command.targetId)};
        } else {
            target = " group=" + it->second.first + " zones=";
            for (std::size_t i = 0; i < it->second.second.size(); ++i) {
                if (i > 0) target += ',';
                target += zones_[it->second.second[i]].info.id;
            }
            targets = it->second.second;
        }
    } else {
        const auto it = zoneById_.find(command.targetId);
        if (it == zoneById_.end()) {
            target = " zone=" + HexId(command.targetId);
            error = ErrorReport{kEntityNotFound, "zone " + HexId(command.targetId),
                                "Unknown zone identifier " + HexId(command.targetId)};
        } else {
            target = " zone=" + zones_[it->second].info.id;
            targets.push_back(it->second);
        }
    }
    if (!error) error = CheckArgs(command);

    // The log line is built for failing commands too, with the error type appended, and nothing is
    // applied then.
    outcome.logLine = "CMD " + name + target + DescribeArgs(command);
    if (error) {
        outcome.logLine += " error=" + std::string(ErrorTypeName(error->errorType));
        outcome.errors.push_back(std::move(*error));
        return outcome;
    }
    // Every target gets the same start time, so the zones of a group animate in step. An empty
    // group applies nothing and reports no change.
    for (const std::size_t index : targets) ApplyToZone(zones_[index], command, now);
    outcome.changed = !targets.empty();
    return outcome;
}

// Setting `since` restarts the mode's timing, and a step of -1 forces the next Render to redraw
// even when name and step would match the cache.
void ZoneStore::ApplyToZone(Zone& zone, const DecodedCommand& command, Clock::time_point now) {
    ++zone.commands;
    zone.since = now;
    zone.renderedStep = -1;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, AnimationArgs>) {
                zone.mode = ZoneMode::Animation;
                zone.animation = AnimationState{a.animationId, animations_.at(a.animationId), a.delayMs, a.color,
                                                a.flags};
            } else if constexpr (std::is_same_v<T, ColorArgs>) {
                zone.mode = ZoneMode::Color;
                zone.color = a.color;
            } else if constexpr (std::is_same_v<T, SequenceArgs>) {
                zone.mode = ZoneMode::Sequence;
                zone.sequence = SequenceState{a.sequenceId, sequences_.at(a.sequenceId).id};
            } else if constexpr (std::is_same_v<T, ImageArgs>) {
                zone.mode = ZoneMode::Image;
                zone.image = ImageState{a.imageId, bitmaps_.at(a.imageId), a.color, a.flags};
            } else if constexpr (std::is_same_v<T, TextArgs>) {
                zone.mode = ZoneMode::Text;
                zone.text = a;
            } else if constexpr (std::is_same_v<T, DirectBufferArgs>) {
                DirectState& d = zone.direct;
                // Entering direct mode discards an earlier direct frame and its counters; further
                // direct commands in direct mode build on them.
                if (zone.mode != ZoneMode::Direct) d = DirectState{};
                zone.mode = ZoneMode::Direct;
                if (a.delta) {
                    // Exclusive-or with the previous frame; a frame that was
                    // shorter counts as zero beyond its end.
                    if (d.frame.size() < a.data.size()) d.frame.resize(a.data.size(), 0);
                    for (std::size_t i = 0; i < a.data.size(); ++i) d.frame[i] ^= a.data[i];
                    ++d.deltaFrames;
                } else {
                    d.frame = a.data;
                    ++d.fullFrames;
                }
            }
        },
        command.args);
}

// Only Animation and Sequence use the render cache; the other modes redraw on every call.
void ZoneStore::Render(Zone& zone, Clock::time_point now) {
    // The renderers take a 16-bit LED count; a configuration may declare far
    // more (a 65535 x 65535 matrix), which must not become a huge buffer.
    const uint32_t n = std::min<uint32_t>(zone.info.ledCount, kMaxRenderedLeds);
    // A new buffer has no previous frame, so the cached step is dropped with it.
    if (zone.leds.size() != n) {
        zone.leds.assign(n, Rgb{});
        zone.renderedStep = -1;
    }
    const uint64_t elapsed = ElapsedMs(zone.since, now);
    switch (zone.mode) {
    case ZoneMode::Off: std::fill(zone.leds.begin(), zone.leds.end(), Rgb{}); break;
    case ZoneMode::Color: std::fill(zone.leds.begin(), zone.leds.end(), zone.color); break;
    case ZoneMode::Animation: {
        const AnimationState& a = zone.animation;
        // Flag bit 0x02 makes the animation one-shot and bit 0x01 reverses it.
        const AnimationTiming t = TimingAt(a.name, a.delayMs, (a.flags & 0x02) != 0, n, elapsed);
        // Redrawing only when the name or step changes lets animations that read their previous
        // frame advance once per step, however often Render is called.
        if (zone.renderedKey != a.name || zone.renderedStep != t.step) {
            RenderNamed(zone.leds, a.name, t.step, a.color, (a.flags & 0x01) != 0);
            zone.renderedKey = a.name;
            zone.renderedStep = t.step;
        }
        break;
    }
    case ZoneMode::Sequence: {
        const auto it = sequences_.find(zone.sequence.id);
        if (it == sequences_.end() || it->second.steps.empty()) {
            std::fill(zone.leds.begin(), zone.leds.end(), Rgb{});
            break;
        }
        // Each step plays its animation for `repeat` cycles, then the next
        // step follows; the sequence loops.
        std::vector<uint64_t> durations;
        // Each duration is at least 1 ms, since the repeat, the cycle and the effective delay are
        // all at least 1, so the modulo below never divides by zero.
        uint64_t total = 0;
        for (const config::SequenceStep& s : it->second.steps) {
            const uint64_t repeat = std::max<uint64_t>(1, s.repeat.value_or(1));
            const uint64_t d = repeat * AnimationCycle(s.animationId, n) * EffectiveDelay(s.animationId, s.delay);
            durations.push_back(d);
            total += d;
        }
        // Example: two steps of 1000 ms each and 3500 ms elapsed give position 1500, which skips
        // step 0 and lands 500 ms into step 1. The loop ends because the position is below the
        // total.
        uint64_t position = elapsed % total;
        std::size_t index = 0;
        while (position >= durations[index]) position -= durations[index++];
        const config::SequenceStep& s = it->second.steps[index];
        zone.sequenceIndex = index;
        const auto* d = findAnimationDescriptorByName(s.animationId);
        // Colour comes from the step, then the catalogue's colour for the animation, then a fixed
        // blue.
        const Rgb color = s.color ? *s.color : (d ? Rgb{d->color.r, d->color.g, d->color.b} : Rgb{0, 0, 240});
        const AnimationTiming t = TimingAt(s.animationId, s.delay, false, n, position);
        // The key includes the step index, so moving to the next sequence step always redraws,
        // even when both steps play the same animation.
        const std::string key = std::to_string(index) + s.animationId;
        if (zone.renderedKey != key || zone.renderedStep != t.step) {
            RenderNamed(zone.leds, s.animationId, t.step, color, s.reversed);
            zone.renderedKey = key;
            zone.renderedStep = t.step;
        }
        break;
    }
    case ZoneMode::Image:
        // An image is shown as one solid colour: the command's when flag bit 0x01 is set,
        // otherwise the fixed grey.
        std::fill(zone.leds.begin(), zone.leds.end(), (zone.image.flags & 0x01) ? zone.image.color : kImageColor);
        break;
    case ZoneMode::Text: {
        // Text is drawn only on a zone shown as a grid; any other zone shows its background colour
        // when that flag is set, or black.
        if (!ShownAsMatrix(zone.info, n)) {
            std::fill(zone.leds.begin(), zone.leds.end(),
                      (zone.text.flags & kTextShowBackground) ? zone.text.background : Rgb{});
            break;
        }
        // Drawn on the grid, then put in LED order.
        std::vector<Rgb> grid(n);
        DrawMatrixText(grid, zone.info.rows, zone.info.cols, zone.text, elapsed);
        for (uint32_t i = 0; i < n; ++i) {
            const auto [r, c] = MatrixPosition(i, zone.info.rows, zone.info.cols, zone.info.orientation);
            zone.leds[i] = grid[static_cast<std::size_t>(r) * zone.info.cols + c];
        }
        break;
    }
    // Three bytes per LED in frame order; LEDs past the end of a short frame are black and bytes
    // past the last LED are ignored.
    case ZoneMode::Direct: {
        const std::vector<uint8_t>& f = zone.direct.frame;
        for (uint32_t i = 0; i < n; ++i) {
            const std::size_t o = static_cast<std::size_t>(i) * 3;
            zone.leds[i] = o + 2 < f.size() ? Rgb{f[o], f[o + 1], f[o + 2]} : Rgb{};
        }
        break;
    }
    }
}

// Each zone is rendered before its view is taken, so the view's LED copy matches `now`.
std::vector<ZoneView> ZoneStore::Views(Clock::time_point now) {
    std::vector<ZoneView> views;
    views.reserve(zones_.size());
    for (Zone& zone : zones_) {
        Render(zone, now);
        ZoneView v;
        v.info = zone.info;
        v.mode = zone.mode;
        v.leds = zone.leds;
        switch (zone.mode) {
        case ZoneMode::Off: v.label = "off"; break;
        case ZoneMode::Color: v.label = "color " + FormatColor(zone.color); break;
        case ZoneMode::Animation: {
            const AnimationState& a = zone.animation;
            v.label = a.name;
            // The step shown is the one last drawn, and the cycle is computed for the rendered LED
            // count.
            v.detail = "delay " + std::to_string(EffectiveDelay(a.name, a.delayMs)) + " ms, color " +
                       FormatColor(a.color) + ((a.flags & 0x01) ? ", reversed" : "") +
                       ((a.flags & 0x02) ? ", one-shot" : "") + ", step " + std::to_string(zone.renderedStep) +
                       " of " + std::to_string(AnimationCycle(a.name, static_cast<uint32_t>(zone.leds.size())));
            break;
        }
        case ZoneMode::Sequence: {
            v.label = "sequence " + zone.sequence.name;
            const auto it = sequences_.find(zone.sequence.id);
            if (it != sequences_.end() && zone.sequenceIndex < it->second.steps.size()) {
                v.detail = "step " + std::to_string(zone.sequenceIndex + 1) + " of " +
                           std::to_string(it->second.steps.size()) + ": " +
                           it->second.steps[zone.sequenceIndex].animationId;
            }
            break;
        }
        case ZoneMode::Image:
            v.label = "image " + zone.image.name;
            if (zone.image.flags & 0x01) v.detail = "color " + FormatColor(zone.image.color);
            break;
        case ZoneMode::Text: {
            v.label = "text";
            v.text = zone.text.text;
            v.textColor = zone.text.color;
            // A zero delay falls back to kDefaultTextDelayMs; the scroll counts whole delays since
            // the text was set, or stays 0 when the no-scroll flag is set.
            const uint16_t delay = zone.text.delayMs != 0 ? zone.text.delayMs : kDefaultTextDelayMs;
            v.textScroll = (zone.text.flags & kTextNoScroll) ? 0 : ElapsedMs(zone.since, now) / delay;
            v.detail = QuoteText(zone.text.text) + ", color " + FormatColor(zone.text.color) + ", direction " +
                       std::to_string(zone.text.direction) + ", delay " + std::to_string(delay) + " ms";
            break;
        }
        case ZoneMode::Direct:
            v.label = "direct";
            v.directFrames = zone.direct.fullFrames + zone.direct.deltaFrames;
            v.detail = std::to_string(zone.direct.fullFrames) + " full + " + std::to_string(zone.direct.deltaFrames) +
                       " delta frames, " + std::to_string(zone.direct.frame.size()) + " bytes";
            break;
        }
        views.push_back(std::move(v));
    }
    return views;
}

// Renders each zone like Views, then describes it as JSON; rows and cols appear only for matrices.
nlohmann::json ZoneStore::ToJson(Clock::time_point now) {
    nlohmann::json zones = nlohmann::json::array();
    for (Zone& zone : zones_) {
        Render(zone, now);
        nlohmann::json z;
        z["id"] = zone.info.id;
        z["channel"] = zone.info.channel;
        z["nameId"] = zone.info.nameId;
        z["type"] = zone.info.matrix ? "matrix" : "strip";
        z["ledCount"] = zone.info.ledCount;
        if (zone.info.matrix) {
            z["rows"] = zone.info.rows;
            z["cols"] = zone.info.cols;
        }
        z["mode"] = ModeName(zone.mode);
        z["commands"] = zone.commands;
        const uint64_t elapsed = ElapsedMs(zone.since, now);
        switch (zone.mode) {
        case ZoneMode::Off: break;
        case ZoneMode::Color: z["color"] = ColorJson(zone.color); break;
        case ZoneMode::Animation: {
            const AnimationState& a = zone.animation;
            // Timing here is recomputed from the configured LED count rather than taken from the
            // render cache.
            const AnimationTiming t = TimingAt(a.name, a.delayMs, (a.flags & 0x02) != 0, zone.info.ledCount, elapsed);
            z["animation"] = {{"name", a.name},       {"id", a.id},
                              {"delay", a.delayMs},   {"color", ColorJson(a.color)},
                              {"flags", a.flags},     {"reversed", (a.flags & 0x01) != 0},
                              {"oneShot", (a.flags & 0x02) != 0}, {"step", t.step},
                              {"finished", t.finished}};
            break;
        }
        case ZoneMode::Sequence:
            z["sequence"] = {{"name", zone.sequence.name}, {"id", zone.sequence.id}};
            break;
        case ZoneMode::Image:
            z["image"] = {{"name", zone.image.name},
                          {"id", zone.image.id},
                          {"color", ColorJson(zone.image.color)},
                          {"setColor", (zone.image.flags & 0x01) != 0},
                          {"oneShot", (zone.image.flags & 0x02) != 0}};
            break;
        case ZoneMode::Text: {
            const TextArgs& t = zone.text;
            z["text"] = {{"text", t.text}, {"length", t.text.size()},
                         {"color", ColorJson(t.color)}, {"background", ColorJson(t.background)},
                         {"direction", t.direction},    {"delay", t.delayMs},
                         {"oneShot", t.oneShot},        {"font", t.font},
                         {"align", t.align},            {"flags", t.flags},
                         {"offset", t.verticalOffset}};
            break;
        }
        case ZoneMode::Direct:
            z["direct"] = {{"bytes", zone.direct.frame.size()},
                           {"fullFrames", zone.direct.fullFrames},
                           {"deltaFrames", zone.direct.deltaFrames}};
            break;
        }
        // The frame is the rendered LEDs as r, g, b bytes, three per LED, written in hex.
        std::vector<uint8_t> bytes;
        bytes.reserve(zone.leds.size() * 3);
        for (const Rgb& c : zone.leds) {
            bytes.push_back(c.r);
            bytes.push_back(c.g);
            bytes.push_back(c.b);
        }
        z["frame"] = Hex(bytes.data(), bytes.size());
        zones.push_back(std::move(z));
    }
    return zones;
}

}  // namespace halyx::sim
