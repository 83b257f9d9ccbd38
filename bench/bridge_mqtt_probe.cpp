// Figures of halyx-bridge's MQTT front, with a real broker (mosquitto),
// simulated devices and the bridge as separate processes:
//
//   latency  a light command published -> the colour command arriving at the
//            device (halyx-sim's log line, so it includes the write to the
//            line and the simulator's decoding), and -> the bridge's new
//            state coming back from the broker; p50/p99 over N commands.
//   idle     the bridge's CPU and thread wake-ups with D idle devices, with
//            and without --mqtt, over S seconds.
//
//     bridge_mqtt_probe [commands=1000] [devices=8] [idle-seconds=30]
//
// The programs are the build tree's halyx-bridge and halyx-sim.
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/bridge/mqtt/mqtt_broker.h"

#include <signal.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using halyx::test::Broker;
using halyx::test::ChildProcess;
using halyx::test::TempDir;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Thrown, so that the processes started so far are ended on the way out.
[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// halyx-sim with one 60-LED zone "desk", reachable under its --link.
std::unique_ptr<ChildProcess> StartSim(const std::string& program, const TempDir& dir, const std::string& id) {
    const nlohmann::json config = {
        {"channels", {{"ch1", {{"length", 60}, {"zones", {{{"id", "desk"}, {"type", "strip"}, {"length", 60}}}}}}}}};
    auto sim = std::make_unique<ChildProcess>(
        program, std::vector<std::string>{"--log", "--config", dir.Write(id + ".json", config.dump()), "--link",
                                          (dir.Path() / (id + ".link")).string(), "--id", id, "--no-module-data"});
    if (!sim->WaitForLine("READY", 10s)) Fail("halyx-sim did not start");
    return sim;
}

// A client of the broker in this process: publishes commands and hears the
// bridge's state topics.
class Client {
public:
    explicit Client(std::uint16_t port) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* c = static_cast<Client*>(self);
            std::lock_guard lock(c->mutex_);
            c->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), Clock::now()});
            c->changed_.notify_all();
        });
        if (mosquitto_connect(client_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) Fail("cannot reach the broker");
        mosquitto_loop_start(client_);
    }
    ~Client() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    void Subscribe(const std::string& filter) { mosquitto_subscribe(client_, nullptr, filter.c_str(), 0); }
    void Publish(const std::string& topic, const std::string& payload) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    }
    // When a message on `topic` containing `part` arrived (searching from the
    // message numbered `from`), or nothing after `timeout`.
    std::optional<Clock::time_point> WaitFor(const std::string& topic, const std::string& part, std::size_t& from,
                                             std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        changed_.wait_for(lock, timeout, [&] {
            for (; from < messages_.size(); ++from) {
                if (messages_[from].topic == topic && messages_[from].payload.find(part) != std::string::npos) {
                    at = messages_[from].at;
                    return true;
                }
            }
            return false;
        });
        return at;
    }

private:
    struct Message {
        std::string topic;
        std::string payload;
        Clock::time_point at;
    };
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

// The bridge through the shell, so that its log on standard error is read.
std::unique_ptr<ChildProcess> StartBridge(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", program});
    for (const char* a : {"--ddp-port", "0", "--e131-port", "0", "--artnet-port", "0", "--status-port", "0"}) {
        args.push_back(a);
    }
    auto bridge = std::make_unique<ChildProcess>("/bin/sh", args);
    if (!bridge->WaitForLine("LISTEN ", 20s)) Fail("halyx-bridge did not start:\n" + bridge->Output());
    return bridge;
}

void Latency(const std::string& bridgeProgram, const std::string& simProgram, int commands) {
    TempDir dir;
    Broker broker;
    auto sim = StartSim(simProgram, dir, "lab");
    auto bridge = StartBridge(bridgeProgram, {"--device", (dir.Path() / "lab.link").string(), "--zone", "desk:60",
                                              "--mqtt", "127.0.0.1:" + std::to_string(broker.Port())});
    Client client(broker.Port());
    client.Subscribe("halyx/lab/#");
    std::size_t seen = 0;
    if (!client.WaitFor("halyx/lab/availability", "online", seen, 20s)) Fail("the device never came online");

    std::vector<double> atDevice;
    std::vector<double> echoed;
    for (int i = 0; i < commands; ++i) {
        // Consecutive commands differ, so each is a new state and a new line.
        const int r = i % 256, g = (i / 256) % 256, b = 1 + i % 7;
        const std::string color = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        const std::string payload = R"({"state":"ON","color":{"r":)" + std::to_string(r) + R"(,"g":)" +
                                    std::to_string(g) + R"(,"b":)" + std::to_string(b) + "}}";
        const auto sent = Clock::now();
        client.Publish("halyx/lab/light/desk/set", payload);
        // Colours differ in every command and end the line (b is one digit).
        if (!sim->WaitForLine("CMD SetColor zone=desk color=" + color, 5s)) {
            Fail("command " + std::to_string(i) + " never reached the device");
        }
        atDevice.push_back(Ms(Clock::now() - sent));
        const std::string state = R"("color":{"b":)" + std::to_string(b) + R"(,"g":)" + std::to_string(g) +
                                  R"(,"r":)" + std::to_string(r) + "}";
        const auto back = client.WaitFor("halyx/lab/light/desk/state", state, seen, 5s);
        if (!back) Fail("no state for command " + std::to_string(i));
        echoed.push_back(Ms(*back - sent));
    }
    std::printf("latency over %d commands (ms)      p50     p99     max\n", commands);
    std::printf("  published -> at the device    %7.3f %7.3f %7.3f\n", Percentile(atDevice, 0.5),
                Percentile(atDevice, 0.99), Percentile(atDevice, 1.0));
    std::printf("  published -> state echoed     %7.3f %7.3f %7.3f\n", Percentile(echoed, 0.5),
                Percentile(echoed, 0.99), Percentile(echoed, 1.0));
}

struct ProcessSample {
    double cpuSeconds = 0;
    std::vector<std::pair<int, unsigned long long>> switches;  // per thread id
};

ProcessSample Sample(pid_t pid) {
    ProcessSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream status(tasks + "/" + e->d_name + "/status");
            unsigned long long total = 0;
            for (std::string line; std::getline(status, line);) {
                if (line.find("ctxt_switches:") != std::string::npos) total += std::stoull(line.substr(line.find(':') + 1));
            }
            s.switches.emplace_back(std::atoi(e->d_name), total);
        }
        closedir(d);
    }
    return s;
}

void Idle(const std::string& bridgeProgram, const std::string& simProgram, int devices, int seconds, bool mqtt) {
    TempDir dir;
    Broker broker;
    std::vector<std::unique_ptr<ChildProcess>> sims;
    nlohmann::json list = nlohmann::json::array();
    for (int d = 0; d < devices; ++d) {
        const std::string id = "dev" + std::to_string(d);
        sims.push_back(StartSim(simProgram, dir, id));
        list.push_back({{"port", (dir.Path() / (id + ".link")).string()}, {"zones", {{{"name", "desk"}, {"leds", 60}}}}});
    }
    nlohmann::json config = {{"devices", list}};
    if (mqtt) config["mqtt"] = {{"host", "127.0.0.1"}, {"port", broker.Port()}};
    auto bridge = StartBridge(bridgeProgram, {"--config", dir.Write("bridge.json", config.dump())});
    for (int d = 0; d < devices; ++d) {
        if (!bridge->WaitForLine("DEVICE " + (dir.Path() / ("dev" + std::to_string(d) + ".link")).string() + " attached", 30s)) {
            Fail("device " + std::to_string(d) + " not attached:\n" + bridge->Output());
        }
    }
    std::this_thread::sleep_for(3s);  // discovery and first statistics out of the way
    const ProcessSample a = Sample(bridge->Pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcessSample b = Sample(bridge->Pid());
    unsigned long long wakeups = 0;
    std::vector<double> perThread;
    for (const auto& [tid, after] : b.switches) {
        for (const auto& [tid0, before] : a.switches) {
            if (tid0 == tid) {
                wakeups += after - before;
                perThread.push_back(static_cast<double>(after - before) / seconds);
            }
        }
    }
    std::sort(perThread.rbegin(), perThread.rend());
    std::printf("idle, %d devices, %s, %d s: CPU %.2f %% of one core, %.1f wake-ups/s in %zu threads; per thread:",
                devices, mqtt ? "with --mqtt" : "without MQTT", seconds,
                100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds, static_cast<double>(wakeups) / seconds,
                b.switches.size());
    for (double r : perThread) std::printf(" %.1f", r);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int commands = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 8;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    ::signal(SIGPIPE, SIG_IGN);
    try {
        if (commands > 0) Latency(HALYX_BRIDGE_PATH, HALYX_SIM_PATH, commands);
        if (devices > 0 && seconds > 0) {
            Idle(HALYX_BRIDGE_PATH, HALYX_SIM_PATH, devices, seconds, false);
            Idle(HALYX_BRIDGE_PATH, HALYX_SIM_PATH, devices, seconds, true);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge_mqtt_probe: %s\n", e.what());
        return 1;
    }
    return 0;
}
