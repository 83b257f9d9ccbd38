#include "script_runner.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

#include "event_log.h"
#include "halyx/name_id.hpp"

namespace halyx::sim {

namespace {

constexpr uint32_t kCustom = 256;
constexpr uint32_t kError = 32;
constexpr uint32_t kFatal = 64;
constexpr uint32_t kPin = 512;
constexpr uint32_t kEntity = 128;
constexpr uint32_t kEnabled = 2;
constexpr uint32_t kDisabled = 4;

bool ParseU32(const std::string& text, uint32_t& out, uint32_t max) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Everything after the first `skip` words of the line, as written.
std::string Rest(const std::string& line, std::size_t skip) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < skip; ++i) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) return {};
        pos = line.find_first_of(" \t", pos);
        if (pos == std::string::npos) return {};
    }
    pos = line.find_first_not_of(" \t", pos);
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Checks one line; empty result when fine, else the reason.
std::string ParseLine(const std::string& line, ScriptStep& step) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    const std::string& verb = w[0];
    const std::size_t args = w.size() - 1;
    auto need = [&](std::size_t min, std::size_t max) { return args >= min && args <= max; };

    if (verb == "sleep") {
        step.verb = ScriptVerb::Sleep;
        if (!need(1, 1) || !ParseU32(w[1], step.number, 3600000)) return "sleep needs milliseconds";
    } else if (verb == "wait-handshake") {
        step.verb = ScriptVerb::WaitHandshake;
        if (!need(0, 0)) return "wait-handshake takes no argument";
    } else if (verb == "event") {
        step.verb = ScriptVerb::Event;
        if (!need(1, 2) || !ParseEventType(w[1], step.number)) return "event needs a type name or number";
        if (args == 2 && (!ParseHex(w[2], step.bytes) || step.bytes.size() > 18)) {
            return "event data must be at most 18 bytes of hex";
        }
    } else if (verb == "custom") {
        step.verb = ScriptVerb::Custom;
        uint32_t type = 0;
        if (!need(1, 2) || !ParseU32(w[1], type, 255)) return "custom needs a type 0-255";
        step.code = static_cast<uint8_t>(type);
        if (args == 2 && (!ParseHex(w[2], step.bytes) || step.bytes.size() > 16)) {
            return "custom data must be at most 16 bytes of hex";
        }
    } else if (verb == "error" || verb == "fatal") {
        const bool fatal = verb == "fatal";
        step.verb = fatal ? ScriptVerb::Fatal : ScriptVerb::Error;
        if (args < 1 || !(fatal ? ParseFatalErrorType(w[1], step.code) : ParseErrorType(w[1], step.code))) {
            return verb + " needs a type name or number";
        }
        step.text = Rest(line, 2);
    } else if (verb == "pin") {
        step.verb = ScriptVerb::Pin;
        if (!need(1, 1) || !ParseU32(w[1], step.number, 255)) return "pin needs a number 0-255";
    } else if (verb == "entity") {
        step.verb = ScriptVerb::Entity;
        if (!need(1, 1)) return "entity needs a name";
        step.text = w[1];
    } else if (verb == "enable") {
        step.verb = ScriptVerb::Enable;
        if (!need(0, 0)) return "enable takes no argument";
    } else if (verb == "disable") {
        step.verb = ScriptVerb::Disable;
        if (!need(1, 1) || !ParseDisabledCause(w[1], step.code)) return "disable needs a cause";
    } else if (verb == "status") {
        step.verb = ScriptVerb::Status;
        if (!need(1, 1) || !ParseStatus(w[1], step.status)) return "status needs a status name";
    } else if (verb == "heartbeat") {
        step.verb = ScriptVerb::Heartbeat;
        if (!need(1, 1) || (w[1] != "on" && w[1] != "off")) return "heartbeat needs on or off";
        step.flag = w[1] == "on";
    } else if (verb == "module") {
        step.verb = ScriptVerb::Module;
        if (!need(1, 2)) return "module needs a module name";
        step.text = w[1];
        if (args == 2) {
            if (!ParseHex(w[2], step.bytes) || step.bytes.size() > 1024) return "module data must be hex";
            step.hasBytes = true;
        }
    } else if (verb == "restart") {
        step.verb = ScriptVerb::Restart;
        if (!need(1, 1) || !ParseU32(w[1], step.number, 65535)) return "restart needs milliseconds 0-65535";
    } else if (verb == "note") {
        step.verb = ScriptVerb::Note;
        step.text = Rest(line, 1);
    } else if (verb == "quit") {
        step.verb = ScriptVerb::Quit;
        if (!need(0, 0)) return "quit takes no argument";
    } else {
        return "unknown action '" + verb + "'";
    }
    return {};
}

}  // namespace

bool ParseScript(std::istream& in, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        const auto hash = raw.find('#');
        const std::string line = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (line.empty()) continue;
        ScriptStep step;
        step.line = number;
        step.source = line;
        const std::string reason = ParseLine(line, step);
        if (!reason.empty()) {
            error = "line " + std::to_string(number) + ": " + reason;
            steps.clear();
            return false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

ScriptRunner::ScriptRunner(std::vector<ScriptStep> steps, ScriptTarget& target)
    : steps_(std::move(steps)), target_(target) {}

ScriptRunner::~ScriptRunner() { Stop(); }

void ScriptRunner::Start() {
    if (!steps_.empty()) thread_ = std::thread([this] { Run(); });
}

void ScriptRunner::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool ScriptRunner::Sleep(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

void ScriptRunner::Run() {
    for (const ScriptStep& step : steps_) {
        if (stop_) return;
        Execute(step);
    }
}

void ScriptRunner::Execute(const ScriptStep& step) {
    // Steps that come from elsewhere (line 0) are logged by their sender.
    if (step.line > 0) target_.ScriptLog("SCRIPT line=" + std::to_string(step.line) + " " + step.source);
    std::vector<uint8_t> data(18, 0);
    switch (step.verb) {
    case ScriptVerb::Sleep: Sleep(step.number); break;
    case ScriptVerb::WaitHandshake: target_.WaitForHandshake(stop_); break;
    case ScriptVerb::Event: target_.SendEventRecord(step.number, step.bytes, {}); break;
    case ScriptVerb::Custom:
        data[0] = step.code;
        std::copy(step.bytes.begin(), step.bytes.end(), data.begin() + 1);
        data[17] = static_cast<uint8_t>(step.bytes.size());
        target_.SendEventRecord(kCustom, data, {});
        break;
    case ScriptVerb::Error:
    case ScriptVerb::Fatal: {
        data[0] = step.code;
        // The record holds 17 message bytes; a longer text also travels whole
        // as the extra payload.
        const std::size_t n = std::min<std::size_t>(step.text.size(), 17);
        std::copy_n(step.text.begin(), n, data.begin() + 1);
        target_.SendEventRecord(step.verb == ScriptVerb::Fatal ? kFatal : kError, data,
                                step.text.size() > 17 ? step.text : std::string());
        break;
    }
    case ScriptVerb::Pin:
        data[0] = static_cast<uint8_t>(step.number);
        target_.SendEventRecord(kPin, data, {});
        break;
    case ScriptVerb::Entity: {
        const auto id = NameIdBytes(step.text);
        data[0] = id[0];
        data[1] = id[1];
        target_.SendEventRecord(kEntity, data, {});
        break;
    }
    case ScriptVerb::Enable:
        target_.SetEnabled(true);
        target_.SendEventRecord(kEnabled, {}, {});
        break;
    case ScriptVerb::Disable:
        target_.SetEnabled(false);
        data[0] = step.code;
        target_.SendEventRecord(kDisabled, data, {});
        break;
    case ScriptVerb::Status: target_.SetStatus(step.status); break;
    case ScriptVerb::Heartbeat: target_.SetHeartbeat(step.flag); break;
    case ScriptVerb::Module:
        if (!target_.SendModule(step.text, step.hasBytes ? &step.bytes : nullptr)) {
            target_.ScriptLog("SCRIPT line=" + std::to_string(step.line) + " unknown module " + step.text);
        }
        break;
    case ScriptVerb::Restart: target_.Restart(static_cast<uint16_t>(step.number)); break;
    case ScriptVerb::Note: target_.ScriptLog("NOTE " + step.text); break;
    case ScriptVerb::Quit: target_.Quit(); break;
    }
}

}  // namespace halyx::sim
