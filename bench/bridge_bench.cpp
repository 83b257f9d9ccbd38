// Figures of halyx-bridge with simulated devices (halyx-sim), each a
// 300-LED zone, fed at 60 frames/s per device over DDP or E1.31 from this
// program: frames written per second per device, latency p50/p99 (packet
// arrival to the last byte handed to the line) and superseded frames from
// the bridge's /status, the bridge's CPU (/proc/PID/stat, utime + stime over
// the measured interval) and, over DDP (one push for all devices), the sync
// skew. With --baud, each device sits behind a relay that passes the host's
// bytes at that many bits per second (10 bits a byte), a serial line's pace.
//
//   bridge_bench [--seconds S] [--baud B] SCENARIO...   SCENARIO: ddp:N or e131:N
//
// A plain program, not Google Benchmark: each figure is one run of several
// processes. Everything stays on 127.0.0.1.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include "support/pty.h"
#include "tools/bridge/bridge_harness.h"

namespace halyx::bench {
namespace {

using namespace halyx::test::bridge;
using halyx::test::ChildProcess;

constexpr int kLeds = 300;
constexpr int kFps = 60;
constexpr auto kWarmUp = 2s;
constexpr std::size_t kPixelsPerUniverse = 170;

// Passes the host's bytes to the device at `baud` bits per second and the
// device's bytes back unpaced, on a thread of its own. The host opens
// HostPath() instead of the device's terminal.
class PacedLine {
public:
    PacedLine(const std::string& devicePath, int baud) : baud_(baud) {
        device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (device_ < 0) throw std::runtime_error("cannot open " + devicePath);
        termios raw{};
        ::tcgetattr(device_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(device_, TCSANOW, &raw);
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedLine() {
        stop_ = true;
        thread_.join();
        ::close(device_);
    }
    std::string HostPath() const { return host_.slavePath(); }
    uint64_t BytesPassed() const { return passed_.load(); }

private:
    void Run() {
        const auto start = Clock::now();
        uint8_t buffer[4096];
        while (!stop_) {
            pollfd fds[2] = {{host_.master(), POLLIN, 0}, {device_, POLLIN, 0}};
            ::poll(fds, 2, 1);
            // The device's answers go back at once.
            const ssize_t back = ::read(device_, buffer, sizeof buffer);
            if (back > 0) host_.WriteAll(buffer, static_cast<std::size_t>(back));
            // The host's bytes only as fast as the line carries them; what
            // is not read waits in the terminal, as it would in a driver.
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const double budget = seconds * baud_ / 10.0 - static_cast<double>(passed_.load());
            if (budget < 1) continue;
            const std::size_t want = std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(budget));
            const ssize_t n = ::read(host_.master(), buffer, want);
            if (n <= 0) continue;
            for (ssize_t at = 0; at < n;) {
                const ssize_t w = ::write(device_, buffer + at, static_cast<std::size_t>(n - at));
                if (w > 0) at += w;
                else std::this_thread::sleep_for(100us);
            }
            passed_ += static_cast<uint64_t>(n);
        }
    }

    halyx::test::PtyPair host_;
    int device_ = -1;
    int baud_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> passed_{0};
    std::thread thread_;
};

// halyx-sim with one strip, without the per-command log and state dump the
// tests read (32 of them share the machine with the bridge).
class QuietSim {
public:
    QuietSim(const TempDir& dir, const std::string& name) : link_(dir.File(name + ".link")) {
        const nlohmann::json config = {
            {"channels", {{"ch1", {{"length", kLeds}, {"zones", {{{"id", "strip"}, {"type", "strip"}, {"length", kLeds}}}}}}}}};
        process_ = std::make_unique<ChildProcess>(
            HALYX_SIM_PATH, std::vector<std::string>{"--config", dir.Write(name + ".json", config.dump()), "--link",
                                                     link_, "--id", name, "--no-module-data"});
        std::string line;
        if (!process_->WaitForLine("PORT ", 10s, &line)) throw std::runtime_error("halyx-sim announced no port");
        port_ = line.substr(line.find("PORT ") + 5);
    }
    ~QuietSim() { process_->Terminate(5s); }
    const std::string& Link() const { return link_; }
    const std::string& Port() const { return port_; }

private:
    std::string link_, port_;
    std::unique_ptr<ChildProcess> process_;
};

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces): utime and
    // stime are the 12th and 13th of them.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
        if (i >= 12) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Totals {
    std::vector<uint64_t> written, superseded, received;
};

Totals Read(const nlohmann::json& status) {
    Totals t;
    for (const auto& device : status["devices"]) {
        const auto& zone = device["zones"][0];
        t.written.push_back(zone.value("written", uint64_t{0}));
        t.superseded.push_back(zone.value("superseded", uint64_t{0}));
        t.received.push_back(zone.value("received", uint64_t{0}));
    }
    return t;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

void RunScenario(const std::string& protocol, int devices, int seconds, int baud) {
    TempDir dir;
    std::vector<std::unique_ptr<QuietSim>> sims;
    std::vector<std::unique_ptr<PacedLine>> lines;
    nlohmann::json config = {{"ports", {{"ddp", 0}, {"e131", 0}, {"artnet", 0}, {"status", 0}}},
                             {"devices", nlohmann::json::array()}};
    for (int i = 0; i < devices; ++i) {
        sims.push_back(std::make_unique<QuietSim>(dir, "dev" + std::to_string(i)));
        std::string port = sims.back()->Link();
        if (baud > 0) {
            lines.push_back(std::make_unique<PacedLine>(sims.back()->Port(), baud));
            port = lines.back()->HostPath();
        }
        config["devices"].push_back({{"port", port}, {"zones", {{{"name", "strip"}, {"leds", kLeds}}}}});
    }
    BridgeProcess bridge({"--config", dir.Write("bridge.json", config.dump())});
    const nlohmann::json up = bridge.WaitForStatus([&](const nlohmann::json& s) {
        for (const auto& d : s["devices"]) {
            if (d["link"] != "up") return false;
        }
        return true;
    }, 60s);
    for (const auto& d : up["devices"]) {
        if (d["link"] != "up") throw std::runtime_error("a device did not come up:\n" + bridge.Output());
    }

    // The sender: every frame a new ramp, so that every byte changes.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        UdpPeer peer;
        const auto period = std::chrono::microseconds(1'000'000 / kFps);
        auto next = Clock::now();
        for (uint32_t n = 0; !stop; ++n) {
            for (int i = 0; i < devices; ++i) {
                const Bytes frame = Ramp(kLeds, static_cast<uint8_t>(n + i));
                if (protocol == "ddp") {
                    peer.Send(DdpWrite(static_cast<uint32_t>(i * kLeds * 3), frame, i == devices - 1,
                                       static_cast<uint8_t>(n % 15 + 1)),
                              bridge.Ddp());
                } else {
                    const std::size_t split = kPixelsPerUniverse * 3;
                    const auto universe = static_cast<uint16_t>(1 + 2 * i);
                    const Cid cid = {0xBE, static_cast<uint8_t>(i)};
                    peer.Send(E131Data(cid, universe, Slice(frame, 0, split), 100, static_cast<uint8_t>(n)),
                              bridge.E131());
                    peer.Send(E131Data(cid, static_cast<uint16_t>(universe + 1),
                                       Slice(frame, split, frame.size() - split), 100, static_cast<uint8_t>(n)),
                              bridge.E131());
                }
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    std::this_thread::sleep_for(kWarmUp);
    const Totals before = Read(bridge.Status());
    const double cpuBefore = CpuSeconds(bridge.Pid());
    std::vector<uint64_t> bytesBefore;
    for (const auto& line : lines) bytesBefore.push_back(line->BytesPassed());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const nlohmann::json status = bridge.Status();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(bridge.Pid()) - cpuBefore;
    const double load = LoadAverage();
    stop = true;
    sender.join();

    const Totals after = Read(status);
    std::vector<double> fps, p50, p99;
    uint64_t superseded = 0, received = 0, written = 0;
    for (std::size_t i = 0; i < after.written.size(); ++i) {
        fps.push_back(static_cast<double>(after.written[i] - before.written[i]) / elapsed);
        superseded += after.superseded[i] - before.superseded[i];
        received += after.received[i] - before.received[i];
        written += after.written[i] - before.written[i];
        const auto& latency = status["devices"][i]["zones"][0]["latencyMs"];
        p50.push_back(latency.value("p50", 0.0));
        p99.push_back(latency.value("p99", 0.0));
    }
    std::printf("%s devices=%d baud=%d seconds=%.1f load=%.1f\n", protocol.c_str(), devices, baud, elapsed, load);
    std::printf("  written fps per device: min %.1f median %.1f max %.1f (sent %d)\n", Percentile(fps, 0),
                Percentile(fps, 0.5), Percentile(fps, 1.0), kFps);
    std::printf("  frames received %llu written %llu superseded %llu\n", static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(superseded));
    std::printf("  latency ms: p50 median over devices %.3f, p99 median %.3f, p99 worst device %.3f\n",
                Percentile(p50, 0.5), Percentile(p99, 0.5), Percentile(p99, 1.0));
    std::printf("  bridge CPU: %.1f %% of one core\n", 100.0 * cpu / elapsed);
    if (protocol == "ddp" && devices > 1) {
        const auto& skew = status["sync"]["skewMs"];
        std::printf("  sync skew ms (last seconds): p50 %.3f p99 %.3f max %.3f (%d pushes); measured %d abandoned %d\n",
                    skew.value("p50", 0.0), skew.value("p99", 0.0), skew.value("max", 0.0), skew.value("samples", 0),
                    status["sync"].value("measured", 0), status["sync"].value("abandoned", 0));
    }
    if (baud > 0) {
        std::vector<double> bytesPerFrame, limit;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double bytes = static_cast<double>(lines[i]->BytesPassed() - bytesBefore[i]);
            const double frames = static_cast<double>(after.written[i] - before.written[i]);
            if (frames > 0) bytesPerFrame.push_back(bytes / frames);
            limit.push_back(bytes > 0 && frames > 0 ? (baud / 10.0) / (bytes / frames) : 0);
        }
        std::printf("  line: %.0f bytes per frame written (median); the line's limit at that size %.2f fps; "
                    "frame time %.1f ms\n",
                    Percentile(bytesPerFrame, 0.5), Percentile(limit, 0.5),
                    1000.0 / std::max(0.01, Percentile(limit, 0.5)));
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace halyx::bench

int main(int argc, char** argv) {
    int seconds = 5, baud = 0;
    std::vector<std::string> scenarios;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--baud" && i + 1 < argc) {
            baud = std::atoi(argv[++i]);
        } else if (arg.rfind("ddp:", 0) == 0 || arg.rfind("e131:", 0) == 0) {
            scenarios.push_back(arg);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--baud B] ddp:N|e131:N ...\n", argv[0]);
            return 2;
        }
    }
    if (scenarios.empty()) scenarios = {"ddp:1", "ddp:8", "ddp:32", "e131:1", "e131:8", "e131:32"};
    try {
        for (const std::string& s : scenarios) {
            const auto colon = s.find(':');
            halyx::bench::RunScenario(s.substr(0, colon), std::atoi(s.c_str() + colon + 1), seconds, baud);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
