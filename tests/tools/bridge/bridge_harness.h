// What the bridge's process tests need: senders of the three protocols,
// with packets built here from the protocols' descriptions (not with the
// bridge's own parsers), simulated devices whose pixels are read back from
// their state dump, and the bridge as a child process with its status page.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "tools/sim_process.h"

namespace halyx::test::bridge {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits out anything that arrives over processes and sockets; generous, for
// sanitizer builds on a busy machine.
constexpr auto kArrival = 15s;

inline void PutBe16(Bytes& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

inline void PutBe32(Bytes& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// ---- DDP: 10-byte header (flags, sequence, data type, destination, offset
// and length big-endian), then the data.
// Packets are made at their full size and the data copied in: GCC 12 warns
// falsely (-Warray-bounds) at -O3 when data is appended to a short vector.
inline Bytes DdpWrite(uint32_t offsetBytes, const Bytes& data, bool push, uint8_t sequence = 1) {
    Bytes out(10 + data.size());
    out[0] = static_cast<uint8_t>(0x40 | (push ? 0x01 : 0x00));  // version 1
    out[1] = sequence & 0x0F;
    out[2] = 0x0B;  // RGB, 8 bits per element
    out[3] = 1;     // the default output
    PutBe32(out, 4, offsetBytes);
    PutBe16(out, 8, static_cast<uint16_t>(data.size()));
    if (!data.empty()) std::copy(data.begin(), data.end(), out.begin() + 10);
    return out;
}

// ---- E1.31: root layer (preamble, ACN identifier, CID), framing layer,
// DMP layer with the start code and the slots.
using Cid = std::array<uint8_t, 16>;
inline constexpr uint8_t kE131Preview = 0x80, kE131Terminated = 0x40;

inline void E131Root(Bytes& out, uint32_t vector, const Cid& cid) {
    PutBe16(out, 0, 0x0010);  // preamble size
    PutBe16(out, 2, 0x0000);  // post-amble size
    const char identifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
    std::copy(std::begin(identifier), std::end(identifier), out.begin() + 4);
    PutBe16(out, 16, static_cast<uint16_t>(0x7000 | (out.size() - 16)));
    PutBe32(out, 18, vector);
    std::copy(cid.begin(), cid.end(), out.begin() + 22);
}

inline Bytes E131Data(const Cid& cid, uint16_t universe, const Bytes& slots, uint8_t priority, uint8_t sequence,
                      uint16_t syncUniverse = 0, uint8_t options = 0, const std::string& name = "test source") {
    Bytes out(126 + slots.size());
    E131Root(out, 0x00000004, cid);
    PutBe16(out, 38, static_cast<uint16_t>(0x7000 | (out.size() - 38)));
    PutBe32(out, 40, 0x00000002);
    std::copy(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 63), out.begin() + 44);
    out[108] = priority;
    PutBe16(out, 109, syncUniverse);
    out[111] = sequence;
    out[112] = options;
    PutBe16(out, 113, universe);
    PutBe16(out, 115, static_cast<uint16_t>(0x7000 | (out.size() - 115)));
    out[117] = 0x02;  // set property
    out[118] = 0xA1;  // address and data type
    PutBe16(out, 119, 0x0000);  // first property address
    PutBe16(out, 121, 0x0001);  // address increment
    PutBe16(out, 123, static_cast<uint16_t>(slots.size() + 1));
    out[125] = 0x00;  // start code
    std::copy(slots.begin(), slots.end(), out.begin() + 126);
    return out;
}

inline Bytes E131Sync(const Cid& cid, uint16_t syncUniverse, uint8_t sequence) {
    Bytes out(49);
    E131Root(out, 0x00000008, cid);
    PutBe16(out, 38, static_cast<uint16_t>(0x7000 | (out.size() - 38)));
    PutBe32(out, 40, 0x00000001);
    out[44] = sequence;
    PutBe16(out, 45, syncUniverse);
    return out;
}

// ---- Art-Net: "Art-Net\0", opcode little-endian, protocol version 14
// big-endian, then the operation's fields.
inline Bytes ArtHeader(uint16_t opcode, std::size_t size, std::size_t dataSize = 0) {
    Bytes out(size + dataSize);
    const char id[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
    std::copy(std::begin(id), std::end(id), out.begin());
    out[8] = static_cast<uint8_t>(opcode);
    out[9] = static_cast<uint8_t>(opcode >> 8);
    out[10] = 0;
    out[11] = 14;
    return out;
}

inline Bytes ArtDmx(uint16_t portAddress, const Bytes& data, uint8_t sequence = 0) {
    Bytes out = ArtHeader(0x5000, 18, data.size());
    out[12] = sequence;
    out[13] = 0;                                        // physical
    out[14] = static_cast<uint8_t>(portAddress & 0xFF);  // SubUni
    out[15] = static_cast<uint8_t>(portAddress >> 8);   // Net
    PutBe16(out, 16, static_cast<uint16_t>(data.size()));
    if (!data.empty()) std::copy(data.begin(), data.end(), out.begin() + 18);
    return out;
}

inline Bytes ArtSync() { return ArtHeader(0x5200, 14); }
inline Bytes ArtPoll() { return ArtHeader(0x2000, 14); }

// A frame of `leds` pixels all of one colour.
inline Bytes Solid(std::size_t leds, uint8_t r, uint8_t g, uint8_t b) {
    Bytes out(leds * 3);
    for (std::size_t i = 0; i < out.size(); i += 3) {
        out[i] = r;
        out[i + 1] = g;
        out[i + 2] = b;
    }
    return out;
}

// A frame where every byte differs from its neighbours (position-checked).
inline Bytes Ramp(std::size_t leds, uint8_t seed) {
    Bytes out(leds * 3);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A UDP socket on a loopback address of its own choosing.
class UdpPeer {
public:
    explicit UdpPeer(const std::string& address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Address(address, 0);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("cannot bind a UDP socket to " + address);
        }
        // Multicast leaves through loopback only: the test's network
        // namespace has nothing else, and this says so once more.
        in_addr loopback{};
        ::inet_pton(AF_INET, "127.0.0.1", &loopback);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    static sockaddr_in Address(const std::string& address, uint16_t port) {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &out.sin_addr) != 1) throw std::runtime_error("bad address");
        return out;
    }

    void Send(const Bytes& datagram, uint16_t port, const std::string& to = "127.0.0.1") {
        const sockaddr_in target = Address(to, port);
        if (::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target) != static_cast<ssize_t>(datagram.size())) {
            throw std::runtime_error("sendto failed");
        }
    }

    std::optional<Bytes> Receive(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        Bytes out(65536);
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n < 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

private:
    int fd_ = -1;
};

// Sends what `next` makes every `period` on a thread of its own, until
// stopped; `next` gets the running count.
class Streamer {
public:
    Streamer(std::chrono::milliseconds period, std::function<void(uint32_t)> next)
        : thread_([this, period, next = std::move(next)] {
              for (uint32_t n = 0; !stop_; ++n) {
                  next(n);
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~Streamer() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A folder of the test's own under /tmp, removed at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/halyx-bridge-test-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name)) << text;
        return File(name);
    }

private:
    std::string path_;
};

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// halyx-sim with strip zones of the given names and lengths, reachable under
// a --link path, its state dumped to a file after every change.
class Sim {
public:
    struct ZoneDef {
        std::string name;
        int leds;
    };

    Sim(const TempDir& dir, const std::string& name, const std::vector<ZoneDef>& zones,
        std::vector<std::string> extra = {})
        : link_(dir.File(name + ".link")), dump_(dir.File(name + ".state.json")) {
        nlohmann::json channelZones = nlohmann::json::array();
        int total = 0;
        for (const ZoneDef& zone : zones) {
            channelZones.push_back({{"id", zone.name}, {"type", "strip"}, {"length", zone.leds}});
            total += zone.leds;
        }
        const nlohmann::json config = {{"channels", {{"ch1", {{"length", total}, {"zones", channelZones}}}}}};
        const std::string configPath = dir.Write(name + ".config.json", config.dump());
        std::vector<std::string> args = {"--config", configPath, "--link", link_, "--state-dump", dump_,
                                         "--no-module-data"};
        // The identifier is the name unless `extra` gives one.
        if (std::find(extra.begin(), extra.end(), "--id") == extra.end()) args.insert(args.end(), {"--id", name});
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<SimProcess>(args);
    }

    const std::string& Link() const { return link_; }
    SimProcess& Process() { return *process_; }

    // The zone's state object, or null before the first dump.
    nlohmann::json ZoneState(const std::string& zone) const {
        std::ifstream in(dump_);
        const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
        if (state.is_discarded() || !state.contains("zones")) return nullptr;
        for (const nlohmann::json& z : state["zones"]) {
            if (z.value("id", "") == zone) return z;
        }
        return nullptr;
    }

    Bytes Frame(const std::string& zone) const {
        const nlohmann::json z = ZoneState(zone);
        return z.is_object() ? FromHex(z.value("frame", "")) : Bytes{};
    }

    // Waits until the zone shows exactly `expected`.
    bool WaitForFrame(const std::string& zone, const Bytes& expected, std::chrono::milliseconds timeout = kArrival) const {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (Frame(zone) == expected) return true;
            std::this_thread::sleep_for(10ms);
        }
        return Frame(zone) == expected;
    }

    bool WaitForState(const std::string& zone, const std::function<bool(const nlohmann::json&)>& test,
                      std::chrono::milliseconds timeout = kArrival) const {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            const nlohmann::json z = ZoneState(zone);
            if (z.is_object() && test(z)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    std::string link_;
    std::string dump_;
    std::unique_ptr<SimProcess> process_;
};

// halyx-bridge as a child process, its log (standard error) read line by
// line, with the ports it announced.
class BridgeProcess : public ChildProcess {
public:
    explicit BridgeProcess(std::vector<std::string> args)
        : ChildProcess("/bin/sh", Wrapped(std::move(args))) {
        std::string line;
        if (!WaitForLine("LISTEN ", kArrival, &line)) {
            throw std::runtime_error("halyx-bridge did not start:\n" + Output());
        }
        ddp_ = Field(line, "ddp=");
        e131_ = Field(line, "e131=");
        artnet_ = Field(line, "artnet=");
        status_ = Field(line, "status=http://127.0.0.1:");
    }
    ~BridgeProcess() { Terminate(std::chrono::seconds(10)); }

    // Free ports everywhere: tests run side by side.
    static std::vector<std::string> AnyPorts() {
        return {"--ddp-port", "0", "--e131-port", "0", "--artnet-port", "0", "--status-port", "0"};
    }

    uint16_t Ddp() const { return ddp_; }
    uint16_t E131() const { return e131_; }
    uint16_t ArtNet() const { return artnet_; }
    uint16_t StatusPort() const { return status_; }

    nlohmann::json Status() const {
        httplib::Client client("127.0.0.1", status_);
        client.set_read_timeout(5);
        const auto result = client.Get("/status");
        if (!result || result->status != 200) return nullptr;
        return nlohmann::json::parse(result->body, nullptr, false);
    }

    // Waits until the status document passes `test`; the last one seen.
    nlohmann::json WaitForStatus(const std::function<bool(const nlohmann::json&)>& test,
                                 std::chrono::milliseconds timeout = kArrival) const {
        const auto deadline = Clock::now() + timeout;
        nlohmann::json status;
        do {
            status = Status();
            if (status.is_object() && test(status)) return status;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
        return status;
    }

private:
    // Through the shell so that the log on standard error is read too.
    static std::vector<std::string> Wrapped(std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", HALYX_BRIDGE_PATH});
        return args;
    }

    static uint16_t Field(const std::string& line, const std::string& key) {
        const auto at = line.find(key);
        if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + line);
        return static_cast<uint16_t>(std::stoi(line.substr(at + key.size())));
    }

    uint16_t ddp_ = 0, e131_ = 0, artnet_ = 0, status_ = 0;
};

// Zone `zone` of device `device` in a status document.
inline const nlohmann::json& ZoneStatus(const nlohmann::json& status, std::size_t device, std::size_t zone) {
    return status.at("devices").at(device).at("zones").at(zone);
}

}  // namespace halyx::test::bridge
