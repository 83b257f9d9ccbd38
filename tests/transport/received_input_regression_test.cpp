// Inputs that once misbehaved on the receive path, kept as regression tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/messages.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport/transmission_port_listener.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using testutil::Bytes;
using Transmission::TransmissionType;

class NullHandler final : public IHalyxTransmissionHandler {
public:
    void OnEvent(const Eventing::Event&) override {}
    void OnTransmission(Transmission::Transmission*) override {}
};

// Answers every request it decodes from the listener's frames with a
// response carrying the request's identifier, on the writing thread.
class AnsweringDevice {
public:
    explicit AnsweringDevice(TransmissionPortListener& host) : host_(host) {
        transport_.onNewTransmission = [this](Transmission::Transmission* t) {
            Transmission::TransmissionPtr held(RLECompressor::Decompress(t));
            if (held->Header()->type != static_cast<uint8_t>(TransmissionType::Request)) return;
            const uint8_t* request = held->Payload();
            Bytes payload{request[0], request[1], request[2], request[3], request[4], 0xC3};
            held.reset();
            Answer(payload);
        };
        transport_.Start();
        host_.SetWriteCallback([this](const uint8_t* bytes, uint64_t count) {
            framer_.OnData(bytes, count);
            return true;
        });
    }

private:
    void Answer(const Bytes& payload) {
        // Packet header (id 0, length, reserved), transmission header
        // (Response, dataLength, one packet, no flags, version 4), payload.
        uint8_t raw[kMaxPacketSize] = {};
        const std::size_t total = Transmission::kHeaderSize + payload.size();
        raw[2] = static_cast<uint8_t>(total);
        raw[4] = static_cast<uint8_t>(TransmissionType::Response);
        raw[5] = static_cast<uint8_t>(payload.size());
        raw[9] = 1;
        raw[12] = Transmission::kProtocolVersion;
        std::memcpy(raw + 4 + Transmission::kHeaderSize, payload.data(), payload.size());
        uint8_t frame[256];
        const auto n = static_cast<std::size_t>(encoder_.Encode(raw, 4 + total, frame));
        frame[n] = 0;
        host_.FeedBytes(frame, n + 1);
    }

    TransmissionPortListener& host_;
    COBSEncoder encoder_;
    PacketSerial<Packet> framer_{&encoder_, kMaxPacketSize};
    HalyxTP<Packet> transport_{&framer_};
};

// The response's identifier sits at offset 1 of a packed record. Looking
// the pending request up bound a reference to that misaligned field, which
// the undefined-behaviour sanitizer of clang reports on the first handshake.
TEST(ReceivedInputRegression, ResponseIdentifierIsReadFromThePackedRecordByValue) {
    NullHandler handler;
    TransmissionPortListener listener(&handler);
    listener.Init();
    AnsweringDevice device(listener);

    for (uint8_t type : {uint8_t{0}, uint8_t{7}}) {
        Request::Request request;
        request.requestType = type;
        const auto response = listener.SendRequest(request, 0);
        ASSERT_TRUE(response.has_value()) << "type " << int{type};
        // By value: references to the packed records' fields are misaligned.
        const uint32_t answered = response->requestId;
        const uint32_t asked = request.requestId;
        EXPECT_EQ(answered, asked);
        EXPECT_EQ(response->data[0], 0xC3);
    }
}

}  // namespace
}  // namespace halyx::internal
