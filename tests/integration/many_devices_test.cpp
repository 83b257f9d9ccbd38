// Many devices streaming at once, each on its own pseudo-terminal and its own
// host thread, as an application driving a room of LED controllers would.
// Whatever the load does to the timing, a call that returned 0 must have put
// its frame on the line whole: every one of them arrives at its device byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halyx/halyx.h"
#include "halyx/name_id.hpp"
#include "support/fake_device.h"
#include "support/pty.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

constexpr int kDevices = 32;
constexpr int kFramesPerDevice = 20;
constexpr uint64_t kLeds = 300;
constexpr uint8_t kCommandTransmission = 3;
constexpr const char* kZone = "strip";

// A frame that names its device and its number in the first two LEDs, the
// rest varying with both so that no two frames are alike.
std::vector<halyx_color> Frame(int device, int frame) {
    std::vector<halyx_color> colors(kLeds);
    for (uint64_t i = 0; i < kLeds; ++i) {
        colors[i] = halyx_color{static_cast<uint8_t>(i * 7 + static_cast<uint64_t>(frame)),
                                static_cast<uint8_t>(i + static_cast<uint64_t>(device)), static_cast<uint8_t>(i >> 2)};
    }
    colors[0] = halyx_color{0xD0, static_cast<uint8_t>(device), 0x01};
    colors[1] = halyx_color{0xF0, static_cast<uint8_t>(frame), 0x02};
    return colors;
}

// The command payload a full direct frame travels as: LED command kind 10,
// zone identifier, data length, flags (no delta), then the pixel bytes.
Bytes FullFramePayload(const std::vector<halyx_color>& colors) {
    const uint16_t zone = NameId(kZone);
    const auto length = static_cast<uint16_t>(colors.size() * 3);
    Bytes payload{1, 10, static_cast<uint8_t>(zone), static_cast<uint8_t>(zone >> 8), static_cast<uint8_t>(length),
                  static_cast<uint8_t>(length >> 8), 0};
    for (const halyx_color& c : colors) payload.insert(payload.end(), {c.r, c.g, c.b});
    return payload;
}

struct Link {
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    std::unique_ptr<FakeDevice> device = std::make_unique<FakeDevice>();
    ts_base_t handle{};
    halyx_direct_led* strip = nullptr;
    std::vector<halyx_error> results;
};

TEST(ManyDevices, EveryFrameReportedSentArrivesWhole) {
    std::vector<Link> links(kDevices);
    for (Link& link : links) {
        link.device->AttachPty(link.pty->master());
        ASSERT_EQ(halyx_CreateTessaron(&link.handle), HALYX_OK);
        ASSERT_EQ(halyx_ConnectWithBaud(&link.handle, link.pty->slavePath().c_str(), 115200), HALYX_OK);
        ASSERT_EQ(halyx_DirectLEDCreate(&link.handle, kZone, kLeds, 0, &link.strip), HALYX_OK);
    }

    std::vector<std::thread> senders;
    for (int d = 0; d < kDevices; ++d) {
        senders.emplace_back([&links, d] {
            Link& link = links[static_cast<std::size_t>(d)];
            for (int f = 0; f < kFramesPerDevice; ++f) {
                // Keeps the link live however slowly the loaded machine runs.
                if (f % 5 == 0) link.device->SendHeartBeat(1);
                const std::vector<halyx_color> colors = Frame(d, f);
                link.results.push_back(halyx_DirectLEDForceFullUpdate(link.strip, colors.data(), colors.size()));
            }
        });
    }
    for (std::thread& t : senders) t.join();

    int reportedSent = 0;
    for (int d = 0; d < kDevices; ++d) {
        SCOPED_TRACE("device " + std::to_string(d));
        Link& link = links[static_cast<std::size_t>(d)];
        std::vector<int> sent;
        for (int f = 0; f < kFramesPerDevice; ++f) {
            const halyx_error result = link.results[static_cast<std::size_t>(f)];
            // Under load a line may stall past the write time-out; that must
            // be reported as an I/O error, never as anything else.
            EXPECT_TRUE(result == HALYX_OK || result == HALYX_ERR_IO) << "frame " << f << ": " << result;
            if (result == HALYX_OK) sent.push_back(f);
        }
        reportedSent += static_cast<int>(sent.size());
        EXPECT_FALSE(sent.empty()) << "no frame went out at all";

        // Commands are the frames (the handshake is a request). Wait until
        // as many as were reported sent have arrived, or a generous bound.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<Bytes> arrived;
        for (;;) {
            arrived.clear();
            for (const ReceivedTransmission& t : link.device->Received()) {
                if (t.type == kCommandTransmission) arrived.push_back(t.payload);
            }
            if (arrived.size() >= sent.size() || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(10ms);
        }
        // Each arrival is one of this device's frames, byte for byte, in
        // sending order; every frame reported sent is among them. (A frame
        // whose call failed may still arrive, if the line had taken all of
        // it but the final delimiter: doubt goes the harmless way.)
        std::vector<int> arrivedFrames;
        for (const Bytes& payload : arrived) {
            int match = -1;
            for (int f = 0; f < kFramesPerDevice && match < 0; ++f) {
                if (payload == FullFramePayload(Frame(d, f))) match = f;
            }
            EXPECT_GE(match, 0) << "a command arrived that is no frame of this device";
            arrivedFrames.push_back(match);
        }
        for (std::size_t i = 1; i < arrivedFrames.size(); ++i) EXPECT_LT(arrivedFrames[i - 1], arrivedFrames[i]);
        for (int f : sent) {
            EXPECT_NE(std::find(arrivedFrames.begin(), arrivedFrames.end(), f), arrivedFrames.end())
                << "frame " << f << " was reported sent but did not arrive whole";
        }

        halyx_link_stats stats{};
        stats.size = sizeof stats;
        ASSERT_EQ(halyx_GetLinkStats(&link.handle, &stats), HALYX_OK);
        EXPECT_EQ(stats.transmissionsSent, sent.size() + 1) << "the frames and the handshake";
        EXPECT_EQ(stats.sendsFailed, kFramesPerDevice - sent.size());
    }
    RecordProperty("frames_reported_sent", reportedSent);

    for (Link& link : links) {
        halyx_DirectLEDDestroy(link.strip);
        halyx_DestroyTessaron(&link.handle);
        link.device->DetachPty();
    }
}

}  // namespace
}  // namespace halyx::test
