// halyx-bridge driven by an independent sender: olad (OLA) with its E1.31
// and Art-Net output plugins, fed by ola_set_dmx and ola_streaming_client,
// and the pixels the simulated device ends up showing checked byte for byte.
//
// The test runs in a network namespace of its own (in_netns.sh). olad gets a
// second one, joined to the test's by a veth pair (10.200.0.2 there, 10.200.0.1
// here): olad's plugins refuse the loopback interface, and olad's own Art-Net
// and E1.31 sockets take the ports the bridge must listen on. Both namespaces
// contain nothing but loopback and the pair, so OLA's broadcasts and
// multicast never reach a real interface. olad refuses to run as root, so it
// runs as nobody with a configuration folder of the test's own in which every
// plugin but those two is disabled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tools/bridge/bridge_harness.h"

namespace halyx::test::bridge {
namespace {

constexpr const char* kBridgeSide = "halyx0";
constexpr const char* kOlaSide = "halyx1";
constexpr const char* kBridgeAddress = "10.200.0.1";
constexpr const char* kOlaAddress = "10.200.0.2";
// The ports OLA sends to; it has no setting for other ones.
constexpr uint16_t kE131Port = 5568;
constexpr uint16_t kArtNetPort = 6454;

// Every plugin olad 0.10 loads; all but E1.31 and Art-Net are disabled.
// OlaDaemon checks that no other device appears, so a plugin added by a
// later OLA version is noticed rather than left running.
const char* const kOtherPlugins[] = {"dummy",   "espnet",  "ftdidmx",           "gpio",   "karate",
                                     "kinet",   "milinst", "opendmx",           "osc",    "pathport",
                                     "renard",  "sandnet", "openpixelcontrol", "shownet", "spi",
                                     "stageprofi", "uartdmx", "usbdmx",          "usbserial"};

void Ip(const std::vector<std::string>& args) {
    const RunResult result = RunProgram("/bin/ip", args);
    if (result.status != 0) throw std::runtime_error("ip failed: " + result.err);
}

// olad drops to nobody, which only a real root can do: in a user namespace
// (in_netns.sh without root) no other user is mapped.
bool RealRoot() {
    std::ifstream map("/proc/self/uid_map");
    uint64_t inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return ::geteuid() == 0 && inside == 0 && outside == 0 && count == 4294967295u;
}

// Only loopback: the test runs in a namespace of its own, so adding
// interfaces and routes here touches nothing else.
bool IsolatedNamespace() {
    // /proc/self/net/dev lists this namespace's interfaces (sysfs may show
    // another one's): two header lines, then one line per interface.
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    for (int header = 0; header < 2 && std::getline(dev, line); ++header) {
    }
    while (std::getline(dev, line)) {
        const std::string name = line.substr(0, line.find(':'));
        if (name.find_first_not_of(' ') == std::string::npos || name.substr(name.find_first_not_of(' ')) != "lo") {
            return false;
        }
    }
    return true;
}

std::string Csv(const Bytes& bytes) {
    std::string out;
    for (uint8_t byte : bytes) {
        if (!out.empty()) out += ',';
        out += std::to_string(byte);
    }
    return out;
}

// The veth pair, the bridge's end configured here; removed at the end.
class VethPair {
public:
    VethPair() {
        Ip({"link", "add", kBridgeSide, "type", "veth", "peer", "name", kOlaSide});
        Ip({"addr", "add", std::string(kBridgeAddress) + "/24", "brd", "+", "dev", kBridgeSide});
        Ip({"link", "set", kBridgeSide, "up"});
        // E1.31 multicast groups through the pair (the rest of 239/8 stays on
        // loopback), so that the bridge joins them where OLA sends.
        Ip({"route", "add", "239.255.0.0/16", "dev", kBridgeSide});
    }
    ~VethPair() { RunProgram("/bin/ip", {"link", "del", kBridgeSide}); }
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;
};

// olad in a namespace of its own, as nobody, with its clients run there.
class OlaDaemon {
public:
    explicit OlaDaemon(const TempDir& dir) : config_(dir.File("ola")) {
        std::filesystem::create_directory(config_);
        // nobody must reach it inside the test's private folder.
        ::chmod(dir.File("").c_str(), 0711);
        for (const char* plugin : kOtherPlugins) Conf("ola-" + std::string(plugin) + ".conf", "enabled = false\n");
        const std::string bound = std::string("enabled = true\nip = ") + kOlaAddress + "\noutput_ports = 4\n";
        Conf("ola-e131.conf", bound + "input_ports = 0\nprepend_hostname = false\n");
        Conf("ola-artnet.conf", bound);
        // olad, as nobody, writes its state there too.
        ::chmod(config_.c_str(), 0777);

        const std::string script =
            "exec 2>&1; echo READY; "
            "while ! ip link show " + std::string(kOlaSide) + " >/dev/null 2>&1; do sleep 0.01; done; "
            "ip link set lo up; "
            "ip addr add " + kOlaAddress + "/24 brd + dev " + kOlaSide + "; "
            "ip link set " + kOlaSide + " up; "
            "exec setpriv --reuid=nobody --regid=nogroup --clear-groups "
            "olad -c \"$0\" --no-http --no-register-with-dns-sd -l 3";
        // unshare runs the shell in the new namespace in its own process, so
        // the child's id names that namespace.
        process_ = std::make_unique<ChildProcess>("/usr/bin/unshare", std::vector<std::string>{
                                                                          "--net", "/bin/sh", "-c", script, config_});
        if (!process_->WaitForLine("READY", kArrival)) throw std::runtime_error("no OLA namespace");
        Ip({"link", "set", kOlaSide, "netns", std::to_string(process_->Pid())});

        // Up when both plugins have made their devices.
        const auto deadline = Clock::now() + kArrival;
        while (Clock::now() < deadline && !(devices_.count("E1.31") && devices_.count("ArtNet"))) {
            std::this_thread::sleep_for(100ms);
            devices_.clear();
            const RunResult info = Client("ola_dev_info", {});
            std::istringstream lines(info.out);
            for (std::string line; std::getline(lines, line);) {
                // "Device 2: ArtNet [10.200.0.2]" -> "ArtNet" is device 2.
                std::istringstream words(line);
                std::string word, number, kind;
                if (words >> word >> number >> kind && word == "Device" && number.size() > 1 &&
                    number.back() == ':') {
                    number.pop_back();
                    if (number.find_first_not_of("0123456789") == std::string::npos) devices_[kind] = number;
                }
            }
        }
        if (devices_.size() != 2 || !devices_.count("E1.31") || !devices_.count("ArtNet")) {
            throw std::runtime_error("olad's devices are not E1.31 and Art-Net alone:\n" + process_->Output());
        }
    }
    ~OlaDaemon() {
        if (process_) process_->Terminate(10s);
    }

    // Runs an OLA client in olad's namespace (they reach it on its default
    // RPC port, which no one else there uses).
    RunResult Client(const std::string& program, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--net=/proc/" + std::to_string(process_->Pid()) + "/ns/net", program});
        return RunProgram("/usr/bin/nsenter", args);
    }

    // Patches output port `port` of the E1.31 or Art-Net device to `universe`.
    void Patch(const std::string& device, int port, int universe) const {
        const RunResult result = Client("ola_patch", {"--device", devices_.at(device), "--port", std::to_string(port),
                                                      "--universe", std::to_string(universe)});
        if (result.status != 0) throw std::runtime_error("ola_patch: " + result.out + result.err);
    }

    void SetDmx(const std::string& program, int universe, const Bytes& slots) const {
        const RunResult result = Client(program, {"--universe", std::to_string(universe), "--dmx", Csv(slots)});
        if (result.status != 0) throw std::runtime_error(program + ": " + result.out + result.err);
    }

    std::string Log() const { return process_->Output(); }

private:
    void Conf(const std::string& name, const std::string& text) const {
        const std::string path = config_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0666);
    }

    std::string config_;
    std::unique_ptr<ChildProcess> process_;
    std::map<std::string, std::string> devices_;  // kind -> OLA device number
};

class OlaSender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RealRoot()) GTEST_SKIP() << "olad must drop from root to nobody: run as root";
        ASSERT_TRUE(IsolatedNamespace()) << "run through in_netns.sh: this test adds interfaces and routes";
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/olad")) << "scripts/setup installs ola";
        veth_ = std::make_unique<VethPair>();
    }

    // The bridge on every address of this namespace: OLA's Art-Net polls
    // and (without a reply yet) its ArtDmx are broadcasts on the pair.
    std::unique_ptr<BridgeProcess> StartBridge(const Sim& sim, std::vector<std::string> zoneArgs) {
        std::vector<std::string> args = {"--device", sim.Link(), "--listen", "0.0.0.0",
                                         "--e131-port", std::to_string(kE131Port),
                                         "--artnet-port", std::to_string(kArtNetPort),
                                         "--ddp-port", "0", "--status-port", "0"};
        args.insert(args.end(), zoneArgs.begin(), zoneArgs.end());
        auto bridge = std::make_unique<BridgeProcess>(args);
        EXPECT_TRUE(bridge->WaitForLine("attached", kArrival)) << bridge->Output();
        return bridge;
    }

    // OLA sends a set once. A datagram lost on the pair, or sent while OLA's
    // Art-Net still waits for the bridge's poll reply, is simply sent again,
    // as a console's continuous stream would: the test checks what arrives.
    static bool SendUntilShown(const std::function<void()>& send, const Sim& sim, const std::string& zone,
                               const Bytes& expected) {
        constexpr auto kResendAfter = 1s;
        const auto deadline = Clock::now() + kArrival;
        while (Clock::now() < deadline) {
            send();
            if (sim.WaitForFrame(zone, expected, kResendAfter)) return true;
        }
        return false;
    }

    TempDir dir_;
    std::unique_ptr<VethPair> veth_;
};

TEST_F(OlaSender, E131OneZoneAndAZoneSpanningTwoUniverses) {
    Sim sim(dir_, "stage", {{"one", 50}, {"wide", 200}});
    // Zone "one" is universe 1, "wide" universes 2 and 3 (170 pixels each).
    const auto bridge = StartBridge(sim, {"--zone", "one:50", "--zone", "wide:200", "--universe", "1"});
    OlaDaemon ola(dir_);
    for (int universe = 1; universe <= 3; ++universe) ola.Patch("E1.31", universe - 1, universe);

    const Bytes one = Ramp(50, 1);
    ASSERT_TRUE(SendUntilShown([&] { ola.SetDmx("ola_set_dmx", 1, one); }, sim, "one", one))
        << bridge->Output() << ola.Log();

    const Bytes wide = Ramp(200, 9);
    ASSERT_TRUE(SendUntilShown(
        [&] {
            ola.SetDmx("ola_set_dmx", 2, Slice(wide, 0, 510));
            ola.SetDmx("ola_set_dmx", 3, Slice(wide, 510, 90));
        },
        sim, "wide", wide))
        << bridge->Output() << ola.Log();
    EXPECT_EQ(sim.Frame("one"), one) << "the other zone is left alone";

    const nlohmann::json status = bridge->Status();
    const nlohmann::json& source = ZoneStatus(status, 0, 1)["source"];
    EXPECT_EQ(source["protocol"], "e131") << status.dump(2);
    EXPECT_EQ(source.value("address", ""), std::string(kOlaAddress) + ":5568") << status.dump(2);
    EXPECT_EQ(source["priority"], 100) << "OLA's default priority";
    for (const auto& [cause, count] : status["protocols"]["e131"]["refused"].items()) {
        EXPECT_EQ(count, 0) << "refused as " << cause;
    }
}

TEST_F(OlaSender, ArtNetOneZone) {
    Sim sim(dir_, "bar", {{"bar", 100}});
    const auto bridge = StartBridge(sim, {"--zone", "bar:100", "--artnet-universe", "5"});
    OlaDaemon ola(dir_);
    // OLA universe 5 on an Art-Net port of net 0, sub-net 0: port-address 5.
    ola.Patch("ArtNet", 0, 5);

    const Bytes frame = Ramp(100, 40);
    ASSERT_TRUE(SendUntilShown([&] { ola.SetDmx("ola_streaming_client", 5, frame); }, sim, "bar", frame))
        << bridge->Output() << ola.Log();

    const nlohmann::json status = bridge->Status();
    EXPECT_EQ(ZoneStatus(status, 0, 0)["source"]["protocol"], "artnet") << status.dump(2);
    EXPECT_EQ(ZoneStatus(status, 0, 0)["source"].value("address", ""), std::string(kOlaAddress) + ":6454");
    for (const auto& [cause, count] : status["protocols"]["artnet"]["refused"].items()) {
        EXPECT_EQ(count, 0) << "refused as " << cause;
    }
}

}  // namespace
}  // namespace halyx::test::bridge
