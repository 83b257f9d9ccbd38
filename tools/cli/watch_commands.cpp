// events and modules: print what the device sends until the time is up.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command_support.h"
#include "event_format.h"

namespace halyx::cli {
namespace {

struct Output {
    bool json = false;
};

void PrintEvent(halyx_event* event, void* user) {
    const auto* output = static_cast<const Output*>(user);
    const std::string line = output->json ? JsonLine(EventJson(*event)) : EventText(*event);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintModuleData(const char* module, const uint8_t* data, size_t length, void* user) {
    const auto* output = static_cast<const Output*>(user);
    const std::span<const uint8_t> bytes(data, length);
    std::optional<float> sample;
    if (length == sizeof(float)) {  // one little-endian float32 sample
        const uint32_t bits = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                              uint32_t{data[3]} << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        sample = value;
    }
    std::string line;
    if (output->json) {
        nlohmann::ordered_json record{{"module", module}, {"bytes", HexBytes(bytes)}};
        if (sample) record["float"] = *sample;
        line = JsonLine(record);
    } else {
        line = std::string(module) + " bytes=" + (bytes.empty() ? std::string("-") : HexBytes(bytes));
        if (sample) {
            char number[48];
            std::snprintf(number, sizeof number, " float=%.3f", static_cast<double>(*sample));
            line += number;
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Watches the link while a command prints what the device sends. The link
// is down when the library no longer counts it as connected (the port hung
// up, or no heartbeat came for the library's liveness time). Without
// --follow that ends the command; with it the tool connects to the same
// port again, retrying with growing pauses, and says so at each drop and
// return (on standard error: standard output carries only the device's
// data).
class LinkWatch {
public:
    LinkWatch(DeviceSession& session, bool follow) : session_(session), follow_(follow) {}

    // False when the command should end because the link is gone.
    bool Check() {
        using Clock = std::chrono::steady_clock;
        if (halyx_IsConnected(session_.handle())) {
            if (down_) std::fprintf(stderr, "halyx: device reconnected\n");
            down_ = false;
            return true;
        }
        if (!follow_) {
            lost_ = true;
            return false;
        }
        const auto now = Clock::now();
        if (!down_) {
            std::fprintf(stderr, "halyx: device disconnected; waiting for it to return\n");
            down_ = true;
            pause_ = kFirstPause;
            next_try_ = now;
        }
        if (now >= next_try_) {
            session_.Reconnect();
            next_try_ = Clock::now() + pause_;
            pause_ = std::min(pause_ * 2, kLongestPause);
        }
        return true;
    }

    // The link went down and the command ended for it.
    bool lost() const { return lost_; }

private:
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{2000};

    DeviceSession& session_;
    const bool follow_;
    bool down_ = false;
    bool lost_ = false;
    std::chrono::milliseconds pause_{kFirstPause};
    std::chrono::steady_clock::time_point next_try_{};
};

int Ended(const LinkWatch& watch) { return watch.lost() ? ReportMessage("device disconnected") : kExitOk; }

}  // namespace

int RunEvents(const LinkOptions& link, const WatchOptions& watch, bool json) {
    Output output{json};  // outlives the session, whose callbacks use it
    DeviceSession session;
    halyx_AddEventHandler(session.handle(), PrintEvent, &output);
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    LinkWatch link_watch(session, watch.follow);
    RunFor(watch.seconds, std::chrono::milliseconds(50), [&] { return link_watch.Check(); });
    return Ended(link_watch);
}

int RunModules(const LinkOptions& link, const std::vector<std::string>& requested, const WatchOptions& watch,
               bool json) {
    Output output{json};  // outlives the session, whose callbacks use it
    DeviceSession session;
    if (const int opened = session.Open(link); opened != kExitOk) return opened;
    // The configuration says which modules exist; a name it does not hold
    // would never see data.
    auto text = DownloadConfig(session, kDefaultConfigTimeoutMs);
    if (!text) return kExitFailure;
    auto configuration = ReadConfig(*text, "the device's configuration");
    if (!configuration) return kExitFailure;
    std::vector<std::string> configured;
    if (configuration->sensors) {
        for (const auto& module : *configuration->sensors) configured.push_back(module.id);
    }
    if (configured.empty()) return ReportMessage("the device's configuration names no modules");
    for (const auto& module : requested) {
        if (std::find(configured.begin(), configured.end(), module) == configured.end()) {
            std::string known;
            for (const auto& name : configured) known += (known.empty() ? "" : ", ") + name;
            return ReportMessage("module \"" + module + "\" is not in the device's configuration (it has " + known +
                                 ")");
        }
    }
    const std::vector<std::string>& modules = requested.empty() ? configured : requested;
    for (const auto& module : modules) {
        halyx_error rc = halyx_RegisterModule(session.handle(), module.c_str(), PrintModuleData, &output);
        if (rc != HALYX_OK) return ReportError("registering module " + module, rc);
    }
    LinkWatch link_watch(session, watch.follow);
    RunFor(watch.seconds, std::chrono::milliseconds(10), [&] {
        halyx_PollModules(session.handle());
        return link_watch.Check();
    });
    return Ended(link_watch);
}

}  // namespace halyx::cli
