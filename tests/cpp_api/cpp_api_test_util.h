// Shared pieces of the C++ interface tests: a facade connected to the
// pseudo-terminal device peer, hex helpers and a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "c_api/peer_process.h"
#include "halyx/halyx.hpp"
#include "halyx/name_id.hpp"
#include "support/hex.h"

namespace halyx::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Id(std::string_view name) {
    const auto bytes = NameIdBytes(name);
    return {bytes[0], bytes[1]};
}

// Module data transmission payload (type 5): an unused byte, then per
// record the module's name identifier, the length (both little-endian) and
// the bytes.
inline std::string ModuleDataCommand(const std::vector<std::pair<std::string, Bytes>>& records) {
    Bytes payload{0};
    for (const auto& [module, data] : records) {
        const uint16_t id = NameId(module);
        payload.push_back(static_cast<uint8_t>(id & 0xFF));
        payload.push_back(static_cast<uint8_t>(id >> 8));
        payload.push_back(static_cast<uint8_t>(data.size() & 0xFF));
        payload.push_back(static_cast<uint8_t>(data.size() >> 8));
        payload.insert(payload.end(), data.begin(), data.end());
    }
    return "send 5 " + Hex(payload);
}

// Polls `condition` every millisecond until it holds or `timeout` passes
// (the bound only catches hangs).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A Tessaron connected to a fresh peer.
class ConnectedFacade : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = std::make_unique<PeerProcess>();
        device_ = std::make_unique<device::Tessaron>();
        ASSERT_EQ(device_->Connect(peer_->Port()), HALYX_OK);
        ASSERT_TRUE(device_->IsConnected());
    }

    void TearDown() override {
        device_.reset();
        peer_.reset();
    }

    // The next command the peer receives after those already taken.
    Bytes NextCommand() {
        const auto commands = peer_->WaitForTransmissions(++seen_);
        if (commands.size() < seen_) return {};
        return commands[seen_ - 1].payload;
    }

    // Checks that the calls since the last NextCommand sent nothing: the next
    // command to arrive is a marker sent now.
    void ExpectNothingSentBeforeMarker() {
        const uint8_t marker[] = {0x00, 0x7F, 0x55};
        device_->SendRawCommand(marker, sizeof marker);
        EXPECT_EQ(Hex(NextCommand()), "007f55");
    }

    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<device::Tessaron> device_;
    std::size_t seen_ = 0;
};

}  // namespace halyx::test
