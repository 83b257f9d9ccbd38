// A device on a pseudo-terminal, driven by another process through its
// standard input and output. Tests that see only the public C header start
// it, open the terminal path it announces as a serial port, and script it.
//
// Output lines:
//   PTY <path>               once at start: the terminal to open
//   OK | ERR <reason>        answer to each input line, in order
//   RX <type> <hex payload>  each transmission received from the host
// Input lines:
//   event <type> <hex data, up to 18 bytes> [<hex extra bytes>]
//   send <transmission type> <hex payload>
//   version <major> <minor> <patch>
//   status <signed status byte of the handshake answer>
//   answer <0|1>             whether handshakes are answered
//   quit                     (end of input also ends the peer)
//
// The peer answers handshakes itself (firmware 4.0.0 unless changed).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/hex.h"
#include "support/pty.h"

namespace {

std::mutex gOutMutex;

void Say(const std::string& line) {
    std::lock_guard lock(gOutMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool ParseHex(const std::string& hex, std::vector<uint8_t>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Runs one input line; returns the answer line.
std::string Execute(halyx::test::FakeDevice& device, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "event") {
        long long type = 0;
        std::string dataHex, extraHex;
        in >> type >> dataHex >> extraHex;
        std::vector<uint8_t> data, extra;
        if (!in.eof() && in.fail()) return "ERR syntax";
        if (!ParseHex(dataHex, data) || data.size() > 18 || !ParseHex(extraHex, extra)) return "ERR hex";
        std::array<uint8_t, 18> record{};
        std::copy(data.begin(), data.end(), record.begin());
        device.SendEvent(static_cast<uint32_t>(type), record,
                         std::string_view(reinterpret_cast<const char*>(extra.data()), extra.size()));
        return "OK";
    }
    if (verb == "send") {
        int type = 0;
        std::string hex;
        in >> type >> hex;
        std::vector<uint8_t> payload;
        if (!ParseHex(hex, payload)) return "ERR hex";
        device.SendTransmission(static_cast<uint8_t>(type), payload);
        return "OK";
    }
    if (verb == "version") {
        int major = 0, minor = 0, patch = 0;
        if (!(in >> major >> minor >> patch)) return "ERR syntax";
        device.SetVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(patch));
        return "OK";
    }
    if (verb == "status") {
        int status = 0;
        if (!(in >> status)) return "ERR syntax";
        device.SetStatus(static_cast<int8_t>(status));
        return "OK";
    }
    if (verb == "answer") {
        int answer = 1;
        if (!(in >> answer)) return "ERR syntax";
        device.SetAnswerHandshake(answer != 0);
        return "OK";
    }
    return "ERR unknown command";
}

}  // namespace

int main() {
    halyx::test::PtyPair pty;
    halyx::test::FakeDevice device;
    device.AttachPty(pty.master());

    std::atomic<bool> running{true};
    std::thread reporter([&] {
        std::size_t reported = 0;
        while (running.load()) {
            if (!device.WaitForReceived(reported + 1, std::chrono::milliseconds(20))) continue;
            const std::vector<halyx::test::ReceivedTransmission> received = device.Received();
            for (; reported < received.size(); ++reported) {
                Say("RX " + std::to_string(received[reported].type) + " " + halyx::test::Hex(received[reported].payload));
            }
        }
    });

    Say("PTY " + pty.slavePath());
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line.empty()) continue;
        Say(Execute(device, line));
    }
    running = false;
    reporter.join();
    device.DetachPty();
    return 0;
}
