#include "device_writer.h"

#include <algorithm>

#include "halyx/animation.hpp"

namespace halyx::bridge {
namespace {

std::optional<halyx::led::Animation> AnimationOf(const std::string& name) {
    for (const auto& [animation, text] : halyx::led::animationNames) {
        if (text == name) return animation;
    }
    return std::nullopt;
}

const char* ActionName(LossAction action) {
    switch (action) {
        case LossAction::kHold: return "hold";
        case LossAction::kDark: return "dark";
        case LossAction::kAnimation: return "animation";
    }
    return "?";
}

}  // namespace

DeviceWriter::DeviceWriter(std::size_t index, DeviceLink& link, std::vector<ZoneSpec> zones,
                           std::vector<ZoneStats*> stats, SyncSkew& skew, Log& log)
    : index_(index), link_(link), slots_(zones.size()), skew_(skew), log_(log) {
    for (std::size_t z = 0; z < zones.size(); ++z) {
        Zone zone;
        zone.spec = std::move(zones[z]);
        zone.stats = stats[z];
        zone.last.assign(std::size_t{zone.spec.leds} * kBytesPerPixel, 0);
        zones_.push_back(std::move(zone));
    }
    link_.OnChange([this] { slots_.Wake(); });
}

DeviceWriter::~DeviceWriter() {
    Stop();
    link_.OnChange({});
}

void DeviceWriter::Start() {
    thread_ = std::thread([this] { Run(); });
}

void DeviceWriter::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    slots_.Wake();
    thread_.join();
}

void DeviceWriter::Run() {
    Clock::time_point nextAttach{};
    if (link_.Attached()) OnAttached();  // attached at start to read its zones
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        if (!link_.Attached() && now >= nextAttach) {
            if (link_.Attach()) {
                OnAttached();
            } else {
                nextAttach = now + kAttachRetry;
            }
            continue;
        }
        link_.GiveUpIfGone(now);
        slots_.Take(taken_, kIdleWait);
        if (link_.TakeReconnected()) Resume();
        RunCommands();
        // Module data waits in the library until polled; the callbacks it
        // reaches publish it (MQTT front).
        if (link_.LinkUp()) link_.Device().PollModules();
        for (std::size_t z = 0; z < zones_.size(); ++z) {
            FrameSlots::Entry& entry = taken_[z];
            if (entry.kind == FrameSlots::Entry::Kind::kFrame) {
                WriteFrame(zones_[z], entry);
            } else if (entry.kind == FrameSlots::Entry::Kind::kDataLoss) {
                ShowLoss(zones_[z]);
            }
        }
    }
    if (link_.LinkUp()) {
        for (Zone& zone : zones_) {
            if (!zone.lossShown) ShowLoss(zone);
        }
    }
    link_.Detach();
}

void DeviceWriter::OnAttached() {
    for (Zone& zone : zones_) {
        if (!zone.led) {
            zone.led.emplace(link_.Device().CreateDirectLED(zone.spec.name, zone.spec.leds, kFullRefreshInterval));
        }
        zone.needFull = true;
    }
    CheckZones();
    Resume();
}

void DeviceWriter::CheckZones() {
    const auto onDevice = link_.DeviceZones();
    if (onDevice.empty()) return;
    for (const Zone& zone : zones_) {
        const auto found = std::find_if(onDevice.begin(), onDevice.end(),
                                        [&](const auto& z) { return z.id == zone.spec.name; });
        if (found == onDevice.end()) {
            log_.Line("ZONE " + zone.spec.name + " is not in the configuration of device " + link_.Name());
        } else if (found->LedCount() != zone.spec.leds) {
            log_.Line("ZONE " + zone.spec.name + " has " + std::to_string(found->LedCount()) + " LEDs on device " +
                      link_.Name() + ", " + std::to_string(zone.spec.leds) + " configured");
        }
    }
}

bool DeviceWriter::WriteFull(Zone& zone, const std::vector<uint8_t>& pixels) {
    const bool ok = zone.led && zone.led->ForceFullUpdateRaw(pixels.data(), pixels.size());
    zone.needFull = !ok;
    return ok;
}

void DeviceWriter::WriteFrame(Zone& zone, FrameSlots::Entry& entry) {
    std::swap(zone.last, entry.pixels);
    zone.hasLast = true;
    zone.commanded = false;
    if (!zone.streaming) {
        zone.streaming = true;
        NotifyStream(zone, true);
    }
    if (zone.lossShown) {
        zone.lossShown = false;
        zone.stats->dataLost = false;
        log_.Detail("ZONE " + zone.spec.name + " streaming again");
    }
    const uint64_t syncId = entry.meta.syncId;
    if (!link_.LinkUp()) {
        zone.stats->Drop(DropCause::kLinkDown);
        zone.needFull = true;
        if (syncId != 0) skew_.Abandon(syncId);
        return;
    }
    const bool ok = zone.needFull ? WriteFull(zone, zone.last)
                                  : zone.led && zone.led->UpdateRaw(zone.last.data(), zone.last.size());
    const Clock::time_point done = Clock::now();
    if (!ok) {
        zone.stats->Drop(DropCause::kWriteFailed);
        zone.needFull = true;
        if (syncId != 0) skew_.Abandon(syncId);
        return;
    }
    Bump(zone.stats->written);
    zone.stats->latency.Add(done, done - entry.meta.arrival);
    if (syncId != 0) skew_.Written(syncId, index_, done);
}

void DeviceWriter::ShowLoss(Zone& zone) {
    if (zone.streaming) {
        zone.streaming = false;
        NotifyStream(zone, false);
    }
    if (!zone.lossShown) {
        zone.lossShown = true;
        zone.stats->dataLost = true;
        Bump(zone.stats->dataLosses);
        log_.Line("ZONE " + zone.spec.name + " data-loss action=" + ActionName(zone.spec.dataLoss.action) +
                  (zone.spec.dataLoss.action == LossAction::kAnimation ? " animation=" + zone.spec.dataLoss.animation
                                                                        : std::string()));
    }
    ApplyLoss(zone);
}

void DeviceWriter::ApplyLoss(Zone& zone) {
    if (!link_.LinkUp()) return;  // shown when the device comes back (Resume)
    switch (zone.spec.dataLoss.action) {
        case LossAction::kHold:
            break;
        case LossAction::kDark:
            std::fill(zone.last.begin(), zone.last.end(), 0);
            zone.hasLast = true;
            WriteFull(zone, zone.last);
            break;
        case LossAction::kAnimation:
            if (const auto animation = AnimationOf(zone.spec.dataLoss.animation)) {
                auto builder = link_.Device().SetAnimation(*animation);
                builder.ForZone(zone.spec.name).execute();
            }
            // The zone no longer shows the frames the deltas build on.
            zone.needFull = true;
            if (zone.led) zone.led->Reset();
            break;
    }
}

void DeviceWriter::Resume() {
    if (!link_.LinkUp()) return;
    std::size_t resumed = 0;
    for (Zone& zone : zones_) {
        zone.needFull = true;
        if (zone.commanded) continue;  // the command's owner puts it back
        if (zone.lossShown && zone.spec.dataLoss.action != LossAction::kHold) {
            ApplyLoss(zone);
            ++resumed;
        } else if (zone.hasLast && WriteFull(zone, zone.last)) {
            ++resumed;
        }
    }
    if (resumed > 0) log_.Detail("DEVICE " + link_.Name() + " zones resumed=" + std::to_string(resumed));
}


halyx_error DeviceWriter::RunCommand(std::size_t zone, std::function<halyx_error(halyx::device::Tessaron&)> command) {
    if (zone >= zones_.size()) return HALYX_ERR_INVALID_ARGUMENT;
    if (stop_ || !link_.LinkUp()) return HALYX_ERR_NOT_CONNECTED;
    auto pending = std::make_shared<Command>();
    pending->zone = zone;
    pending->run = std::move(command);
    std::future<halyx_error> result = pending->result.get_future();
    {
        std::lock_guard lock(commandMutex_);
        commands_.push_back(pending);
    }
    slots_.Wake();
    if (result.wait_for(kCommandWait) != std::future_status::ready) {
        int expected = Command::kPending;
        if (pending->state.compare_exchange_strong(expected, Command::kAbandoned)) return HALYX_ERR_TIMEOUT;
        // The writer has it: a send ends within the library's write time-out.
    }
    return result.get();
}

void DeviceWriter::RunCommands() {
    std::vector<std::shared_ptr<Command>> pending;
    {
        std::lock_guard lock(commandMutex_);
        pending.swap(commands_);
    }
    for (const auto& command : pending) {
        int expected = Command::kPending;
        if (!command->state.compare_exchange_strong(expected, Command::kTaken)) continue;  // given up on
        if (!link_.LinkUp()) {
            command->result.set_value(HALYX_ERR_NOT_CONNECTED);
            continue;
        }
        Zone& zone = zones_[command->zone];
        const halyx_error result = command->run(link_.Device());
        // Whatever the device shows now, it is not the frames the deltas
        // build on.
        zone.needFull = true;
        if (zone.led) zone.led->Reset();
        zone.commanded = true;
        command->result.set_value(result);
    }
}

void DeviceWriter::ObserveStreams(std::function<void(std::size_t zone, bool active)> observer) {
    std::lock_guard lock(observerMutex_);
    streamObserver_ = std::move(observer);
}

void DeviceWriter::NotifyStream(const Zone& zone, bool active) {
    std::lock_guard lock(observerMutex_);
    if (streamObserver_) streamObserver_(static_cast<std::size_t>(&zone - zones_.data()), active);
}

}  // namespace halyx::bridge
