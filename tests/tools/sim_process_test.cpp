// The halyx-sim program as a separate process, driven through the SDK's C
// interface over its pseudo-terminal. Checks what the host sees (responses,
// events, module data) and what the device reports (its log lines and its
// state dump).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "halyx/halyx.h"
#include "halyx/version.h"
#include "support/hex.h"
#include "tools/sim_process.h"

namespace {

using halyx::test::Hex;
using halyx::test::SimProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("halyx-sim-test-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Copy of an event as the host received it.
struct SeenEvent {
    halyx_event event{};
    std::string extra;
    Clock::time_point at;
};

// A host: one device handle connected to the simulator, collecting events.
class Host {
public:
    Host() { EXPECT_EQ(halyx_CreateTessaron(&handle_), 0); }
    ~Host() {
        halyx_Disconnect(&handle_);
        halyx_DestroyTessaron(&handle_);
    }

    halyx_error Connect(const std::string& port) {
        halyx_AddEventHandler(&handle_, &Host::OnEvent, this);
        return halyx_ConnectWithBaud(&handle_, port.c_str(), 115200);
    }

    ts_base_t* handle() { return &handle_; }

    // Waits until an event of `type` matching `match` has arrived.
    std::optional<SeenEvent> WaitForEvent(int32_t type, std::chrono::milliseconds timeout,
                                          const std::function<bool(const SeenEvent&)>& match = {}) {
        std::unique_lock lock(mutex_);
        std::optional<SeenEvent> found;
        cv_.wait_for(lock, timeout, [&] {
            for (const SeenEvent& e : events_) {
                if (e.event.type == type && (!match || match(e))) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until `count` events of `type` have arrived; returns them all.
    std::vector<SeenEvent> WaitForEvents(int32_t type, std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::vector<SeenEvent> found;
        cv_.wait_for(lock, timeout, [&] {
            found.clear();
            for (const SeenEvent& e : events_) {
                if (e.event.type == type) found.push_back(e);
            }
            return found.size() >= count;
        });
        return found;
    }

private:
    static void OnEvent(halyx_event* event, void* user) {
        auto* self = static_cast<Host*>(user);
        SeenEvent seen{*event, event->extra ? event->extra : "", Clock::now()};
        seen.event.extra = nullptr;
        std::lock_guard lock(self->mutex_);
        self->events_.push_back(std::move(seen));
        self->cv_.notify_all();
    }

    ts_base_t handle_{};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SeenEvent> events_;
};

// Polls the state dump file until `ready` accepts it.
std::optional<nlohmann::json> WaitForState(const std::string& path, const std::function<bool(const nlohmann::json&)>& ready,
                                           std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    std::optional<nlohmann::json> last;
    while (Clock::now() < deadline) {
        const std::string text = halyx::test::ReadWhole(path);
        if (!text.empty()) {
            nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
            if (!state.is_discarded()) {
                if (ready(state)) return state;
                last = std::move(state);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    if (last) ADD_FAILURE() << "last state: " << last->dump();
    return std::nullopt;
}

const nlohmann::json* ZoneIn(const nlohmann::json& state, const std::string& id) {
    for (const nlohmann::json& z : state["zones"]) {
        if (z["id"] == id) return &z;
    }
    return nullptr;
}

TEST(SimProcess, HandshakeReportsStatusAndSendsConnected) {
    SimProcess sim({"--status", "Error", "--connection", "UART", "--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    EXPECT_TRUE(halyx_IsConnected(host.handle()));
    EXPECT_EQ(halyx_GetDeviceHealth(host.handle()), HALYX_STATUS_ERROR);
    const auto connected = host.WaitForEvent(HALYX_EVENT_CONNECTED, 2s);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->event.connection.connType, HALYX_CONNECTION_UART);
    std::string line;
    ASSERT_TRUE(sim.WaitForLine("REQ Handshake", 2s, &line));
    EXPECT_NE(line.find(" param=2"), std::string::npos) << line;
    EXPECT_TRUE(sim.WaitForLine("EVT Connected connType=UART", 2s));
}

TEST(SimProcess, FirmwareMajorVersionDecidesTheHandshake) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"4.0.9", true}, {"4.255.1", true}, {"5.0.0", false}, {"3.9.9", false}};
    for (const auto& [firmware, accepted] : cases) {
        SimProcess sim({"--firmware", firmware, "--heartbeat-ms", "0"});
        Host host;
        EXPECT_EQ(host.Connect(sim.Port()) == 0, accepted) << firmware;
        EXPECT_TRUE(sim.WaitForLine("REQ Handshake", 2s)) << firmware;
    }
}

TEST(SimProcess, HeartbeatsKeepTheLinkAlive) {
    SimProcess sim({"--heartbeat-ms", "100"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    const std::vector<SeenEvent> beats = host.WaitForEvents(HALYX_EVENT_HEART_BEAT, 3, 3s);
    ASSERT_GE(beats.size(), 3u);
    for (const SeenEvent& b : beats) {
        EXPECT_EQ(b.event.heartBeat.status, HALYX_STATUS_ACTIVE);
        EXPECT_EQ(b.event.heartBeat.enabled, 1);
        EXPECT_EQ(b.event.heartBeat.usb, 1);
        EXPECT_EQ(b.event.heartBeat.can, 0);
    }
    halyx_connection_status status = halyx_GetCurrentStatus(host.handle());
    EXPECT_TRUE(status.connected);
}

TEST(SimProcess, ConfigurationDownloadUploadAndRefusedUpload) {
    SimProcess sim({"--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);

    char* text = nullptr;
    ASSERT_EQ(halyx_RequestConfigAlloc(host.handle(), &text, 3000), 0);
    EXPECT_EQ(std::string(text), halyx::test::ReadWhole(HALYX_SAMPLE_CONFIG_PATH));
    halyx_FreeString(text);

    const std::string porch =
        R"({"channels": {"c": {"length": 10, "zones": [{"id": "porch", "type": "strip", "length": 10}]}}})";
    ASSERT_EQ(halyx_ApplyConfig(host.handle(), porch.data(), porch.size()), 0);
    ASSERT_TRUE(sim.WaitForLine("FILE Config bytes=" + std::to_string(porch.size()) + " valid=1", 3s));
    EXPECT_TRUE(sim.WaitForLine("CONFIG source=upload zones=1 groups=0 sensors=0", 1s));
    ASSERT_EQ(halyx_RequestConfigAlloc(host.handle(), &text, 3000), 0);
    EXPECT_EQ(std::string(text), porch);
    halyx_FreeString(text);
    ASSERT_EQ(halyx_SetColor(host.handle(), "porch", halyx_color{4, 5, 6}), 0);
    EXPECT_TRUE(sim.WaitForLine("CMD SetColor zone=porch color=4,5,6", 2s));

    // Text that is not JSON, JSON the reader refuses, and values the halyx
    // tool refuses to upload (a type the reader would ignore, a number that
    // would wrap) are refused with an error event; the stored configuration
    // stays.
    struct Bad {
        std::string text;
        std::string reason;
    };
    // Each of a length of its own: the log lines are told apart by it.
    const std::vector<Bad> bad = {
        {"{ \"channels\": ", "parse error at line 1, column 15"},
        {R"({"channels": {"c": {"length": "ten"}}})", "channels.c.length is a string"},
        {R"({"channels": 5})", "channels is a number; an object is expected"},
        {R"({"channels": {"c": {"length": 10, "zones": [{"id": "z", "type": "strip", "length": 70000}]}}})",
         "channels.c.zones[0].length is 70000"},
    };
    for (const Bad& b : bad) {
        ASSERT_EQ(halyx_ApplyConfig(host.handle(), b.text.data(), b.text.size()), 0);
        std::string line;
        ASSERT_TRUE(sim.WaitForLine("FILE Config bytes=" + std::to_string(b.text.size()) + " valid=0", 3s, &line))
            << b.text;
        EXPECT_NE(line.find(b.reason), std::string::npos) << line;
    }
    const auto refused = host.WaitForEvent(HALYX_EVENT_ERROR, 2s, [](const SeenEvent& e) {
        return e.event.error.errorType == HALYX_ERROR_TYPE_INVALID_CONFIG_UPLOAD;
    });
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->extra.empty());
    ASSERT_EQ(halyx_RequestConfigAlloc(host.handle(), &text, 3000), 0);
    EXPECT_EQ(std::string(text), porch);
    halyx_FreeString(text);
}

TEST(SimProcess, EveryCommandKindIsDecoded) {
    const std::string dump = TempPath("commands.json");
    std::filesystem::remove(dump);
    SimProcess sim({"--state-dump", dump});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    ts_base_t* h = host.handle();

    std::vector<uint8_t> pixels(180);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3);
    halyx_matrix_text_flags flags{};
    flags.showBackground = 1;
    flags.noScroll = 1;
    const uint8_t badCommand[] = {0x01, 0x0B, 0x00};

    struct Case {
        std::function<halyx_error()> send;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[&] { return halyx_SetColor(h, "desk", {255, 0, 16}); }, "CMD SetColor zone=desk color=255,0,16"},
        {[&] { return halyx_SetGroupColor(h, "workspace", {1, 2, 3}); },
         "CMD SetGroupColor group=workspace zones=desk,shelf color=1,2,3"},
        {[&] { return halyx_SetAnimation(h, "desk", 3, {10, 20, 30}, 70000, true, false); },
         "CMD SetAnimation zone=desk animation=Breathe delay=4464 color=10,20,30 reversed=1 oneShot=0"},
        {[&] { return halyx_SetAnimation(h, "shelf", 1000, {1, 1, 1}, 10, false, false); },
         "CMD SetAnimation zone=shelf animation=None delay=10 color=1,1,1 reversed=0 oneShot=0"},
        {[&] { return halyx_SetGroupAnimation(h, "everything", 12, {138, 43, 226}, 75, false, true); },
         "CMD SetGroupAnimation group=everything zones=desk,shelf,matrix animation=Comet delay=75 "
         "color=138,43,226 reversed=0 oneShot=1"},
        {[&] { return halyx_SetAnimationSequence(h, "shelf", "evening"); },
         "CMD SetAnimationSequence zone=shelf sequence=evening"},
        {[&] { return halyx_SetImageSequence(h, "matrix", "logo", {1, 2, 3}, true, false); },
         "CMD SetImageSequence zone=matrix image=logo color=1,2,3 setColor=1 oneShot=0"},
        {[&] { return halyx_SetGroupImageSequence(h, "everything", "flame", {0, 0, 0}, false, true); },
         "CMD SetGroupImageSequence group=everything zones=desk,shelf,matrix image=flame color=0,0,0 setColor=0 "
         "oneShot=1"},
        {[&] { return halyx_SetText(h, "matrix", "Hello \"you\"", {255, 255, 0}, 1, 60, false); },
         "CMD SetText zone=matrix text=\"Hello \\\"you\\\"\" color=255,255,0 direction=1 delay=60 oneShot=0 "
         "background=0,0,0 font=0 align=0 flags=0 offset=0"},
        {[&] { return halyx_SetGroupText(h, "workspace", "hi", {9, 9, 9}, 0, 100, true); },
         "CMD SetGroupText group=workspace zones=desk,shelf text=\"hi\" color=9,9,9 direction=0 delay=100 "
         "oneShot=1 background=0,0,0 font=0 align=0 flags=0 offset=0"},
        {[&] {
             return halyx_SetGroupTextAdvanced(h, "everything", "Hi there", {255, 0, 0}, 2, 50, false, {0, 0, 64}, 1, 2,
                                               flags, -3);
         },
         "CMD SetGroupText group=everything zones=desk,shelf,matrix text=\"Hi there\" color=255,0,0 direction=2 "
         "delay=50 oneShot=0 background=0,0,64 font=1 align=2 flags=10 offset=-3"},
        {[&] { return halyx_SetTextAdvanced(h, "desk", "x", {1, 1, 1}, 3, 1, true, {2, 2, 2}, 0, 0, flags, 7); },
         "CMD SetText zone=desk text=\"x\" color=1,1,1 direction=3 delay=1 oneShot=1 background=2,2,2 font=0 "
         "align=0 flags=10 offset=7"},
        {[&] { return halyx_SetGroupAnimationSequence(h, "workspace", "alert"); },
         "CMD SetGroupAnimationSequence group=workspace zones=desk,shelf sequence=alert"},
        {[&] { return halyx_UpdateDirectBuffer(h, "desk", pixels.data(), pixels.size(), false); },
         "CMD SetDirectBuffer zone=desk bytes=180 delta=0"},
        {[&] { return halyx_SendRawCommand(h, badCommand, sizeof badCommand); },
         "BAD command unknown LED command 11 bytes=010b00"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.send(), 0) << c.line;
        std::string seen;
        EXPECT_TRUE(sim.WaitForLine(c.line, 3s, &seen)) << "expected: " << c.line;
        if (!seen.empty()) {
            EXPECT_EQ(seen, c.line);
        }
    }
    EXPECT_EQ(sim.CountLines("error="), 0u);

    // Fourteen decoded commands and the undecodable one.
    const auto state = WaitForState(dump, [](const nlohmann::json& s) {
        return s["counters"]["commands"] == 14 && s["counters"]["badCommands"] == 1;
    });
    ASSERT_TRUE(state);
    const nlohmann::json* desk = ZoneIn(*state, "desk");
    const nlohmann::json* shelf = ZoneIn(*state, "shelf");
    const nlohmann::json* matrix = ZoneIn(*state, "matrix");
    ASSERT_TRUE(desk != nullptr && shelf != nullptr && matrix != nullptr);
    EXPECT_EQ((*desk)["mode"], "direct");
    EXPECT_EQ((*desk)["frame"], Hex(pixels));
    EXPECT_EQ((*shelf)["mode"], "sequence");
    EXPECT_EQ((*shelf)["sequence"]["name"], "alert");
    EXPECT_EQ((*matrix)["mode"], "text");
    EXPECT_EQ((*matrix)["text"]["text"], "Hi there");
    EXPECT_EQ((*matrix)["text"]["offset"], -3);
    EXPECT_EQ((*matrix)["text"]["background"], nlohmann::json::array({0, 0, 64}));
    // Shown with its background on every LED.
    EXPECT_EQ((*matrix)["frame"].get<std::string>().substr(0, 12), "000040000040");
    std::filesystem::remove(dump);
}

TEST(SimProcess, DirectLedStreamIsRebuiltFromFullAndDeltaFrames) {
    const std::string dump = TempPath("direct.json");
    std::filesystem::remove(dump);
    SimProcess sim({"--state-dump", dump, "--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    halyx_direct_led* led = nullptr;
    // Five LEDs: 15 bytes, sent padded to 16. Full refresh every 3 deltas.
    ASSERT_EQ(halyx_DirectLEDCreate(host.handle(), "shelf", 5, 3, &led), 0);
    std::vector<uint8_t> frame(15);
    for (int n = 0; n < 5; ++n) {
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(n * 40 + i * (n + 1));
        ASSERT_EQ(halyx_DirectLEDUpdateRaw(led, frame.data(), frame.size()), 0);
    }
    halyx_DirectLEDDestroy(led);
    const auto state = WaitForState(dump, [](const nlohmann::json& s) {
        const nlohmann::json* z = ZoneIn(s, "shelf");
        return z && (*z)["mode"] == "direct" &&
               (*z)["direct"]["fullFrames"].get<int>() + (*z)["direct"]["deltaFrames"].get<int>() == 5;
    });
    ASSERT_TRUE(state);
    const nlohmann::json& shelf = *ZoneIn(*state, "shelf");
    EXPECT_EQ(shelf["direct"]["fullFrames"], 2);
    EXPECT_EQ(shelf["direct"]["deltaFrames"], 3);
    EXPECT_EQ(shelf["direct"]["bytes"], 16);
    // The shelf has 60 LEDs; the first five carry the last frame.
    EXPECT_EQ(shelf["frame"].get<std::string>().substr(0, 30), Hex(frame));
    std::filesystem::remove(dump);
}

TEST(SimProcess, UnknownNamesGiveEntityNotFound) {
    SimProcess sim({"--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    ASSERT_EQ(halyx_SetColor(host.handle(), "garage", {1, 1, 1}), 0);
    const auto zoneError = host.WaitForEvent(HALYX_EVENT_ERROR, 2s);
    ASSERT_TRUE(zoneError);
    EXPECT_EQ(zoneError->event.error.errorType, HALYX_ERROR_TYPE_ENTITY_NOT_FOUND);
    EXPECT_EQ(std::string(zoneError->event.error.msg).rfind("zone 0x", 0), 0u) << zoneError->event.error.msg;
    EXPECT_EQ(zoneError->extra.rfind("Unknown zone identifier 0x", 0), 0u) << zoneError->extra;
    EXPECT_TRUE(sim.WaitForLine("error=EntityNotFound", 1s));

    ASSERT_EQ(halyx_SetGroupColor(host.handle(), "garden", {1, 1, 1}), 0);
    EXPECT_TRUE(host.WaitForEvent(HALYX_EVENT_ERROR, 2s, [](const SeenEvent& e) {
        return std::string(e.event.error.msg).rfind("group 0x", 0) == 0;
    }));
}

TEST(SimProcess, RestartDisconnectsWaitsAndBootsAgain) {
    const std::string dump = TempPath("restart.json");
    std::filesystem::remove(dump);
    SimProcess sim({"--state-dump", dump, "--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    ASSERT_EQ(halyx_SetColor(host.handle(), "desk", {7, 7, 7}), 0);
    ASSERT_TRUE(sim.WaitForLine("CMD SetColor zone=desk", 2s));
    halyx_RestartDevice(host.handle(), 300);

    const auto down = host.WaitForEvent(HALYX_EVENT_DISCONNECTED, 2s);
    ASSERT_TRUE(down);
    const auto up = host.WaitForEvent(HALYX_EVENT_CONNECTED, 3s,
                                      [&](const SeenEvent& e) { return e.at > down->at; });
    ASSERT_TRUE(up);
    EXPECT_GE(up->at - down->at, 250ms);
    EXPECT_TRUE(host.WaitForEvent(HALYX_EVENT_BEGIN_INITIALIZATION, 1s));
    EXPECT_TRUE(host.WaitForEvent(HALYX_EVENT_FINISH_INITIALIZATION, 1s));
    EXPECT_TRUE(sim.WaitForLine("BOOT down delay=300", 1s));
    EXPECT_TRUE(sim.WaitForLine("BOOT up restarts=1", 1s));
    // A reboot forgets what the zones showed.
    const auto state = WaitForState(dump, [](const nlohmann::json& s) { return s["device"]["restarts"] == 1 && s["device"]["up"] == true; });
    ASSERT_TRUE(state);
    EXPECT_EQ((*ZoneIn(*state, "desk"))["mode"], "off");
    std::filesystem::remove(dump);
}

TEST(SimProcess, ModuleDataReachesRegisteredCallbacks) {
    SimProcess sim({"--heartbeat-ms", "0"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    struct Received {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> payloads;
    } received;
    auto callback = [](const char* id, const uint8_t* data, size_t length, void* user) {
        auto* r = static_cast<Received*>(user);
        std::lock_guard lock(r->mutex);
        r->payloads.emplace_back(id, std::vector<uint8_t>(data, data + length));
    };
    ASSERT_EQ(halyx_RegisterModule(host.handle(), "motion", callback, &received), 0);
    ASSERT_EQ(halyx_RegisterModule(host.handle(), "climate", callback, &received), 0);
    const auto deadline = Clock::now() + 4s;
    auto count = [&](const std::string& id) {
        std::lock_guard lock(received.mutex);
        return std::count_if(received.payloads.begin(), received.payloads.end(),
                             [&](const auto& p) { return p.first == id; });
    };
    while (Clock::now() < deadline && (count("motion") < 3 || count("climate") < 1)) {
        halyx_PollModules(host.handle());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(count("motion"), 3);
    ASSERT_GE(count("climate"), 1);
    std::lock_guard lock(received.mutex);
    for (const auto& [id, bytes] : received.payloads) {
        ASSERT_EQ(bytes.size(), 4u) << id;
        float value = 0;
        std::memcpy(&value, bytes.data(), 4);
        if (id == "motion") {
            EXPECT_TRUE(value == 0.0f || value == 1.0f) << value;
        } else {
            EXPECT_GT(value, 15.0f);
            EXPECT_LT(value, 30.0f);
        }
    }
    EXPECT_TRUE(sim.WaitForLine("MOD climate id=0x", 1s));
}

TEST(SimProcess, ScriptedEventsReachTheHost) {
    const std::string script = TempPath("events.script");
    {
        std::ofstream out(script);
        out << "wait-handshake\n"
               "sleep 50\n"
               "custom 7 0102\n"
               "error QueueFull the device queue overflowed\n"
               "pin 5\n"
               "module light 0000c842\n"
               "note done\n";
    }
    SimProcess sim({"--script", script, "--heartbeat-ms", "0", "--no-module-data"});
    Host host;
    ASSERT_EQ(host.Connect(sim.Port()), 0);
    const auto custom = host.WaitForEvent(HALYX_EVENT_CUSTOM, 3s);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->event.custom.customType, 7);
    EXPECT_EQ(custom->event.custom.length, 2);
    EXPECT_EQ(custom->event.custom.data[0], 1);
    EXPECT_EQ(custom->event.custom.data[1], 2);
    const auto error = host.WaitForEvent(HALYX_EVENT_ERROR, 2s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->event.error.errorType, HALYX_ERROR_TYPE_QUEUE_FULL);
    EXPECT_STREQ(error->event.error.msg, "the device queue ");
    EXPECT_EQ(error->extra, "the device queue overflowed");
    const auto pin = host.WaitForEvent(HALYX_EVENT_PIN_INTERRUPT, 2s);
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->event.pinInterrupt.pin, 5);
    ASSERT_TRUE(sim.WaitForLine("NOTE done", 2s));
    // The payload is on its way once the device logged the note after it.
    uint8_t light[4] = {};
    halyx_error got = HALYX_ERR_TIMEOUT;
    for (const auto deadline = Clock::now() + 2s; got != 0 && Clock::now() < deadline;) {
        got = halyx_GetLatestData(host.handle(), "light", light, sizeof light);
        if (got != 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(got, 0);
    float value = 0;
    std::memcpy(&value, light, 4);
    EXPECT_EQ(value, 100.0f);
    std::filesystem::remove(script);
}

TEST(SimProcess, SigtermSendsDisconnectedAndExitsCleanly) {
    const std::string link = TempPath("port-link");
    const std::string dump = TempPath("exit.json");
    std::filesystem::remove(link);
    std::filesystem::remove(dump);
    SimProcess sim({"--link", link, "--state-dump", dump, "--heartbeat-ms", "0"});
    ASSERT_EQ(std::filesystem::read_symlink(link).string(), sim.Port());
    Host host;
    ASSERT_EQ(host.Connect(link), 0);  // through the stable name

    ASSERT_EQ(::kill(sim.Pid(), SIGUSR1), 0);
    ASSERT_TRUE(sim.WaitForLine("STATE written", 2s));
    const auto state = WaitForState(dump, [](const nlohmann::json& s) { return s["zones"].size() == 3; });
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["device"]["handshakes"], 1);

    ASSERT_EQ(::kill(sim.Pid(), SIGTERM), 0);
    const auto gone = host.WaitForEvent(HALYX_EVENT_DISCONNECTED, 3s);
    ASSERT_TRUE(gone);
    EXPECT_EQ(sim.Wait(5s), 0);
    EXPECT_TRUE(sim.WaitForLine("EXIT reason=SIGTERM", 1s));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    std::filesystem::remove(dump);
}

TEST(SimProcess, AHostCanCloseThePortAndConnectAgain) {
    SimProcess sim({"--heartbeat-ms", "50"});
    {
        Host first;
        ASSERT_EQ(first.Connect(sim.Port()), 0);
        ASSERT_TRUE(first.WaitForEvent(HALYX_EVENT_HEART_BEAT, 2s));
    }
    ASSERT_TRUE(sim.WaitForLine("HOST detached", 2s));
    Host second;
    ASSERT_EQ(second.Connect(sim.Port()), 0);
    EXPECT_TRUE(second.WaitForEvent(HALYX_EVENT_HEART_BEAT, 2s));
    ASSERT_EQ(halyx_SetColor(second.handle(), "desk", {3, 2, 1}), 0);
    EXPECT_TRUE(sim.WaitForLine("CMD SetColor zone=desk color=3,2,1", 2s));
    EXPECT_EQ(sim.CountLines("REQ Handshake"), 2u);
    EXPECT_EQ(sim.CountLines("HOST attached"), 2u);
}

TEST(SimProcess, BadOptionsAndScriptsAreRefusedAtStart) {
    const std::string script = TempPath("bad.script");
    {
        std::ofstream out(script);
        out << "sleep 10\nlaunch rockets\n";
    }
    const std::string noChannels = TempPath("no-channels.json");
    std::ofstream(noChannels) << R"({"channels":5})";
    // A refusal is one line on standard error naming the program, and what
    // it says begins as given here; --help and --version print to standard
    // output and succeed.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says = {};
    };
    constexpr int kUsage = 2;
    const std::vector<Case> cases = {
        {{"--script", script}, kUsage, "halyx-sim: " + script + ": line 2"},
        {{"--script", "/"}, kUsage, "halyx-sim: cannot read /: Is a directory"},
        {{"--firmware", "4.2"}, kUsage, "halyx-sim: bad --firmware"},
        {{"--firmware", "4.x"}, kUsage},
        {{"--status", "Sleepy"}, kUsage},
        {{"--config", "/nonexistent.json"}, kUsage, "halyx-sim: cannot read /nonexistent.json: No such file"},
        {{"--config", "/"}, kUsage, "halyx-sim: cannot read /: Is a directory"},
        {{"--config", noChannels}, kUsage, "halyx-sim: invalid configuration: channels is a number"},
        {{"--heartbeat-ms", "soon"}, kUsage, "halyx-sim: "},
        {{"--bogus"}, kUsage, "halyx-sim: The following argument was not expected: --bogus"},
        {{"--http", "localhost"}, kUsage},
        {{"--http", "70000"}, kUsage},
        // Another address than loopback only when asked for.
        {{"--http", "0.0.0.0:0"}, kUsage},
        {{"--help"}, 0, "halyx-sim: a virtual LED controller"},
        {{"--version"}, 0, std::string("halyx-sim ") + HALYX_VERSION_STRING + "\n"},
    };
    for (const Case& c : cases) {
        const halyx::test::RunResult run = halyx::test::RunProgram(HALYX_SIM_PATH, c.args, 10s);
        std::string args;
        for (const std::string& a : c.args) args += a + " ";
        SCOPED_TRACE(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& said = c.status == 0 ? run.out : run.err;
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        if (c.status != 0) {
            EXPECT_EQ(run.err.rfind("halyx-sim: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    std::filesystem::remove(script);
    std::filesystem::remove(noChannels);
}

// ---- unplug, replug and reconnection ----

// Connection-state changes as the callback reported them, in order.
class LinkWatch {
public:
    struct Change {
        bool connected;
        Clock::time_point at;
    };

    static void Callback(bool connected, void* user) {
        auto* self = static_cast<LinkWatch*>(user);
        std::lock_guard lock(self->mutex_);
        self->changes_.push_back({connected, Clock::now()});
        self->count_.store(self->changes_.size());
        self->cv_.notify_all();
    }

    // Waits for a change to `connected` at index `from` or later; its index,
    // or nothing on time-out.
    std::optional<std::size_t> WaitFor(bool connected, std::size_t from, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        cv_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < changes_.size(); ++i) {
                if (changes_[i].connected == connected) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<Change> Changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

    // Number of changes so far, readable without the lock.
    std::size_t Count() const { return count_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Change> changes_;
    std::atomic<std::size_t> count_{0};
};

// What a LinkWatch heard, for failure messages: "1 0 1".
std::string Heard(LinkWatch& watch) {
    std::string heard;
    for (const auto& change : watch.Changes()) heard += change.connected ? "1 " : "0 ";
    return heard;
}

// Removes a path when the test ends, should the simulator not have got to
// remove its --link itself.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// True when a descriptor of this process refers to `path` (a terminal the
// library should have let go).
bool HoldsDescriptorOn(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path) return true;
    }
    return false;
}

std::size_t ThreadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The terminal the --link path points at now.
std::string LinkTarget(const std::string& link) { return std::filesystem::read_symlink(link).string(); }

bool WaitForCount(SimProcess& sim, const std::string& part, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (sim.CountLines(part) < n) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(SimProcess, RefusedHandshakeSaysWhy) {
    SimProcess sim({"--firmware", "5.0.1", "--heartbeat-ms", "0"});
    ts_base_t handle{};
    ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
    EXPECT_EQ(halyx_Connect(&handle, sim.Port().c_str()), HALYX_ERR_IO);
    EXPECT_STREQ(halyx_GetLastErrorText(), "device firmware 5.0.1, this library speaks 4");
    halyx_DestroyTessaron(&handle);
}

// --link takes a path only when it is free or holds a link whose target is
// gone. Anything else there (a file, a directory, another running
// simulator's link) is refused with a usage error and left exactly as it
// was; and what replaced the link while the simulator ran is not removed at
// its exit.
TEST(SimProcess, LinkPathIsNeverTakenFromAnother) {
    const std::string live = TempPath("live-link");
    const RemovedAtEnd liveCleanup{live};
    SimProcess first({"--link", live, "--heartbeat-ms", "0"});
    const std::string file = TempPath("link-file");
    const std::string folder = TempPath("link-folder");
    const RemovedAtEnd fileCleanup{file}, folderCleanup{folder};
    std::ofstream(file) << "keep me\n";
    std::filesystem::create_directory(folder);

    struct Case {
        std::string path;
        std::function<bool()> intact;
    };
    const std::vector<Case> cases = {
        {file, [&] { return !std::filesystem::is_symlink(file) && halyx::test::ReadWhole(file) == "keep me\n"; }},
        {folder, [&] { return !std::filesystem::is_symlink(folder) && std::filesystem::is_empty(folder); }},
        {live, [&] { return std::filesystem::is_symlink(live) && LinkTarget(live) == first.Port(); }},
    };
    for (const Case& c : cases) {
        const halyx::test::RunResult run =
            halyx::test::RunProgram(HALYX_SIM_PATH, {"--log", "--link", c.path, "--heartbeat-ms", "0"}, 10s);
        EXPECT_EQ(run.status, 2) << c.path << ": " << run.err;
        EXPECT_EQ(run.err.rfind("halyx-sim: --link " + c.path, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out.find("PORT "), std::string::npos) << run.out;
        EXPECT_TRUE(c.intact()) << c.path;
    }
    Host host;
    EXPECT_EQ(host.Connect(live), 0);  // the first simulator kept its name

    // A link to a terminal that is gone, as a killed simulator leaves it.
    const std::string stale = TempPath("stale-link");
    const RemovedAtEnd staleCleanup{stale};
    std::filesystem::create_symlink(TempPath("gone-terminal"), stale);
    SimProcess taker({"--link", stale, "--heartbeat-ms", "0"});
    EXPECT_EQ(LinkTarget(stale), taker.Port());
    std::filesystem::remove(stale);
    std::ofstream(stale) << "mine now\n";
    EXPECT_EQ(taker.Terminate(5s), 0);
    EXPECT_EQ(halyx::test::ReadWhole(stale), "mine now\n");
}

bool WaitConnected(ts_base_t* handle, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!halyx_IsConnected(handle)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(SimReconnect, AutoReconnectFollowsTheDeviceThroughUnplugsAndKeepsHandlers) {
    const std::string link = TempPath("replug-link");
    const RemovedAtEnd linkCleanup{link};
    SimProcess sim({"--link", link, "--unplug-ms", "300", "--heartbeat-ms", "100"});
    LinkWatch watch;  // outlives the handle, whose Disconnect reports to it
    Host host;
    halyx_SetConnectionStateCallback(host.handle(), &LinkWatch::Callback, &watch);
    ASSERT_EQ(halyx_SetAutoReconnect(host.handle(), true), HALYX_OK);
    ASSERT_EQ(host.Connect(link), 0);
    // The device's Connected event follows the handshake's answer; each round
    // counts from after it.
    ASSERT_TRUE(watch.WaitFor(true, 0, 2s));

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const std::string oldPort = LinkTarget(link);
        const std::size_t from = watch.Count();
        ASSERT_EQ(::kill(sim.Pid(), SIGUSR2), 0);
        const auto down = watch.WaitFor(false, from, 5s);
        ASSERT_TRUE(down);
        // Down at once, the old terminal already let go of.
        EXPECT_FALSE(halyx_IsConnected(host.handle()));
        EXPECT_FALSE(HoldsDescriptorOn(oldPort)) << oldPort;
        EXPECT_EQ(halyx_SetColor(host.handle(), "desk", {9, 9, 9}), HALYX_ERR_NOT_CONNECTED);

        const auto up = watch.WaitFor(true, *down + 1, 10s);
        ASSERT_TRUE(up);
        // The device's Connected event may be reported a moment before the
        // handshake's end is.
        EXPECT_TRUE(WaitConnected(host.handle(), 2s));
        EXPECT_TRUE(WaitForCount(sim, "PLUG port=", static_cast<std::size_t>(round), 2s));
        EXPECT_TRUE(WaitForCount(sim, "REQ Handshake", static_cast<std::size_t>(round) + 1, 2s));

        // The event handler registered before the first connect still hears
        // the device, and commands reach it.
        const Clock::time_point upAt = watch.Changes()[*up].at;
        EXPECT_TRUE(host.WaitForEvent(HALYX_EVENT_HEART_BEAT, 3s, [&](const SeenEvent& e) { return e.at > upAt; }));
        const auto shade = static_cast<uint8_t>(round);
        ASSERT_EQ(halyx_SetColor(host.handle(), "desk", {shade, shade, shade}), 0);
        const std::string n = std::to_string(round);
        EXPECT_TRUE(sim.WaitForLine("CMD SetColor zone=desk color=" + n + "," + n + "," + n, 2s));
        // The library's own report and the device's Connected event describe
        // one change: the callback hears it once.
        EXPECT_EQ(watch.Count(), from + 2) << Heard(watch);
    }
    halyx_link_stats stats{};
    stats.size = sizeof stats;
    ASSERT_EQ(halyx_GetLinkStats(host.handle(), &stats), HALYX_OK);
    EXPECT_EQ(stats.reconnects, 3u);
}

TEST(SimReconnect, WithoutReconnectionAHangUpReleasesThePortAndSaysSo) {
    const std::string link = TempPath("hangup-link");
    const RemovedAtEnd linkCleanup{link};
    SimProcess sim({"--link", link, "--unplug-ms", "200", "--heartbeat-ms", "0"});
    LinkWatch watch;  // outlives the handle, whose Disconnect reports to it
    Host host;
    halyx_SetConnectionStateCallback(host.handle(), &LinkWatch::Callback, &watch);
    ASSERT_EQ(host.Connect(link), 0);
    ASSERT_TRUE(watch.WaitFor(true, 0, 2s));  // the device's Connected event
    const std::string oldPort = LinkTarget(link);

    ASSERT_EQ(::kill(sim.Pid(), SIGUSR2), 0);
    const auto down = watch.WaitFor(false, 0, 5s);
    ASSERT_TRUE(down);
    EXPECT_FALSE(HoldsDescriptorOn(oldPort));
    EXPECT_EQ(halyx_SetColor(host.handle(), "desk", {1, 2, 3}), HALYX_ERR_NOT_CONNECTED);
    EXPECT_STREQ(halyx_GetLastErrorText(), "halyx_SetColor: Not connected");

    // The device comes back; nothing reconnects by itself.
    ASSERT_TRUE(sim.WaitForLine("PLUG port=", 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(watch.Count(), *down + 1) << Heard(watch);
    EXPECT_EQ(sim.CountLines("REQ Handshake"), 1u);
    EXPECT_EQ(halyx_SetColor(host.handle(), "desk", {1, 2, 3}), HALYX_ERR_NOT_CONNECTED);

    // Switching reconnection on now brings the link back.
    ASSERT_EQ(halyx_SetAutoReconnect(host.handle(), true), HALYX_OK);
    ASSERT_TRUE(watch.WaitFor(true, *down + 1, 10s));
    ASSERT_TRUE(WaitConnected(host.handle(), 2s));
    EXPECT_EQ(halyx_SetColor(host.handle(), "desk", {4, 5, 6}), HALYX_OK);
    EXPECT_TRUE(sim.WaitForLine("CMD SetColor zone=desk color=4,5,6", 2s));
}

TEST(SimReconnect, DisconnectAndDestroyStopRetriesAtOnce) {
    const std::string link = TempPath("stop-link");
    const RemovedAtEnd linkCleanup{link};
    // Unplugged for 800 ms: retries at about 100, 300, 700 and 1500 ms would
    // find the device back at the last one.
    SimProcess sim({"--link", link, "--unplug-ms", "800", "--heartbeat-ms", "0"});
    const std::size_t threadsBefore = ThreadCount();
    {
        LinkWatch watch;
        Host host;
        halyx_SetConnectionStateCallback(host.handle(), &LinkWatch::Callback, &watch);
        ASSERT_EQ(halyx_SetAutoReconnect(host.handle(), true), HALYX_OK);
        ASSERT_EQ(host.Connect(link), 0);
        ASSERT_EQ(::kill(sim.Pid(), SIGUSR2), 0);
        const auto down = watch.WaitFor(false, 0, 5s);
        ASSERT_TRUE(down);
        std::this_thread::sleep_for(250ms);  // a few attempts on the absent port
        ASSERT_EQ(halyx_Disconnect(host.handle()), HALYX_OK);
        ASSERT_TRUE(sim.WaitForLine("PLUG port=", 5s));
        std::this_thread::sleep_for(1200ms);  // past the retry that would have found it
        EXPECT_FALSE(watch.WaitFor(true, *down + 1, 0ms));
        EXPECT_EQ(sim.CountLines("REQ Handshake"), 1u);
        EXPECT_FALSE(halyx_IsConnected(host.handle()));
    }
    // Destroying a handle that is retrying leaves no thread behind.
    {
        ts_base_t handle{};
        ASSERT_EQ(halyx_CreateTessaron(&handle), HALYX_OK);
        LinkWatch watch;
        halyx_SetConnectionStateCallback(&handle, &LinkWatch::Callback, &watch);
        ASSERT_EQ(halyx_SetAutoReconnect(&handle, true), HALYX_OK);
        ASSERT_EQ(halyx_Connect(&handle, link.c_str()), HALYX_OK);
        ASSERT_EQ(::kill(sim.Pid(), SIGUSR2), 0);
        const bool down = watch.WaitFor(false, 0, 5s).has_value();
        halyx_DestroyTessaron(&handle);
        ASSERT_TRUE(down);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The device restarts (and drops off the bus for it) while a thread streams
// direct LED frames: no call in the outage claims success (one on the line
// at the hang-up reports an I/O error), the stream
// resumes by itself, and the picture is right again at once because the
// first frame after the reconnection is a full one.
TEST(SimReconnect, DirectLedStreamSurvivesADeviceRestart) {
    const std::string link = TempPath("restart-link");
    const RemovedAtEnd linkCleanup{link};
    const std::string dump = TempPath("restart-stream.json");
    std::filesystem::remove(dump);
    SimProcess sim({"--link", link, "--reenumerate", "--state-dump", dump, "--heartbeat-ms", "0"});
    LinkWatch watch;  // outlives the handle, whose Disconnect reports to it
    Host host;
    halyx_SetConnectionStateCallback(host.handle(), &LinkWatch::Callback, &watch);
    ASSERT_EQ(halyx_SetAutoReconnect(host.handle(), true), HALYX_OK);
    ASSERT_EQ(host.Connect(link), 0);

    constexpr uint64_t kLeds = 60;
    halyx_direct_led* led = nullptr;
    // Interval 0: after the first frame only deltas, unless something forces a
    // full one.
    ASSERT_EQ(halyx_DirectLEDCreate(host.handle(), "shelf", kLeds, 0, &led), 0);

    struct Call {
        halyx_error result;
        bool upBefore;  // halyx_IsConnected around the call
        bool upAfter;
        std::size_t changesBefore;
    };
    std::vector<Call> calls;
    std::vector<uint8_t> frame(kLeds * 3);
    std::atomic<bool> stop{false};
    std::thread streamer([&] {
        for (uint32_t n = 0; !stop.load(); ++n) {
            for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(n + i * 3);
            const std::size_t changes = watch.Count();
            const bool upBefore = halyx_IsConnected(host.handle());
            const halyx_error result = halyx_DirectLEDUpdateRaw(led, frame.data(), frame.size());
            calls.push_back({result, upBefore, halyx_IsConnected(host.handle()), changes});
            std::this_thread::sleep_for(5ms);
        }
    });

    std::this_thread::sleep_for(200ms);
    const std::size_t from = watch.Count();
    halyx_RestartDevice(host.handle(), 400);
    // The device's Disconnected event, then the link back. The hang-up in
    // between is the same change and is not reported twice.
    const auto down = watch.WaitFor(false, from, 5s);
    const auto up = down ? watch.WaitFor(true, *down + 1, 10s) : std::nullopt;
    std::this_thread::sleep_for(300ms);
    stop.store(true);
    streamer.join();
    ASSERT_TRUE(up);
    ASSERT_EQ(*up, *down + 1);
    EXPECT_EQ(watch.Count(), *up + 1) << Heard(watch);
    ASSERT_TRUE(sim.WaitForLine("UNPLUG down=400", 1s));

    std::size_t outage = 0, sentAfter = 0;
    for (const Call& c : calls) {
        // A frame on the line when it hangs up is broken off and says so
        // (I/O error); once the link is back, none is.
        const bool brokenOffByTheHangUp = c.result == HALYX_ERR_IO && c.changesBefore <= *up;
        EXPECT_TRUE(c.result == HALYX_OK || c.result == HALYX_ERR_NOT_CONNECTED || brokenOffByTheHangUp)
            << c.result << " after " << c.changesBefore << " link changes";
        // The link only comes back once, so a call with the link down on
        // both sides ran wholly in the outage.
        if (!c.upBefore && !c.upAfter) {
            ++outage;
            EXPECT_NE(c.result, HALYX_OK) << "a frame claimed sent while the link was down";
        }
        if (c.changesBefore > *up && c.result == HALYX_OK) ++sentAfter;
    }
    EXPECT_GT(outage, 0u);
    EXPECT_GT(sentAfter, 0u);

    // The rebooted device shows exactly the last frame: a delta on its blank
    // zone would have shown something else.
    const std::string expected = Hex(frame);
    const auto state = WaitForState(dump, [&](const nlohmann::json& st) {
        const nlohmann::json* z = ZoneIn(st, "shelf");
        return z && (*z)["frame"] == expected;
    });
    EXPECT_TRUE(state);
    halyx_DirectLEDDestroy(led);
    std::filesystem::remove(dump);
}

TEST(SimReconnect, PeriodicReplugKeepsComingBackOnTheSameLinkPath) {
    const std::string link = TempPath("periodic-link");
    const RemovedAtEnd linkCleanup{link};
    SimProcess sim({"--link", link, "--replug-every", "300", "--unplug-ms", "100", "--heartbeat-ms", "0"});
    ASSERT_TRUE(WaitForCount(sim, "PLUG port=", 2, 5s));
    EXPECT_GE(sim.CountLines("UNPLUG down=100"), 2u);
    // The link names a live terminal again after each replug.
    LinkWatch watch;
    Host host;
    ASSERT_EQ(halyx_SetAutoReconnect(host.handle(), true), HALYX_OK);
    halyx_SetConnectionStateCallback(host.handle(), &LinkWatch::Callback, &watch);
    ASSERT_EQ(host.Connect(link), 0);
    std::size_t from = 0;
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const auto down = watch.WaitFor(false, from, 5s);
        ASSERT_TRUE(down);
        const auto up = watch.WaitFor(true, *down + 1, 5s);
        ASSERT_TRUE(up);
        from = *up + 1;
    }
}

// One HTTP/1.1 exchange with the simulator's web server on loopback: the
// whole reply as received (the server closes after it).
std::string HttpExchange(const std::string& port, const std::string& method, const std::string& path,
                         const std::string& body = {}) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) {
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    ::close(sock);
    return reply;
}

// The port of the simulator's "HTTP http://127.0.0.1:PORT/" line.
std::string WebPort(SimProcess& sim) {
    std::string line;
    if (!sim.WaitForLine("HTTP http://127.0.0.1:", 10s, &line)) return {};
    const std::size_t colon = line.rfind(':');
    return line.substr(colon + 1, line.rfind('/') - colon - 1);
}

// A request the server does not serve still says why, and a wrong method
// on a served path names the one it takes; text from the page reaches the
// log with its control characters escaped.
TEST(SimProcess, WebServerSaysWhyARequestIsNotServed) {
    SimProcess sim({"--http", "0", "--heartbeat-ms", "0"});
    const std::string port = WebPort(sim);
    ASSERT_FALSE(port.empty());
    struct Case {
        std::string method, path;
        std::string status;  // the status line's code
        std::string allow;   // the Allow header, "" for none
    };
    const std::vector<Case> cases = {
        {"GET", "/nowhere", "404", ""},          {"POST", "/api/state", "405", "GET, HEAD"},
        {"DELETE", "/", "405", "GET, HEAD"},     {"GET", "/api/action", "405", "POST"},
        {"PUT", "/api/heartbeat", "405", "POST"}, {"GET", "/api/state", "200", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const std::string reply = HttpExchange(port, c.method, c.path);
        EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 " + c.status + " ") << reply;
        const std::size_t bodyAt = reply.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos) << reply;
        const std::string head = reply.substr(0, bodyAt);
        if (c.allow.empty()) {
            EXPECT_EQ(head.find("\r\nAllow:"), std::string::npos) << head;
        } else {
            EXPECT_NE(head.find("\r\nAllow: " + c.allow + "\r\n"), std::string::npos) << head;
        }
        const nlohmann::json body = nlohmann::json::parse(reply.substr(bodyAt + 4), nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply;
        if (c.status != "200") {
            EXPECT_FALSE(body.value("error", "").empty()) << reply;
        }
    }

    const std::string reply = HttpExchange(port, "POST", "/api/action", R"({"line": "note \u001b[31mred\tend"})");
    EXPECT_EQ(reply.substr(0, 13), "HTTP/1.1 200 ") << reply;
    EXPECT_TRUE(sim.WaitForLine("WEB note \\x1b[31mred\\x09end", 2s)) << sim.Output();
    EXPECT_TRUE(sim.WaitForLine("NOTE \\x1b[31mred\\x09end", 2s)) << sim.Output();
    EXPECT_EQ(sim.Output().find('\x1b'), std::string::npos);
}

// One web port, one simulator: a second one asking for a port in use fails
// instead of sharing it (and the requests) with the first.
TEST(SimProcess, WebPortInUseIsRefused) {
    SimProcess first({"--http", "0", "--heartbeat-ms", "0"});
    const std::string port = WebPort(first);
    ASSERT_FALSE(port.empty());
    const halyx::test::RunResult second =
        halyx::test::RunProgram(HALYX_SIM_PATH, {"--log", "--http", port, "--heartbeat-ms", "0"}, 10s);
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(second.err, "halyx-sim: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
}

TEST(SimProcess, WebViewListensOnAnotherAddressOnlyWhenAllowed) {
    SimProcess sim({"--http", "0.0.0.0:0", "--http-allow-remote"});
    EXPECT_TRUE(sim.WaitForLine("HTTP http://0.0.0.0:", 10s));
}

}  // namespace
