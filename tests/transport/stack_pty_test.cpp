// Framing and transmission transport over a real pseudo-terminal: the host
// stack sits on a serial port opened with halyx_serial_open (bytes arrive on
// its reader thread); a peer stack plays the device on the master side.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "halyx/halyx.h"
#include "support/pty.h"
#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using namespace std::chrono_literals;
using Transmission::TransmissionType;
using testutil::Bytes;
using TransmissionObj = Transmission::Transmission;
using Clock = std::chrono::steady_clock;

struct Message {
    uint8_t type;
    Bytes payload;
    bool operator==(const Message&) const = default;
};

// Collects decompressed transmissions; safe to fill from another thread.
class Inbox {
public:
    void Add(TransmissionObj* t) {
        t = RLECompressor::Decompress(t);
        Message m{t->Header()->type, Bytes(t->Payload(), t->Payload() + t->Header()->dataLength)};
        t->Release();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(m));
        }
        cv_.notify_all();
    }
    // Waits (bounded, only to detect a hang) until `n` messages have arrived.
    std::vector<Message> WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return messages_.size() >= n; });
        return messages_;
    }
    std::vector<Message> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Message> messages_;
};

Bytes RandomPayload(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    return testutil::RandomBytes(rng, n);
}

class StackOverPtyTest : public testutil::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        halyx_serial_config config{pty.slavePath().c_str(), 115200, 100, 1};
        ASSERT_EQ(halyx_serial_open(&config, &io), HALYX_OK);

        hostSerial.SetWriteCallback([this](const uint8_t* data, uint64_t n) {
            auto write = io.write_alt ? io.write_alt : io.write;
            write(io.user, data, static_cast<size_t>(n));
            return true;
        });
        hostTp.onNewTransmission = [this](TransmissionObj* t) { hostInbox.Add(t); };
        hostTp.Start();
        io.set_read_callback(
            io.user,
            [](const uint8_t* data, size_t len, void* ctx) {
                static_cast<PacketSerial<Packet>*>(ctx)->OnData(data, len);
            },
            &hostSerial);

        peerSerial.SetWriteCallback([this](const uint8_t* data, uint64_t n) {
            EXPECT_TRUE(pty.WriteAll(data, static_cast<std::size_t>(n)));
            return true;
        });
        peerTp.onNewTransmission = [this](TransmissionObj* t) { peerInbox.Add(t); };
        peerTp.Start();
    }

    void TearDown() override {
        halyx_serial_io_close(&io);  // stops the reader thread before the stacks go
        PoolCheckedTest::TearDown();
    }

    // Feeds what the host writes into the peer stack until `n` transmissions
    // have arrived there (bounded wait).
    std::vector<Message> PumpPeerUntil(std::size_t n) {
        const auto deadline = Clock::now() + 10s;
        while (peerInbox.Snapshot().size() < n && Clock::now() < deadline) {
            const Bytes bytes = pty.Read(512, 20ms);
            if (!bytes.empty()) peerSerial.OnData(bytes.data(), bytes.size());
        }
        return peerInbox.Snapshot();
    }

    test::PtyPair pty;
    halyx_serial_io io{};
    COBSEncoder encoder;
    PacketSerial<Packet> hostSerial{&encoder, kMaxPacketSize};
    HalyxTP<Packet> hostTp{&hostSerial};
    Inbox hostInbox;
    PacketSerial<Packet> peerSerial{&encoder, kMaxPacketSize};
    HalyxTP<Packet> peerTp{&peerSerial};
    Inbox peerInbox;
};

TEST_F(StackOverPtyTest, TransmissionsCrossTheLineBothWays) {
    const std::vector<Message> toPeer = {
        {3, {0x02, 0x01, 0x10, 0x20, 0x30}},
        {4, RandomPayload(4084, 1)},
        {3, Bytes(2000, 0x00)},  // compressed on the way
        {0, {}},
    };
    const std::vector<Message> toHost = {
        {2, RandomPayload(22, 2)},
        {1, RandomPayload(4084, 3)},
        {5, Bytes(900, 0xFF)},
        {2, {}},
    };

    // Host sends on its own thread: the line holds only a few KiB, so the
    // peer must read while the host writes.
    std::thread hostSender([&] {
        for (const auto& m : toPeer)
            hostTp.sendTransmission(static_cast<TransmissionType>(m.type), m.payload.data(), m.payload.size());
    });
    const std::vector<Message> atPeer = PumpPeerUntil(toPeer.size());
    hostSender.join();
    EXPECT_EQ(atPeer, toPeer);

    for (const auto& m : toHost)
        peerTp.sendTransmission(static_cast<TransmissionType>(m.type), m.payload.data(), m.payload.size());
    EXPECT_EQ(hostInbox.WaitFor(toHost.size()), toHost);
}

}  // namespace
}  // namespace halyx::internal
