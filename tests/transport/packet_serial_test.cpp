/*
 * Exercises the packet framer in both directions: Send writes a 4-byte header (little-endian id,
 * length, reserved) plus body, COBS-encodes it and ends it with a zero delimiter, and OnData
 * gathers incoming bytes into frames, decodes them and hands valid packets to the handler. The
 * fixture wires one framer to lists of written frames and received packets, and reception starts
 * only after StartReading. Tests cover exact frames, the 249-byte body limit, torn writes,
 * malformed and overlong frames, overflow of the incoming byte ring and a random round trip.
 */
#include "transport/packet_serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transport/cobs_encoder.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using testutil::Bytes;
using testutil::CountOccurrences;
using testutil::LogCapture;

struct Received {
    uint16_t id;
    Bytes body;
    bool operator==(const Received&) const = default;
};

// length is narrowed to one byte, so callers keep bodies within the packet's body buffer; larger
// lengths are set by hand where a test needs them.
Packet MakePacket(uint16_t id, const Bytes& body) {
    Packet p;
    p.header.id = id;
    p.header.length = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), p.body);
    return p;
}

// Encodes raw decoded bytes into one frame with its delimiter.
Bytes Frame(const Bytes& decoded) {
    COBSEncoder enc;
    // The buffer takes the encoder's worst-case size plus one; it is then cut to the n bytes
    // actually encoded before the zero delimiter is appended.
    Bytes out(enc.GetEncodedBufferSize(decoded.size()) + 1);
    const auto n = enc.Encode(decoded.data(), decoded.size(), out.data());
    out.resize(n);
    out.push_back(0);
    return out;
}

class PacketSerialTest : public testing::Test {
protected:
    PacketSerialTest() {
        serial.SetPacketHandler([this](Packet& p) {
            received.push_back({p.header.id, Bytes(p.body, p.body + p.header.length)});
        });
        serial.SetWriteCallback([this](const uint8_t* data, uint64_t n) {
            written.emplace_back(data, data + n);
            return true;
        });
    }

    void Feed(const Bytes& bytes) { serial.OnData(bytes.data(), bytes.size()); }

    COBSEncoder encoder;
    // encoder is declared before serial, so it is constructed first and the pointer handed to
    // serial is valid.
    PacketSerial<Packet> serial{&encoder, kMaxPacketSize};
    std::vector<Received> received;
    std::vector<Bytes> written;
};

TEST_F(PacketSerialTest, SendProducesKnownFrames) {
    serial.Send(MakePacket(0, {}));
    serial.Send(MakePacket(1, {0xAA, 0xBB}));
    Packet withReserved = MakePacket(0x0302, {0x00});
    serial.Send(withReserved);
    ASSERT_EQ(written.size(), 3u);
    // Four zero header bytes encode as five 01 codes; for id 1 the header 01 00 02 00 and body AA
    // BB become the code groups 02 01, 02 02 and 03 AA BB.
    EXPECT_EQ(written[0], (Bytes{0x01, 0x01, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(written[1], (Bytes{0x02, 0x01, 0x02, 0x02, 0x03, 0xAA, 0xBB, 0x00}));
    // id is little-endian: 02 03, length 1, reserved 0, body 00.
    EXPECT_EQ(written[2], (Bytes{0x04, 0x02, 0x03, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(PacketSerialTest, SendsLargestBodyAndRefusesLarger) {
    serial.Send(MakePacket(7, Bytes(249, 0x5A)));
    ASSERT_EQ(written.size(), 1u);
    // Header plus 249 body bytes is 253 decoded bytes, 254 encoded and 255 with the delimiter,
    // which is the only zero in the frame.
    EXPECT_EQ(written[0].size(), 255u);
    EXPECT_EQ(written[0].back(), 0x00);
    EXPECT_EQ(std::count(written[0].begin(), written[0].end(), 0), 1);

    Packet tooLarge = MakePacket(7, {});
    tooLarge.header.length = 250;
    LogCapture log;
    // A length of 250 is refused before anything is written, with one error line.
    serial.Send(tooLarge);
    EXPECT_EQ(log.Take(), "[  Halyx   ] ERROR - PacketSerial: Packet body too large: 250 > 249\n");
    EXPECT_EQ(written.size(), 1u);
}

TEST_F(PacketSerialTest, SendWithoutWriterLogs) {
    PacketSerial<Packet> bare{&encoder, kMaxPacketSize};
    LogCapture log;
    bare.Send(MakePacket(0, {1, 2, 3}));
    EXPECT_EQ(log.Take(), "[  Halyx   ] ERROR - PacketSerial: Write callback not set\n");
}

// A line that takes only part of a frame leaves a torn frame at the peer.
// The send reports it, and the next frame starts with a delimiter, so the
// peer drops the torn bytes and reads the next frame intact, wherever the
// tear fell. (A frame short of its delimiter alone is completed by that
// delimiter: the peer then gets it although the send reported a failure,
// which is the harmless direction of doubt.)
TEST_F(PacketSerialTest, FrameAfterATornOneStartsWithADelimiterAndReachesThePeerIntact) {
    const Packet first = MakePacket(1, Bytes(200, 0x11));
    const Packet second = MakePacket(2, {0x22, 0x00, 0x33});
    const Received firstSeen{1, Bytes(200, 0x11)};
    const Received secondSeen{2, {0x22, 0x00, 0x33}};
    Bytes firstDecoded{1, 0, 200, 0};
    firstDecoded.insert(firstDecoded.end(), 200, 0x11);
    // These bytes are id 1, length 200, reserved 0 and the 200 body bytes, exactly what Send
    // encodes for first, so frameSize is the full wire size of its frame.
    const std::size_t frameSize = Frame(firstDecoded).size();

    struct Case {
        std::size_t taken;  // bytes of the first frame the line took
        std::vector<Received> seen;
        uint64_t badFrames;
    };
    // Taking none or all but the delimiter leaves no broken frame: with all but the delimiter, the
    // delimiter that starts the next frame completes the first, so the peer gets it too; any cut
    // in between yields one frame the peer counts as bad.
    const Case cases[] = {
        {0, {secondSeen, secondSeen}, 0},
        {1, {secondSeen, secondSeen}, 1},
        {frameSize / 2, {secondSeen, secondSeen}, 1},
        {frameSize - 2, {secondSeen, secondSeen}, 1},
        {frameSize - 1, {firstSeen, secondSeen, secondSeen}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        Bytes wire;
        bool refuse = true;
        PacketSerial<Packet> sender{&encoder, kMaxPacketSize};
        sender.SetWriteCallback([&](const uint8_t* data, uint64_t n) {
            // While refuse is set the line takes at most c.taken bytes, and the write reports
            // failure whenever it took fewer than offered.
            const std::size_t accepted = refuse ? std::min<std::size_t>(c.taken, n) : n;
            wire.insert(wire.end(), data, data + accepted);
            return accepted == n;
        });
        EXPECT_FALSE(sender.Send(first));
        refuse = false;
        EXPECT_TRUE(sender.Send(second));
        EXPECT_TRUE(sender.Send(second));

        LinkStats stats;
        PacketSerial<Packet> peer{&encoder, kMaxPacketSize};
        peer.SetStats(&stats);
        std::vector<Received> got;
        peer.SetPacketHandler([&](Packet& p) { got.push_back({p.header.id, Bytes(p.body, p.body + p.header.length)}); });
        peer.StartReading();
        {
            // Absorbs the error line the peer logs for the torn frame.
            LogCapture quiet;
            peer.OnData(wire.data(), wire.size());
        }
        EXPECT_EQ(got, c.seen);
        EXPECT_EQ(stats.packetsReceived.load(), c.seen.size());
        EXPECT_EQ(stats.dropsBadFrame.load(), c.badFrames);
    }
}

TEST_F(PacketSerialTest, DiscardsBytesBeforeStartReading) {
    LogCapture log;
    Feed({0x02, 0x01, 0x02, 0x02, 0x03, 0xAA, 0xBB, 0x00});
    serial.StartReading();
    // Bytes arriving before StartReading are dropped without any error line.
    EXPECT_EQ(log.Take(), "");
    EXPECT_TRUE(received.empty());
    // Nothing of the earlier bytes lingers in the frame buffer.
    Feed({0x02, 0x01, 0x02, 0x02, 0x03, 0xAA, 0xBB, 0x00});
    EXPECT_EQ(received, (std::vector<Received>{{1, {0xAA, 0xBB}}}));
}

TEST_F(PacketSerialTest, ReceivesKnownFrameWhetherWholeSplitOrBatched) {
    serial.StartReading();
    const Bytes frame{0x02, 0x01, 0x02, 0x02, 0x03, 0xAA, 0xBB, 0x00};
    LogCapture log;

    Feed(frame);
    ASSERT_EQ(received, (std::vector<Received>{{1, {0xAA, 0xBB}}}));

    received.clear();
    for (uint8_t b : frame) Feed({b});
    EXPECT_EQ(received, (std::vector<Received>{{1, {0xAA, 0xBB}}}));

    received.clear();
    Bytes batch = {0x00, 0x00};  // empty frames are ignored
    batch.insert(batch.end(), frame.begin(), frame.end());
    batch.insert(batch.end(), {0x00, 0x00});
    batch.insert(batch.end(), {0x01, 0x01, 0x01, 0x01, 0x01, 0x00});
    Feed(batch);
    // Leading and repeated delimiters give empty frames that are skipped; the frame of five 01
    // bytes decodes to id 0 with no body.
    EXPECT_EQ(received, (std::vector<Received>{{1, {0xAA, 0xBB}}, {0, {}}}));
    EXPECT_EQ(log.Take(), "");
}

TEST_F(PacketSerialTest, ExtraDecodedBytesBeyondLengthAreIgnored) {
    serial.StartReading();
    // The header says length 2 but four body bytes follow; only 10 20 are delivered.
    Feed(Frame({0x05, 0x00, 0x02, 0x00, 0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(received, (std::vector<Received>{{5, {0x10, 0x20}}}));
}

TEST_F(PacketSerialTest, MalformedFramesAreLoggedAndDropped) {
    struct Case {
        const char* name;
        Bytes frame;
        std::string message;
    };
    // Each bad frame is followed by a valid one that must still arrive, so the framer
    // resynchronises at the next delimiter; block_past_end has code 05 promising four data bytes
    // with only two before the delimiter, and that failed decode is logged as too small for a
    // header.
    const std::vector<Case> cases = {
        {"three_bytes", Frame({0x01, 0x00, 0x00}),
         "[  Halyx   ] ERROR - Packet: Buffer is too small to contain packet header\n"},
        {"block_past_end", {0x05, 0x11, 0x22, 0x00},
         "[  Halyx   ] ERROR - Packet: Buffer is too small to contain packet header\n"},
        {"length_250", Frame([] {
             Bytes b{0x00, 0x00, 250, 0x00};
             b.resize(4 + 250, 0x33);
             return b;
         }()),
         "[  Halyx   ] ERROR - Packet: Packet body is too large: 250 > 249\n"},
        {"body_short", Frame({0x00, 0x00, 0x05, 0x00, 0xAA, 0xBB}),
         "[  Halyx   ] ERROR - Packet: Buffer is too small to contain packet body\n"},
    };
    serial.StartReading();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        LogCapture log;
        Bytes bytes = c.frame;
        const Bytes good = Frame({0x09, 0x00, 0x01, 0x00, 0x77});
        bytes.insert(bytes.end(), good.begin(), good.end());
        Feed(bytes);
        EXPECT_EQ(log.Take(), c.message);
        EXPECT_EQ(received, (std::vector<Received>{{9, {0x77}}}));
    }
}

TEST_F(PacketSerialTest, OverlongFrameIsLostWithoutItsTailBecomingAFrame) {
    serial.StartReading();
    // 257 non-zero bytes, then (without a delimiter between) a valid encoded
    // packet: it belongs to the overlong frame and must not be delivered,
    // whether it arrives in the same read or a later one.
    const Bytes overlong(257, 0x7F);
    const Bytes tail = Frame({0x03, 0x00, 0x01, 0x00, 0x44});
    const Bytes good = Frame({0x04, 0x00, 0x01, 0x00, 0x55});
    LogCapture log;
    Feed(overlong);
    Feed(tail);
    Bytes together = overlong;
    together.insert(together.end(), tail.begin(), tail.end());
    Feed(together);
    Feed(good);
    const std::string out = log.Take();
    // One overflow line per overlong frame: once the 256-byte frame buffer is full at idx 256, the
    // rest of that frame up to its delimiter is discarded without further lines, including the
    // tail's encoded packet.
    EXPECT_EQ(out, "[  Halyx   ] ERROR - PacketSerial: tmpPacketBuffer overflow: idx=256\n"
                   "[  Halyx   ] ERROR - PacketSerial: tmpPacketBuffer overflow: idx=256\n");
    EXPECT_EQ(received, (std::vector<Received>{{4, {0x55}}}));
}

TEST_F(PacketSerialTest, FrameOf256BytesFitsTheBuffer) {
    serial.StartReading();
    // 254 non-zero bytes encode to 256 (a full block and a final empty one).
    Bytes decoded{0x02, 0x01, 250, 0x01};
    decoded.resize(4 + 250, 0x66);
    Bytes frame = Frame(decoded);
    // 254 decoded bytes with no zero need two code bytes, 256 encoded, and the delimiter makes
    // 257.
    ASSERT_EQ(frame.size(), 257u);
    LogCapture log;
    Feed(frame);
    // The whole frame reached the packet checks; no overflow.
    EXPECT_EQ(log.Take(), "[  Halyx   ] ERROR - Packet: Packet body is too large: 250 > 249\n");
}

TEST_F(PacketSerialTest, RingOverflowDropsTheExcessOfOneCall) {
    serial.StartReading();
    // 16 frames of 255 bytes fill 4080 bytes; then 920 more non-delimiter bytes.
    Bytes bytes;
    for (uint16_t i = 0; i < 16; ++i) {
        const Bytes f = Frame([&] {
            // Each frame carries id i, length 249 and 249 body bytes of 0x10 + i: 253 decoded
            // bytes encode to 254, and the delimiter makes 255.
            Bytes b{static_cast<uint8_t>(i), 0x00, 249, 0x00};
            b.resize(253, static_cast<uint8_t>(0x10 + i));
            return b;
        }());
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    ASSERT_EQ(bytes.size(), 4080u);
    bytes.resize(5000, 0x21);
    LogCapture log;
    Feed(bytes);
    const std::string out = log.Take();
    // The first 4095 bytes (indices 0 to 4094) are stored and each of the remaining 905 is dropped
    // with its own warning; all 16 whole frames lie inside the stored part and are delivered.
    EXPECT_EQ(CountOccurrences(out, "WARNING - PacketSerial: Ring overflow, byte dropped at idx="), 5000u - 4095u);
    EXPECT_EQ(out.find("Ring overflow, byte dropped at idx=4094\n"), std::string::npos);
    EXPECT_NE(out.find("Ring overflow, byte dropped at idx=4095\n"), std::string::npos);
    EXPECT_NE(out.find("Ring overflow, byte dropped at idx=4999\n"), std::string::npos);
    ASSERT_EQ(received.size(), 16u);
    EXPECT_EQ(received[15].id, 15);
    EXPECT_EQ(received[15].body, Bytes(249, 0x1F));

    // The 15 stored trailing bytes remain a partial frame; ending it gives a
    // frame that is too short, and reception carries on normally.
    received.clear();
    LogCapture log2;
    Feed({0x00});
    Feed(Frame({0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(log2.Take(), "[  Halyx   ] ERROR - Packet: Buffer is too small to contain packet header\n");
    EXPECT_EQ(received, (std::vector<Received>{{1, {}}}));
}

TEST_F(PacketSerialTest, RandomPacketsSurviveSendAndChunkedReceive) {
    std::mt19937 rng(99);
    std::vector<Received> sent;
    for (int i = 0; i < 300; ++i) {
        // Body lengths run from 0 to 249, the largest Send accepts, and the fixed seed makes every
        // run identical.
        Bytes body = testutil::RandomBytes(rng, rng() % 250);
        if (i % 3 == 0) std::fill(body.begin(), body.end(), 0);  // zero-heavy bodies
        const auto id = static_cast<uint16_t>(rng());
        sent.push_back({id, body});
        serial.Send(MakePacket(id, body));
    }
    Bytes stream;
    for (const auto& f : written) stream.insert(stream.end(), f.begin(), f.end());

    serial.StartReading();
    LogCapture log;
    for (std::size_t pos = 0; pos < stream.size();) {
        // Chunks of 1 to 700 bytes split frames at arbitrary points, yet every packet must come
        // back in order with no log line.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 700, stream.size() - pos);
        serial.OnData(stream.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(log.Take(), "");
    EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace halyx::internal
