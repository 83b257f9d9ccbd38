#include "sim_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <nlohmann/json.hpp>

#include "config_check.h"
#include "halyx/name_id.hpp"
#include "transport/messages.h"

namespace halyx::sim {

namespace tx = internal::Transmission;

namespace {

constexpr uint8_t kRequestHandshake = 0;
constexpr uint8_t kRequestConfig = 13;
constexpr uint8_t kFileTransfer = 0;
constexpr uint8_t kFileConfiguration = 1;
constexpr std::size_t kFileHeaderSize = 37;

constexpr uint32_t kBeginInitialization = 0;
constexpr uint32_t kFinishInitialization = 1;
constexpr uint32_t kConnected = 8;
constexpr uint32_t kDisconnected = 16;
constexpr uint32_t kError = 32;
constexpr uint32_t kHeartBeat = 1024;

constexpr uint8_t kErrorInvalidFile = 1;
constexpr uint8_t kErrorInvalidConfigUpload = 10;

constexpr uint8_t kConnectionUsb = 0;
constexpr uint8_t kConnectionCan = 3;

constexpr uint16_t kMinModulePeriodMs = 10;
// Names tried for a link made aside before it replaces a stale one.
constexpr int kLinkAsideAttempts = 100;
// A restarting device with --reenumerate drops off the bus this long after
// the restart command, so that its Disconnected event still goes out.
constexpr auto kReenumerateAfter = std::chrono::milliseconds(50);
constexpr auto kViewPeriod = std::chrono::milliseconds(50);
constexpr auto kIdlePeriod = std::chrono::milliseconds(200);

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string RequestName(uint8_t type) {
    if (type == kRequestHandshake) return "Handshake";
    if (type == kRequestConfig) return "Config";
    return "Unsupported";
}

}  // namespace

std::string CheckConfig(const std::string& text, std::optional<config::HalyxConfiguration>& out) {
    out.reset();
    // What the halyx tool refuses to upload, the device refuses too: values
    // of a type the reader cannot use or numbers that would not arrive as
    // written.
    if (std::optional<std::string> syntax = cli::JsonSyntaxError(text)) return *syntax;
    const std::vector<cli::ConfigProblem> problems = cli::CheckConfigValues(nlohmann::json::parse(text));
    if (!problems.empty()) return problems.front().path + " " + problems.front().message;
    try {
        out = config::ParseConfig(text);
    } catch (const std::exception& e) {
        return std::string("unusable value: ") + e.what();
    }
    return out ? std::string() : std::string("not a JSON text");
}

std::vector<uint8_t> EncodeSample(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24)};
}

SimDevice::SimDevice(SimOptions options, const config::HalyxConfiguration& configuration, EventLog& log)
    : options_(std::move(options)),
      log_(log),
      configText_(options_.configText),
      configSource_(options_.configSource),
      status_(options_.status),
      heartbeatOn_(options_.heartbeatMs > 0),
      start_(Clock::now()),
      random_(std::random_device{}()) {
    view_.SetEnabled(options_.view);
    std::lock_guard lock(mutex_);
    ApplyConfiguration(configuration);
}

SimDevice::~SimDevice() { Shutdown(); }

bool SimDevice::Open(std::string& error) { return link_.Open(error); }

SimDevice::LinkOutcome SimDevice::Link(std::string& error) {
    if (options_.linkPath.empty()) return LinkOutcome::Made;
    const std::string& path = options_.linkPath;
    const std::string target = link_.SlavePath();
    auto failed = [&](int code) {
        error = "cannot link " + path + ": " + std::strerror(code);
        return LinkOutcome::Failed;
    };
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return failed(errno);
        // Nothing there. symlink() never replaces, so something made there
        // in the meantime is refused below, not overwritten.
        if (::symlink(target.c_str(), path.c_str()) == 0) {
            linkedTo_ = target;
            return LinkOutcome::Made;
        }
        if (errno != EEXIST) return failed(errno);
        error = "--link " + path + " appeared while the link was being made; it is left alone";
        return LinkOutcome::Refused;
    }
    struct stat targetInfo {};
    const bool stale = S_ISLNK(info.st_mode) && ::stat(path.c_str(), &targetInfo) != 0 && errno == ENOENT;
    if (!stale) {
        std::string what = S_ISREG(info.st_mode) ? "a file" : S_ISDIR(info.st_mode) ? "a directory" : "a special file";
        if (S_ISLNK(info.st_mode)) {
            std::error_code ec;
            what = "a link to " + std::filesystem::read_symlink(path, ec).string() + ", which exists";
        }
        error = "--link " + path + " is " + what + "; only a link whose target is gone is replaced";
        return LinkOutcome::Refused;
    }
    // A link left by a simulator that was killed: replaced in one step by a
    // new link made aside, so the path never dangles into nothing while a
    // host looks it up. The aside name must be free: nothing is removed to
    // make room for it.
    for (int attempt = 0; attempt < kLinkAsideAttempts; ++attempt) {
        const std::string aside = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (::symlink(target.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return failed(errno);
        }
        if (::rename(aside.c_str(), path.c_str()) != 0) {
            const int code = errno;  // the first error is the one to report
            ::unlink(aside.c_str());
            return failed(code);
        }
        linkedTo_ = target;
        return LinkOutcome::Made;
    }
    return failed(EEXIST);
}

void SimDevice::RemoveLink() {
    if (linkedTo_.empty()) return;
    // Only our own link: whatever someone put there since stays.
    std::error_code ec;
    if (std::filesystem::read_symlink(options_.linkPath, ec).string() == linkedTo_ && !ec) {
        ::unlink(options_.linkPath.c_str());
    }
    linkedTo_.clear();
}

void SimDevice::RequestUnplug(std::chrono::milliseconds after, uint32_t downMs) {
    {
        std::lock_guard lock(plugMutex_);
        if (unplugRequest_ || unplugged_) return;
        unplugRequest_ = UnplugRequest{Clock::now() + after, downMs};
    }
    plugCv_.notify_all();
}

void SimDevice::PlugLoop() {
    const auto every = std::chrono::milliseconds(options_.replugEveryMs);
    Clock::time_point nextPeriodic = options_.replugEveryMs > 0 ? Clock::now() + every : Clock::time_point::max();
    std::unique_lock lock(plugMutex_);
    while (!stopping_) {
        const Clock::time_point due = unplugRequest_ ? std::min(unplugRequest_->at, nextPeriodic) : nextPeriodic;
        if (due == Clock::time_point::max()) {
            plugCv_.wait(lock);
        } else {
            plugCv_.wait_until(lock, due);
        }
        if (stopping_) break;
        const Clock::time_point now = Clock::now();
        uint32_t downMs = 0;
        if (unplugRequest_ && unplugRequest_->at <= now) {
            downMs = unplugRequest_->downMs;
            unplugRequest_.reset();
        } else if (now >= nextPeriodic) {
            downMs = options_.unplugMs;
            nextPeriodic = now + std::chrono::milliseconds(downMs) + every;
        } else {
            continue;
        }

        unplugged_ = true;
        lock.unlock();
        log_.Line("UNPLUG down=" + std::to_string(downMs));
        RemoveLink();
        link_.Close();
        lock.lock();
        plugCv_.wait_for(lock, std::chrono::milliseconds(downMs), [&] { return stopping_.load(); });
        if (stopping_) break;
        lock.unlock();
        std::string error;
        if (link_.Reopen(error) && Link(error) == LinkOutcome::Made) {
            log_.Line("PLUG port=" + link_.SlavePath());
        } else {
            log_.Line("BAD replug failed: " + error);
        }
        lock.lock();
        unplugged_ = false;
    }
}

void SimDevice::ApplyConfiguration(const config::HalyxConfiguration& configuration) {
    zones_ = std::make_unique<ZoneStore>(configuration);
    sensors_.clear();
    const Clock::time_point now = Clock::now();
    if (configuration.sensors) {
        for (const config::ModuleConfig& m : *configuration.sensors) {
            Sensor s;
            s.id = m.id;
            s.type = m.type;
            s.nameId = NameId(m.id);
            s.periodMs = m.pollingRateMs == 0 ? 0 : std::max(m.pollingRateMs, kMinModulePeriodMs);
            s.due = now + std::chrono::milliseconds(s.periodMs);
            sensors_.push_back(std::move(s));
        }
    }
}

void SimDevice::Start() {
    link_.Start([this](uint8_t type, const uint8_t* payload, std::size_t length) { OnTransmission(type, payload, length); },
                [this](bool attached) { log_.Line(attached ? "HOST attached" : "HOST detached"); },
                [this](const std::string& reason) { log_.Line("BAD dropped " + reason); });
    {
        std::lock_guard lock(mutex_);
        log_.Line("READY id=" + options_.deviceId + " firmware=" + FirmwareText() + " config=" + configSource_ +
                  " zones=" + std::to_string(zones_->Zones().size()) + " sensors=" + std::to_string(sensors_.size()));
        nextHeartbeat_ = Clock::now() + std::chrono::milliseconds(options_.heartbeatMs);
    }
    view_.Enter();
    timer_ = std::thread([this] { TimerLoop(); });
    plugThread_ = std::thread([this] { PlugLoop(); });
}

void SimDevice::Shutdown() {
    if (shutDown_.exchange(true)) return;
    stopping_ = true;
    cv_.notify_all();
    {
        std::lock_guard lock(plugMutex_);  // no wake-up lost between check and wait
    }
    plugCv_.notify_all();
    if (plugThread_.joinable()) plugThread_.join();
    RemoveLink();  // no replug can make it again now
    if (timer_.joinable()) timer_.join();
    view_.Leave();
    {
        std::lock_guard lock(mutex_);
        if (link_.HostAttached()) SendConnectionEvent(kDisconnected);
    }
    link_.Close();
    if (!options_.stateDumpPath.empty()) DumpState(nullptr);
}

void SimDevice::RequestQuit() {
    {
        std::lock_guard lock(quitMutex_);
        quit_ = true;
    }
    quitCv_.notify_all();
}

bool SimDevice::WaitForQuit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(quitMutex_);
    return quitCv_.wait_for(lock, timeout, [&] { return quit_.load(); });
}

// ---- receive path (reader thread) ----

void SimDevice::OnTransmission(uint8_t type, const uint8_t* payload, std::size_t length) {
    switch (static_cast<tx::TransmissionType>(type)) {
    case tx::TransmissionType::Request: OnRequest(payload, length); break;
    case tx::TransmissionType::Command: OnCommand(payload, length); break;
    case tx::TransmissionType::File: OnFile(payload, length); break;
    default:
        log_.Line("BAD unexpected transmission type=" + std::to_string(type) + " bytes=" + std::to_string(length));
        break;
    }
}

void SimDevice::OnRequest(const uint8_t* payload, std::size_t length) {
    if (length < internal::Request::kRequestHeaderSize) {
        log_.Line("BAD request of " + std::to_string(length) + " bytes");
        return;
    }
    const uint8_t type = payload[0];
    const uint32_t id = internal::ReadU32(payload + 1);
    std::string line = "REQ " + RequestName(type) + " id=" + std::to_string(id);
    if (type != kRequestHandshake && type != kRequestConfig) line += " type=" + std::to_string(type);

    std::unique_lock lock(mutex_);
    if (!up_) {
        log_.Line(line + " ignored=restarting");
        return;
    }
    std::vector<uint8_t> response(payload, payload + internal::Request::kRequestHeaderSize);
    if (type == kRequestHandshake) {
        if (length > internal::Request::kRequestHeaderSize) {
            line += " param=" + std::to_string(payload[internal::Request::kRequestHeaderSize]);
        }
        internal::Response::ResponseHandshakeInfo info;
        info.status = status_;
        const std::size_t idLength = std::min(options_.deviceId.size(), sizeof info.deviceId - 1);
        std::memcpy(info.deviceId, options_.deviceId.data(), idLength);
        info.versionMajor = options_.versionMajor;
        info.versionMinor = options_.versionMinor;
        info.versionPatch = options_.versionPatch;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        response.insert(response.end(), bytes, bytes + sizeof info);
        log_.Line(line);
        link_.Send(tx::TransmissionType::Response, response.data(), response.size());
        ++handshakes_;
        SendConnectionEvent(kConnected);
        lock.unlock();
        cv_.notify_all();
        return;
    }
    if (type == kRequestConfig) {
        line += " bytes=" + std::to_string(configText_.size());
        response.insert(response.end(), configText_.begin(), configText_.end());
        if (response.size() > tx::kMaxPayloadSize) {
            log_.Line(line + " error=too-large");
            return;
        }
        log_.Line(line);
        link_.Send(tx::TransmissionType::Response, response.data(), response.size());
        return;
    }
    // The meaning of the other request types is not defined for this device:
    // no answer, so the host's request times out.
    log_.Line(line);
}

void SimDevice::OnCommand(const uint8_t* payload, std::size_t length) {
    const DecodeResult decoded = DecodeCommand(payload, length);
    std::unique_lock lock(mutex_);
    if (!decoded.ok) {
        ++badCommands_;
        log_.Line("BAD command " + decoded.error + " bytes=" + Hex(payload, std::min<std::size_t>(length, 16)));
        lock.unlock();
        StateChanged();
        return;
    }
    const DecodedCommand& command = decoded.command;
    if (!up_) {
        log_.Line("CMD " + std::string(CommandName(command.commandType, command.command)) + " ignored=restarting");
        return;
    }
    ++commands_;
    ApplyOutcome outcome = zones_->Apply(command, Clock::now());
    log_.Line(outcome.logLine);
    for (const ErrorReport& e : outcome.errors) SendError(e.errorType, e.message, e.detail);
    if (outcome.restartDelayMs) BeginRestart(*outcome.restartDelayMs);
    lock.unlock();
    if (outcome.changed || outcome.restartDelayMs) StateChanged();
}

void SimDevice::OnFile(const uint8_t* payload, std::size_t length) {
    if (length < kFileHeaderSize) {
        log_.Line("BAD file of " + std::to_string(length) + " bytes");
        return;
    }
    const uint8_t kind = payload[0];
    const uint32_t declared = internal::ReadU32(payload + 1);
    const std::size_t available = length - kFileHeaderSize;
    if (declared > available) {
        log_.Line("BAD file declares " + std::to_string(declared) + " bytes, " + std::to_string(available) +
                  " follow");
        return;
    }
    const uint8_t* data = payload + kFileHeaderSize;
    std::unique_lock lock(mutex_);
    if (!up_) {
        log_.Line("FILE kind=" + std::to_string(kind) + " ignored=restarting");
        return;
    }
    if (kind == kFileConfiguration) {
        const std::string text(reinterpret_cast<const char*>(data), declared);
        std::optional<config::HalyxConfiguration> parsed;
        const std::string problem = CheckConfig(text, parsed);
        if (!problem.empty()) {
            ++invalidUploads_;
            log_.Line("FILE Config bytes=" + std::to_string(declared) + " valid=0 reason=" + QuoteText(problem));
            SendError(kErrorInvalidConfigUpload, "invalid config", "Configuration upload refused: " + problem);
            return;
        }
        ++uploads_;
        configText_ = text;
        configSource_ = "upload";
        ApplyConfiguration(*parsed);
        log_.Line("FILE Config bytes=" + std::to_string(declared) + " valid=1");
        log_.Line("CONFIG source=upload zones=" + std::to_string(zones_->Zones().size()) +
                  " groups=" + std::to_string(zones_->GroupCount()) + " sensors=" + std::to_string(sensors_.size()));
        lock.unlock();
        StateChanged();
        return;
    }
    if (kind == kFileTransfer) {
        const char* name = reinterpret_cast<const char*>(payload + 5);
        const std::string path(name, strnlen(name, 32));
        files_[path] = declared;
        log_.Line("FILE Transfer path=" + QuoteText(path) + " bytes=" + std::to_string(declared));
        lock.unlock();
        StateChanged();
        return;
    }
    log_.Line("FILE Unsupported kind=" + std::to_string(kind) + " bytes=" + std::to_string(declared));
    SendError(kErrorInvalidFile, "file kind " + std::to_string(kind), {});
}

// ---- sending (callers hold mutex_ unless noted) ----

void SimDevice::SendEvent(const uint8_t* record, const std::string& extra) {
    std::vector<uint8_t> payload(record, record + internal::Eventing::kEventRecordSize);
    payload.insert(payload.end(), extra.begin(), extra.end());
    if (link_.Send(tx::TransmissionType::Event, payload.data(), payload.size(), true)) {
        log_.Line(DescribeEvent(record, extra));
    } else {
        log_.Line(DescribeEvent(record, extra) + " sent=0");
    }
}

void SimDevice::SendError(uint8_t errorType, const std::string& message, const std::string& detail) {
    uint8_t record[internal::Eventing::kEventRecordSize] = {};
    std::memcpy(record, &kError, 4);
    record[4] = errorType;
    std::memcpy(record + 5, message.data(), std::min<std::size_t>(message.size(), 17));
    ++errorsSent_;
    SendEvent(record, detail);
}

void SimDevice::SendConnectionEvent(uint32_t type) {
    uint8_t record[internal::Eventing::kEventRecordSize] = {};
    std::memcpy(record, &type, 4);
    record[4] = options_.connectionType;
    SendEvent(record, {});
}

void SimDevice::SendHeartBeat() {
    uint8_t record[internal::Eventing::kEventRecordSize] = {};
    std::memcpy(record, &kHeartBeat, 4);
    record[4] = static_cast<uint8_t>(status_);
    record[5] = enabled_ ? 1 : 0;
    record[6] = options_.connectionType == kConnectionUsb ? 1 : 0;
    record[7] = options_.connectionType == kConnectionCan ? 1 : 0;
    SendEvent(record, {});
    lastHeartbeat_ = Clock::now();
}

float SimDevice::NextSample(Sensor& s, Clock::time_point now) {
    const double t = std::chrono::duration<double>(now - start_).count();
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const double tau = 2 * std::numbers::pi;
    double value = 0;
    if (Contains(s.type, "temp")) {
        value = 21.5 + 1.5 * std::sin(tau * t / 60) + 0.05 * noise(random_);
    } else if (Contains(s.type, "humid")) {
        value = 45 + 5 * std::sin(tau * t / 90) + 0.2 * noise(random_);
    } else if (Contains(s.type, "pir") || Contains(s.type, "motion")) {
        if (std::uniform_real_distribution<double>(0, 1)(random_) < 0.05) s.toggled = !s.toggled;
        value = s.toggled ? 1 : 0;
    } else if (Contains(s.type, "ambient") || Contains(s.type, "light") || Contains(s.type, "lux")) {
        value = 350 + 150 * std::sin(tau * t / 30) + 2 * noise(random_);
    } else {
        value = 50 + 50 * std::sin(tau * t / 20);
    }
    s.lastValue = static_cast<float>(value);
    ++s.samples;
    return s.lastValue;
}

void SimDevice::SendModuleRecords(const std::vector<std::pair<const Sensor*, std::vector<uint8_t>>>& records) {
    if (records.empty()) return;
    // Header (one unused byte, first identifier and length), first data, then
    // further records (identifier, length, data).
    std::vector<uint8_t> payload{0};
    for (const auto& [sensor, data] : records) {
        PutU16(payload, sensor->nameId);
        PutU16(payload, static_cast<uint16_t>(data.size()));
        payload.insert(payload.end(), data.begin(), data.end());
    }
    const bool sent = link_.Send(tx::TransmissionType::ModuleData, payload.data(), payload.size(), true);
    for (const auto& [sensor, data] : records) {
        log_.Line("MOD " + sensor->id + " id=" + HexId(sensor->nameId) + " bytes=" + Hex(data.data(), data.size()) +
                  (sent ? "" : " sent=0"));
    }
}

void SimDevice::SendDueModuleData(Clock::time_point now) {
    std::vector<std::pair<const Sensor*, std::vector<uint8_t>>> records;
    const bool active = up_ && options_.moduleData && link_.HostAttached();
    for (Sensor& s : sensors_) {
        if (s.periodMs == 0 || now < s.due) continue;
        s.due += std::chrono::milliseconds(s.periodMs);
        if (s.due <= now) s.due = now + std::chrono::milliseconds(s.periodMs);
        if (!active) continue;
        records.emplace_back(&s, EncodeSample(NextSample(s, now)));
    }
    SendModuleRecords(records);
}

// ---- restart ----

void SimDevice::BeginRestart(uint16_t delayMs) {
    SendConnectionEvent(kDisconnected);
    up_ = false;
    ++restarts_;
    bootAt_ = Clock::now() + std::chrono::milliseconds(delayMs);
    log_.Line("BOOT down delay=" + std::to_string(delayMs));
    cv_.notify_all();
    // As a USB device re-enumerates: off the bus for the restart, back under
    // a new terminal.
    if (options_.reenumerate) RequestUnplug(kReenumerateAfter, delayMs);
}

void SimDevice::Boot() {
    zones_->Reset();
    up_ = true;
    uint8_t record[internal::Eventing::kEventRecordSize] = {};
    std::memcpy(record, &kBeginInitialization, 4);
    SendEvent(record, {});
    std::memcpy(record, &kFinishInitialization, 4);
    SendEvent(record, {});
    SendConnectionEvent(kConnected);
    nextHeartbeat_ = Clock::now();
    log_.Line("BOOT up restarts=" + std::to_string(restarts_));
}

// ---- timers ----

void SimDevice::TimerLoop() {
    Clock::time_point nextView = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        bool booted = false;
        if (!up_ && now >= bootAt_) {
            Boot();
            booted = true;
        }
        if (up_ && heartbeatOn_ && options_.heartbeatMs > 0 && now >= nextHeartbeat_) {
            if (link_.HostAttached()) SendHeartBeat();
            nextHeartbeat_ += std::chrono::milliseconds(options_.heartbeatMs);
            if (nextHeartbeat_ <= now) nextHeartbeat_ = now + std::chrono::milliseconds(options_.heartbeatMs);
        }
        SendDueModuleData(now);
        if (redraw_.exchange(false)) nextView = now;
        if (view_.Enabled() && now >= nextView) {
            std::vector<std::string> header = {
                "halyx-sim  " + link_.SlavePath() + "  id=" + options_.deviceId +
                    "  status=" + std::string(StatusName(status_)) + (up_ ? "" : " (restarting)") +
                    "  host=" + (link_.HostAttached() ? "attached" : "none") + "  config=" + configSource_};
            view_.Draw(header, zones_->Views(now), log_.Recent());
            nextView = now + kViewPeriod;
        }
        if (booted) {
            lock.unlock();
            StateChanged();
            lock.lock();
            continue;
        }
        Clock::time_point wake = now + kIdlePeriod;
        if (!up_) wake = std::min(wake, bootAt_);
        if (up_ && heartbeatOn_ && options_.heartbeatMs > 0) wake = std::min(wake, nextHeartbeat_);
        for (const Sensor& s : sensors_) {
            if (s.periodMs != 0) wake = std::min(wake, s.due);
        }
        if (view_.Enabled()) wake = std::min(wake, nextView);
        cv_.wait_until(lock, wake, [&] { return stopping_.load() || redraw_.load(); });
    }
}

// ---- state ----

std::string SimDevice::StateJson() {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    nlohmann::json state;
    state["device"] = {{"id", options_.deviceId},
                       {"firmware", FirmwareText()},
                       {"status", StatusName(status_)},
                       {"up", up_},
                       {"enabled", enabled_},
                       {"heartbeat", heartbeatOn_ && options_.heartbeatMs > 0},
                       {"hostAttached", link_.HostAttached()},
                       {"handshakes", handshakes_},
                       {"restarts", restarts_}};
    state["config"] = {{"source", configSource_},
                       {"bytes", configText_.size()},
                       {"uploads", uploads_},
                       {"invalidUploads", invalidUploads_}};
    state["counters"] = {{"commands", commands_}, {"badCommands", badCommands_}, {"errorEvents", errorsSent_}};
    state["zones"] = zones_->ToJson(now);
    nlohmann::json modules = nlohmann::json::array();
    for (const Sensor& s : sensors_) {
        modules.push_back({{"id", s.id},
                           {"type", s.type},
                           {"nameId", s.nameId},
                           {"periodMs", s.periodMs},
                           {"samples", s.samples},
                           {"lastValue", s.lastValue}});
    }
    state["modules"] = std::move(modules);
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, bytes] : files_) files.push_back({{"path", path}, {"bytes", bytes}});
    state["files"] = std::move(files);
    return state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

DeviceSnapshot SimDevice::Snapshot() {
    DeviceSnapshot s;
    s.link = link_.Counters();
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    s.id = options_.deviceId;
    s.firmware = FirmwareText();
    s.status = StatusName(status_);
    s.configSource = configSource_;
    s.up = up_;
    s.hostAttached = link_.HostAttached();
    s.heartbeatOn = heartbeatOn_ && options_.heartbeatMs > 0;
    s.enabled = enabled_;
    if (lastHeartbeat_) {
        s.heartbeatAgeMs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastHeartbeat_).count());
    }
    s.handshakes = handshakes_;
    s.restarts = restarts_;
    s.commands = commands_;
    s.badCommands = badCommands_;
    s.errorEvents = errorsSent_;
    s.uploads = uploads_;
    for (const Sensor& sensor : sensors_) s.sensors.push_back(sensor.id);
    s.zones = zones_->Views(now);
    return s;
}

std::string SimDevice::FirmwareText() const {
    return std::to_string(options_.versionMajor) + "." + std::to_string(options_.versionMinor) + "." +
           std::to_string(options_.versionPatch);
}

bool SimDevice::DumpState(std::FILE* fallback) {
    std::lock_guard dumpLock(dumpMutex_);
    const std::string json = StateJson() + "\n";
    if (options_.stateDumpPath.empty()) {
        if (fallback == nullptr) return false;
        std::fputs(json.c_str(), fallback);
        std::fflush(fallback);
        return true;
    }
    // Written aside and renamed, so a reader never sees half a file.
    const std::string temp = options_.stateDumpPath + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << json;
        if (!out.flush()) return false;
    }
    return std::rename(temp.c_str(), options_.stateDumpPath.c_str()) == 0;
}

void SimDevice::StateChanged() {
    if (!options_.stateDumpPath.empty()) DumpState(nullptr);
}

void SimDevice::SendHeartbeatNow() {
    std::lock_guard lock(mutex_);
    if (up_ && link_.HostAttached()) SendHeartBeat();
}

void SimDevice::RedrawView() {
    view_.Invalidate();
    {
        std::lock_guard lock(mutex_);
        redraw_ = true;
    }
    cv_.notify_all();
}

// ---- script target ----

void SimDevice::ScriptLog(const std::string& line) { log_.Line(line); }

void SimDevice::WaitForHandshake(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    while (handshakes_ == 0 && !stop && !stopping_) {
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void SimDevice::SendEventRecord(uint32_t type, const std::vector<uint8_t>& data, const std::string& extra) {
    uint8_t record[internal::Eventing::kEventRecordSize] = {};
    std::memcpy(record, &type, 4);
    std::memcpy(record + 4, data.data(), std::min<std::size_t>(data.size(), internal::Eventing::kEventDataSize));
    std::lock_guard lock(mutex_);
    if (type == kError) ++errorsSent_;
    SendEvent(record, extra);
}

void SimDevice::SetStatus(int8_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void SimDevice::SetEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

void SimDevice::SetHeartbeat(bool on) {
    {
        std::lock_guard lock(mutex_);
        heartbeatOn_ = on;
        nextHeartbeat_ = Clock::now();
    }
    cv_.notify_all();
}

bool SimDevice::SendModule(const std::string& name, const std::vector<uint8_t>* bytes) {
    std::lock_guard lock(mutex_);
    for (Sensor& s : sensors_) {
        if (s.id != name) continue;
        std::vector<std::pair<const Sensor*, std::vector<uint8_t>>> records;
        records.emplace_back(&s, bytes ? *bytes : EncodeSample(NextSample(s, Clock::now())));
        SendModuleRecords(records);
        return true;
    }
    return false;
}

void SimDevice::Restart(uint16_t delayMs) {
    {
        std::lock_guard lock(mutex_);
        if (!up_) return;
        BeginRestart(delayMs);
    }
    StateChanged();
}

}  // namespace halyx::sim
