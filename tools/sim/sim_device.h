// The virtual device: answers the host's requests, decodes its commands into
// zone state, keeps and replaces its configuration, sends heartbeats, module
// data and events, and restarts on command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_link.h"
#include "event_log.h"
#include "halyx/config.hpp"
#include "halyx/version.h"
#include "script_runner.h"
#include "terminal_view.h"
#include "zone_state.h"

namespace halyx::sim {

// The configuration text the program starts with when none is given.
std::string_view DefaultConfigText();

struct SimOptions {
    std::string deviceId = "halyx-sim";
    // Firmware version in the handshake: by default the SDK's own.
    uint8_t versionMajor = HALYX_VERSION_MAJOR;
    uint8_t versionMinor = HALYX_VERSION_MINOR;
    uint8_t versionPatch = HALYX_VERSION_PATCH;
    int8_t status = 1;             // Active
    uint8_t connectionType = 0;    // USB
    uint32_t heartbeatMs = 1000;   // 0: no heartbeats
    bool moduleData = true;
    std::string configText;
    std::string configSource = "builtin";
    std::string stateDumpPath;     // empty: dumps only on request, to stderr
    bool view = false;             // live terminal picture instead of log lines
    std::string linkPath;          // symbolic link kept pointing at the terminal
    uint32_t unplugMs = 500;       // time unplugged, for the signal and the periodic replug
    uint32_t replugEveryMs = 0;    // 0: no periodic replug
    bool reenumerate = false;      // Restart also unplugs for its delay
};

// Checks a configuration text as the halyx tool does before an upload (JSON
// syntax, the types and ranges of the keys the reader knows), then reads it
// with the SDK's reader; empty when valid, else the reason (the first
// problem found).
std::string CheckConfig(const std::string& text, std::optional<config::HalyxConfiguration>& out);

// What the web view shows of the device, taken at one moment.
struct DeviceSnapshot {
    std::string id;
    std::string firmware;
    std::string status;
    std::string configSource;
    bool up = true;
    bool hostAttached = false;
    bool heartbeatOn = true;
    bool enabled = true;
    std::optional<uint64_t> heartbeatAgeMs;  // since the last heartbeat sent
    uint64_t handshakes = 0;
    uint64_t restarts = 0;
    uint64_t commands = 0;
    uint64_t badCommands = 0;
    uint64_t errorEvents = 0;
    uint64_t uploads = 0;  // changes whenever the zones are replaced
    LinkCounters link;
    std::vector<std::string> sensors;
    std::vector<ZoneView> zones;
};

// Sensor payload: one little-endian float32 value per sample.
std::vector<uint8_t> EncodeSample(float value);

class SimDevice final : public ScriptTarget {
public:
    SimDevice(SimOptions options, const config::HalyxConfiguration& configuration, EventLog& log);
    ~SimDevice() override;

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Opens the terminal; its path is then available.
    bool Open(std::string& error);
    std::string Port() const { return link_.SlavePath(); }
    // What became of a request to make the --link path.
    enum class LinkOutcome {
        Made,     // the path names the current terminal (or no --link was given)
        Refused,  // something that is not ours to replace is at the path
        Failed,   // the system refused (no such folder, no permission, ...)
    };
    // Points the --link path (if any) at the current terminal. The path must
    // be free, or hold a link whose target is gone (left by a simulator that
    // was killed), which is replaced in one step; anything else there (a
    // file, a folder, a link to something that exists, such as another
    // running simulator's terminal) is left alone and refused. `error` says
    // why when the outcome is not Made.
    LinkOutcome Link(std::string& error);

    // Unplugs after `after`: the terminal closes (the host sees a hang-up),
    // and after `downMs` a new one comes up behind the same --link path.
    // Ignored while an unplug is already pending or under way.
    void RequestUnplug(std::chrono::milliseconds after, uint32_t downMs);

    // Starts receiving and the timers.
    void Start();
    // Sends Disconnected (when a host is there), stops everything and closes
    // the terminal. Idempotent.
    void Shutdown();

    // Quit requested by a script (or by the program on a signal).
    void RequestQuit();
    bool QuitRequested() const { return quit_.load(); }
    // Waits up to `timeout` for a quit request.
    bool WaitForQuit(std::chrono::milliseconds timeout);

    // Writes the state JSON to the dump file, or to `fallback` when no file
    // was configured. False if it could not be written. Not to be called
    // with mutex_ held.
    bool DumpState(std::FILE* fallback);
    std::string StateJson();
    DeviceSnapshot Snapshot();

    // Sends a heartbeat now (when a host is there), outside the period.
    void SendHeartbeatNow();
    // The terminal view redraws at once, from a cleared screen (on resize).
    void RedrawView();

    // ScriptTarget
    void ScriptLog(const std::string& line) override;
    void WaitForHandshake(const std::atomic<bool>& stop) override;
    void SendEventRecord(uint32_t type, const std::vector<uint8_t>& data, const std::string& extra) override;
    void SetStatus(int8_t status) override;
    void SetEnabled(bool enabled) override;
    void SetHeartbeat(bool on) override;
    bool SendModule(const std::string& name, const std::vector<uint8_t>* bytes) override;
    void Restart(uint16_t delayMs) override;
    void Unplug(uint32_t downMs) override { RequestUnplug(std::chrono::milliseconds(0), downMs); }
    void Quit() override { RequestQuit(); }

private:
    struct Sensor {
        std::string id;
        std::string type;
        uint16_t nameId = 0;
        uint16_t periodMs = 0;
        Clock::time_point due{};
        uint64_t samples = 0;
        float lastValue = 0;
        bool toggled = false;  // motion sensors: current state
    };

    void OnTransmission(uint8_t type, const uint8_t* payload, std::size_t length);
    void OnRequest(const uint8_t* payload, std::size_t length);
    void OnCommand(const uint8_t* payload, std::size_t length);
    void OnFile(const uint8_t* payload, std::size_t length);

    void SendEvent(const uint8_t* record, const std::string& extra);
    void SendError(uint8_t errorType, const std::string& message, const std::string& detail);
    void SendConnectionEvent(uint32_t type);
    void SendHeartBeat();
    void SendDueModuleData(Clock::time_point now);
    float NextSample(Sensor& sensor, Clock::time_point now);
    void SendModuleRecords(const std::vector<std::pair<const Sensor*, std::vector<uint8_t>>>& records);

    void ApplyConfiguration(const config::HalyxConfiguration& configuration);  // under mutex_
    void BeginRestart(uint16_t delayMs);
    void Boot();
    void TimerLoop();
    void PlugLoop();
    // Removes the --link path if it is still the link this program made.
    // The name goes before the terminal does, as a by-id link goes with its
    // device: a closed terminal's own name may be handed to another program,
    // which a host still following the name must not reach.
    void RemoveLink();
    void StateChanged();
    // "major.minor.patch" of the firmware the device reports.
    std::string FirmwareText() const;

    SimOptions options_;
    EventLog& log_;
    DeviceLink link_;
    TerminalView view_;

    // One dump at a time, each snapshot taken inside it: the reader and the
    // timer both dump, and would otherwise write the same aside file at once
    // or rename an older snapshot over a newer one. Taken before mutex_.
    std::mutex dumpMutex_;

    mutable std::mutex mutex_;  // everything below
    std::condition_variable cv_;
    std::string configText_;
    std::string configSource_;
    uint64_t uploads_ = 0;
    uint64_t invalidUploads_ = 0;
    std::unique_ptr<ZoneStore> zones_;
    std::vector<Sensor> sensors_;
    std::map<std::string, uint32_t> files_;
    int8_t status_;
    bool enabled_ = true;
    bool heartbeatOn_ = true;
    bool up_ = true;
    Clock::time_point bootAt_{};
    uint64_t restarts_ = 0;
    uint64_t handshakes_ = 0;
    uint64_t commands_ = 0;
    uint64_t badCommands_ = 0;
    uint64_t errorsSent_ = 0;
    Clock::time_point start_;
    Clock::time_point nextHeartbeat_{};
    std::optional<Clock::time_point> lastHeartbeat_;
    std::mt19937 random_;

    std::atomic<bool> quit_{false};
    std::mutex quitMutex_;
    std::condition_variable quitCv_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> redraw_{false};
    std::atomic<bool> shutDown_{false};
    std::thread timer_;

    struct UnplugRequest {
        Clock::time_point at;
        uint32_t downMs = 0;
    };
    std::mutex plugMutex_;  // the two below
    std::condition_variable plugCv_;
    std::optional<UnplugRequest> unplugRequest_;
    bool unplugged_ = false;
    std::thread plugThread_;

    // The terminal the --link path was made to name; empty while no link of
    // ours is there. Start-up and the replug thread only, one at a time.
    std::string linkedTo_;
};

}  // namespace halyx::sim
