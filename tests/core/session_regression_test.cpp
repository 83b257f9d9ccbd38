// Line faults that once left the session in a bad state, kept as
// regression tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tessaron_core.h"
#include "support/fake_device.h"
#include "transport/cobs_encoder.h"
#include "transport/packet.h"
#include "serial/serial_io.h"
#include "transport/transmission_pool.h"

namespace halyx::internal {
namespace {

using test::Bytes;

// The fake device's in-memory link, plus a way to put raw bytes on the
// line towards the host (from the test thread, while the device is quiet).
class InjectingLink final : public ISerialIO {
public:
    explicit InjectingLink(test::FakeDevice& device) : inner_(device.CreateHostLink()) {}

    bool Write(const uint8_t* data, std::size_t len) override { return inner_->Write(data, len); }

    void SetReadCallback(ReadHandler handler) override {
        {
            std::lock_guard lock(mutex_);
            handler_ = handler;
        }
        inner_->SetReadCallback(std::move(handler));
    }

    void Inject(const Bytes& bytes) {
        ReadHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(bytes.data(), bytes.size());
    }

private:
    std::unique_ptr<ISerialIO> inner_;
    std::mutex mutex_;
    ReadHandler handler_;
};

// The first of the three packets of a module data transmission, framed.
Bytes FirstOfThreePackets() {
    uint8_t raw[kMaxPacketSize] = {0, 0, static_cast<uint8_t>(kMaxBodyLength), 0};
    uint8_t* header = raw + 4;
    header[0] = 5;                                       // ModuleData
    const uint32_t dataLength = 600;                     // 612 bytes: three packets
    std::memcpy(header + 1, &dataLength, sizeof dataLength);
    header[5] = 3;                                       // packetCount
    header[8] = 4;                                       // version
    COBSEncoder cobs;
    uint8_t frame[256];
    const auto n = static_cast<std::size_t>(cobs.Encode(raw, kMaxPacketSize, frame));
    Bytes out(frame, frame + n);
    out.push_back(0);
    return out;
}

// The session's free buffers once they reach `expected` (the reader thread
// lets go of a delivered transmission just after its handler returns), or
// after a generous bound.
std::size_t FreeSlotsSettlingAt(const BaseHalyxDevice& session, std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (session.FreeBufferCount() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return session.FreeBufferCount();
}

// The device stopped after the first packet of a long transmission. The
// transport keeps a pool slot for the rest; once the application
// disconnects, nothing can complete it any more and the slot must come back.
TEST(SessionRegression, DisconnectReleasesTheSlotOfATransmissionBrokenOff) {
    test::FakeDevice device;
    {
        TessaronCore core;
        auto* link = new InjectingLink(device);
        ASSERT_TRUE(core.Connect(link));
        link->Inject(FirstOfThreePackets());
        // The transport waits for the rest in a slot of its own.
        EXPECT_EQ(FreeSlotsSettlingAt(core, TransmissionPool::kSlotCount - 1), TransmissionPool::kSlotCount - 1);

        core.Disconnect();
        EXPECT_EQ(core.FreeBufferCount(), TransmissionPool::kSlotCount);
    }
}

}  // namespace
}  // namespace halyx::internal
