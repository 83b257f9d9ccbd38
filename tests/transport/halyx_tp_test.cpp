/*
 * Tests HalyxTP, which sends a transmission as a 12-byte little-endian header plus payload, split
 * into numbered packets, and reassembles it on receipt. The fixture links the sender's
 * PacketSerial write callback to the probe framer, which records every packet. While `connected`
 * is set, the callback also feeds the receiver's serial. The receiver hands each completed
 * transmission to onNewTransmission, which copies it out and releases its pool slot. Tests cover
 * exact wire bytes, splitting, RLE compression, size limits, logged receive faults, slot
 * accounting and a randomized stream fed in chunks.
 */
#include "transport/halyx_tp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transport/cobs_encoder.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using Transmission::TransmissionType;
using testutil::Bytes;
using testutil::CountOccurrences;
using testutil::LogCapture;
using TransmissionObj = Transmission::Transmission;

// Holds copies, because the transmission buffer goes back to the pool right after the callback.
struct Delivered {
    Bytes header;   // the 12 header bytes
    Bytes payload;  // dataLength bytes
};

struct WirePacket {
    uint16_t id;
    uint8_t reserved;
    Bytes body;
};

// header.length is one byte, so bodies are at most the 249 bytes the tests use.
Packet MakePacket(uint16_t id, const Bytes& body) {
    Packet p;
    p.header.id = id;
    p.header.length = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), p.body);
    return p;
}

// Header bytes of a transmission, written out by hand (little-endian).
Bytes HeaderBytes(uint8_t type, uint32_t dataLength, uint16_t packetCount, uint8_t flags = 0, uint8_t version = 4) {
    // Layout: byte 0 is the type, bytes 1–4 dataLength, 5–6 packetCount, 7 flags, 8 version, and
    // 9–11 zero. For example, dataLength 300 gives 2C 01 00 00.
    return {type,
            static_cast<uint8_t>(dataLength),
            static_cast<uint8_t>(dataLength >> 8),
            static_cast<uint8_t>(dataLength >> 16),
            static_cast<uint8_t>(dataLength >> 24),
            static_cast<uint8_t>(packetCount),
            static_cast<uint8_t>(packetCount >> 8),
            flags,
            version,
            0,
            0,
            0};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Incompressible(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b = testutil::RandomBytes(rng, n);
    // No two neighbours equal, so the sampling pass never sees an equal pair.
    for (std::size_t i = 1; i < b.size(); ++i)
        if (b[i] == b[i - 1]) b[i] = static_cast<uint8_t>(b[i] + 1);
    return b;
}

// Sender and receiver stacks joined by a byte wire; a probe framer records
// the packets that travel.
class HalyxTPTest : public testutil::PoolCheckedTest {
protected:
    HalyxTPTest() {
        // The write callback always records the raw bytes in `wire`. Clearing `connected` lets a
        // test collect a stream first and feed it to the receiver later.
        senderSerial.SetWriteCallback([this](const uint8_t* data, uint64_t n) {
            wire.insert(wire.end(), data, data + n);
            probeSerial.OnData(data, n);
            if (connected) receiverSerial.OnData(data, n);
            return true;
        });
        probeSerial.SetPacketHandler([this](Packet& p) {
            packets.push_back({p.header.id, p.header.reserved, Bytes(p.body, p.body + p.header.length)});
        });
        probeSerial.StartReading();
        receiver.onNewTransmission = [this](TransmissionObj* t) {
            // The slot's used size must equal header plus payload exactly.
            EXPECT_EQ(t->Slot()->used, t->TotalSize());
            delivered.push_back({Bytes(t->Data(), t->Data() + 12), Bytes(t->Payload(), t->Payload() + t->Header()->dataLength)});
            t->Release();
        };
        receiver.Start();
    }

    void Receive(const std::vector<Packet>& ps) {
        // Injects packets without framing. Each packet is copied so the handler gets a mutable
        // Packet while `ps` stays const.
        for (Packet p : ps) receiver.HandlePacket(p);
    }

    COBSEncoder encoder;
    PacketSerial<Packet> senderSerial{&encoder, kMaxPacketSize};
    PacketSerial<Packet> probeSerial{&encoder, kMaxPacketSize};
    PacketSerial<Packet> receiverSerial{&encoder, kMaxPacketSize};
    HalyxTP<Packet> sender{&senderSerial};
    HalyxTP<Packet> receiver{&receiverSerial};
    bool connected = true;
    Bytes wire;
    std::vector<WirePacket> packets;
    std::vector<Delivered> delivered;
};

// The delivered header records type 3 for Command, a length of 3 and one packet, and the wire ends
// with the zero frame delimiter.
TEST_F(HalyxTPTest, SmallCommandTravelsAsOneKnownFrame) {
    const Bytes payload{0x01, 0x02, 0x03};
    sender.sendTransmission(TransmissionType::Command, payload.data(), payload.size());
    EXPECT_EQ(wire, (Bytes{0x01, 0x01, 0x02, 0x0F, 0x03, 0x03, 0x03, 0x01, 0x01, 0x02, 0x01,
                           0x01, 0x02, 0x04, 0x01, 0x01, 0x04, 0x01, 0x02, 0x03, 0x00}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].header, HeaderBytes(3, 3, 1));
    EXPECT_EQ(delivered[0].payload, payload);
}

TEST_F(HalyxTPTest, AssemblesHandMadePackets) {
    Receive({MakePacket(0, Cat({HeaderBytes(1, 5, 2), {0xAA, 0xBB}})), MakePacket(1, {0xCC, 0xDD, 0xEE})});
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].header, HeaderBytes(1, 5, 2));
    EXPECT_EQ(delivered[0].payload, (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
}

// The first packet carries the 12-byte header plus up to 237 payload bytes; later packets carry up
// to 249. So 238 gives 249 then 1, and 4084 gives sixteen full packets plus 4096 − 3984 = 112.
// Incompressible data keeps RLE from changing these sizes.
TEST_F(HalyxTPTest, SplitsPayloadsIntoFullPackets) {
    struct Case {
        std::size_t payload;
        std::vector<std::size_t> lengths;
    };
    std::vector<std::size_t> large(16, 249);
    large.push_back(4096 - 16 * 249);
    for (const Case& c : {Case{0, {12}}, Case{1, {13}}, Case{237, {249}}, Case{238, {249, 1}},
                          Case{237 + 249, {249, 249}}, Case{237 + 250, {249, 249, 1}}, Case{4084, large}}) {
        SCOPED_TRACE(c.payload);
        packets.clear();
        delivered.clear();
        const Bytes payload = Incompressible(c.payload, static_cast<uint32_t>(c.payload));
        sender.sendTransmission(TransmissionType::File, payload.data(), payload.size());

        ASSERT_EQ(packets.size(), c.lengths.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].id, i);
            EXPECT_EQ(packets[i].reserved, 0);
            ASSERT_EQ(packets[i].body.size(), c.lengths[i]);
            const std::size_t skip = i == 0 ? 12 : 0;
            EXPECT_TRUE(std::equal(packets[i].body.begin() + static_cast<std::ptrdiff_t>(skip), packets[i].body.end(),
                                   payload.begin() + static_cast<std::ptrdiff_t>(offset)));
            offset += packets[i].body.size() - skip;
        }
        EXPECT_EQ(offset, c.payload);
        // Type File shows as 4 in the header, and the packet count must match the number of
        // packets sent.
        EXPECT_EQ(Bytes(packets[0].body.begin(), packets[0].body.begin() + 12),
                  HeaderBytes(4, static_cast<uint32_t>(c.payload), static_cast<uint16_t>(c.lengths.size())));
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].payload, payload);
    }
}

// 7 × 130 + 90 = 1000. Each run is FF, the length minus 4 (0x7E = 126, 0x56 = 86), then the byte.
// The header's flag 0x80 and dataLength 24 describe the compressed form, and the receiver delivers
// it still compressed.
TEST_F(HalyxTPTest, CompressesRepetitivePayloads) {
    const Bytes payload(1000, 0x41);
    sender.sendTransmission(TransmissionType::Event, payload.data(), payload.size());
    // 7 runs of 130 and one of 90.
    Bytes rle;
    for (int i = 0; i < 7; ++i) rle.insert(rle.end(), {0xFF, 0x7E, 0x41});
    rle.insert(rle.end(), {0xFF, 0x56, 0x41});
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].body, Cat({HeaderBytes(2, 24, 1, 0x80), rle}));

    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payload, rle);
}

// Fills every free pool buffer with 0xFF, then sends one single-packet and one multi-packet
// transmission. Header bytes 9–11 must still be written as zero.
TEST_F(HalyxTPTest, ReservedHeaderBytesAreZeroEvenInDirtyBuffers) {
    auto& pool = TransmissionPool::Instance();
    std::vector<PoolSlot*> slots;
    while (pool.FreeSlotCount()) {
        slots.push_back(pool.Acquire(1));
        std::memset(slots.back()->buffer, 0xFF, slots.back()->capacity);
    }
    for (PoolSlot* s : slots) pool.Release(s);

    for (std::size_t size : {5u, 600u}) {
        packets.clear();
        const Bytes payload = Incompressible(size, 3);
        sender.sendTransmission(TransmissionType::Command, payload.data(), payload.size());
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(Bytes(packets[0].body.begin() + 9, packets[0].body.begin() + 12), (Bytes{0, 0, 0}));
    }
}

// 4085 + 12 = 4097 exceeds the pool limit that 4084 + 12 = 4096 meets, so nothing reaches the
// wire.
TEST_F(HalyxTPTest, OversizedPayloadIsNotSent) {
    const Bytes payload(4085, 0x01);
    LogCapture log;
    sender.sendTransmission(TransmissionType::File, payload.data(), payload.size());
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool: request too large: 4097\n"
              "[  Halyx   ] ERROR - Transmission: build: pool acquire failed for 4097 bytes\n"
              "[  Halyx   ] ERROR - HalyxTP: Failed to build transmission\n");
    EXPECT_TRUE(wire.empty());
}

TEST_F(HalyxTPTest, ReceiveFaultsAreLoggedAndDropped) {
    const Bytes p237 = Incompressible(237, 11);
    const Bytes p249 = Incompressible(249, 12);
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::string log;                 // exact output
        std::vector<Bytes> payloads;     // delivered payloads
    };
    // For the wrapping case, 0xFFFFFFF8 + 12 overflows 32 bits, yet the expected log reports
    // 4294967295 rather than a small wrapped size. An oversized first packet still delivers the
    // first 2 declared bytes. A lost middle packet leaves 237 + 10 = 247 of 496 bytes. A
    // packetCount of 0 never completes, so the next first packet discards it.
    const std::vector<Case> cases = {
        {"first_packet_too_small",
         {MakePacket(0, Bytes(11, 0x00))},
         "[  Halyx   ] ERROR - HalyxTP: First packet too small (11) for header\n",
         {}},
        {"declared_4085",
         {MakePacket(0, HeaderBytes(3, 4085, 17))},
         "[  Halyx   ] ERROR - HalyxTP: Transmission too large (4097), dropping\n",
         {}},
        {"declared_length_would_wrap",
         {MakePacket(0, Cat({HeaderBytes(3, 0xFFFFFFF8u, 1), {0x01}}))},
         "[  Halyx   ] ERROR - HalyxTP: Transmission too large (4294967295), dropping\n",
         {}},
        {"first_payload_beyond_declared",
         {MakePacket(0, Cat({HeaderBytes(3, 2, 1), {1, 2, 3, 4, 5}}))},
         "[  Halyx   ] ERROR - HalyxTP: First packet payload 5 > declared dataLength 2\n",
         {{1, 2}}},
        {"packet_before_first",
         {MakePacket(3, {1, 2})},
         "[  Halyx   ] ERROR - HalyxTP: Received packet 3 before first packet, dropping\n",
         {}},
        {"lost_middle_packet",
         {MakePacket(0, Cat({HeaderBytes(3, 237 + 249 + 10, 3), p237})), MakePacket(2, Bytes(10, 0x07))},
         "[  Halyx   ] WARNING - HalyxTP: Finalize with incomplete payload: 247/496 bytes\n",
         {}},
        {"count_too_small_for_length",
         {MakePacket(0, Cat({HeaderBytes(3, 300, 1), p237}))},
         "[  Halyx   ] WARNING - HalyxTP: Finalize with incomplete payload: 237/300 bytes\n",
         {}},
        {"next_packet_longer_than_remaining",
         {MakePacket(0, Cat({HeaderBytes(3, 240, 2), p237})), MakePacket(1, {7, 8, 9, 10, 11})},
         "[  Halyx   ] WARNING - HalyxTP: Packet body 5 > remaining 3, clamping\n",
         {Cat({p237, {7, 8, 9}})}},
        {"new_first_packet_discards_old",
         {MakePacket(0, Cat({HeaderBytes(3, 237 + 5, 2), p237})), MakePacket(0, Cat({HeaderBytes(2, 237 + 249, 2), p237})),
          MakePacket(1, p249)},
         "[  Halyx   ] WARNING - HalyxTP: Discarding incomplete transmission, new first packet\n",
         {Cat({p237, p249})}},
        {"zero_packet_count_never_completes",
         {MakePacket(0, Cat({HeaderBytes(3, 1, 0), {0x42}})), MakePacket(0, Cat({HeaderBytes(3, 1, 1), {0x43}}))},
         "[  Halyx   ] WARNING - HalyxTP: Discarding incomplete transmission, new first packet\n",
         {{0x43}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        LogCapture log;
        Receive(c.packets);
        EXPECT_EQ(log.Take(), c.log);
        ASSERT_EQ(delivered.size(), c.payloads.size());
        for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i].payload, c.payloads[i]);
        // Every case, delivered or dropped, must return its slot to the pool.
        EXPECT_EQ(TransmissionPool::Instance().FreeSlotCount(), TransmissionPool::kSlotCount);
    }
}

TEST_F(HalyxTPTest, ReceiveWithoutFreeSlotDropsTheTransmission) {
    auto& pool = TransmissionPool::Instance();
    std::vector<PoolSlot*> slots;
    while (pool.FreeSlotCount()) slots.push_back(pool.Acquire(1));
    LogCapture log;
    Receive({MakePacket(0, Cat({HeaderBytes(3, 240, 2), Bytes(237, 1)})), MakePacket(1, {1, 2, 3})});
    EXPECT_EQ(log.Take(),
              "[  Halyx   ] WARNING - TransmissionPool: TransmissionPool exhausted\n"
              "[  Halyx   ] ERROR - HalyxTP: No transmission slots available\n"
              "[  Halyx   ] ERROR - HalyxTP: Received packet 1 before first packet, dropping\n");
    EXPECT_TRUE(delivered.empty());
    for (PoolSlot* s : slots) pool.Release(s);
}

TEST_F(HalyxTPTest, NoCallbackDropsCompletedTransmission) {
    // A completed transmission with no callback is dropped with a warning.
    receiver.onNewTransmission = nullptr;
    LogCapture log;
    Receive({MakePacket(0, HeaderBytes(2, 0, 1))});
    EXPECT_EQ(log.Take(), "[  Halyx   ] WARNING - HalyxTP: No onNewTransmission callback, dropping\n");
}

// Destroying HalyxTP mid-transmission must hand its held slot back to the pool.
TEST_F(HalyxTPTest, DestructionReleasesPartialTransmission) {
    auto& pool = TransmissionPool::Instance();
    {
        PacketSerial<Packet> serial{&encoder, kMaxPacketSize};
        HalyxTP<Packet> tp{&serial};
        Packet first = MakePacket(0, Cat({HeaderBytes(3, 300, 2), Bytes(237, 1)}));
        tp.HandlePacket(first);
        EXPECT_EQ(pool.FreeSlotCount(), TransmissionPool::kSlotCount - 1);
    }
    EXPECT_EQ(pool.FreeSlotCount(), TransmissionPool::kSlotCount);
}

TEST_F(HalyxTPTest, RandomTransmissionsSurviveTheWire) {
    std::mt19937 rng(2024);
    connected = false;  // collect the whole stream first, then feed it in chunks
    std::vector<std::pair<uint8_t, Bytes>> sent;
    for (int i = 0; i < 60; ++i) {
        // Every tenth payload is the 4084-byte maximum. The others are either incompressible or a
        // single repeated byte, and the type is drawn from 0–5.
        const std::size_t size = i % 10 == 0 ? 4084 : rng() % 1500;
        Bytes payload = rng() % 2 ? Incompressible(size, static_cast<uint32_t>(i)) : Bytes(size, static_cast<uint8_t>(rng()));
        // Partly repetitive payloads: runs with literal stretches in between.
        if (rng() % 3 == 0)
            for (std::size_t k = 0; k < payload.size(); k += 1 + rng() % 50) payload[k] = static_cast<uint8_t>(rng());
        const auto type = static_cast<uint8_t>(rng() % 6);
        sent.emplace_back(type, payload);
        sender.sendTransmission(static_cast<TransmissionType>(type), payload.data(), payload.size());
    }
    // Reading starts only now, so the whole collected stream is parsed from the chunks below.
    receiverSerial.StartReading();
    std::vector<std::pair<uint8_t, Bytes>> got;
    receiver.onNewTransmission = [&](TransmissionObj* t) {
        // The sender may have compressed a payload, so it is decompressed before being compared
        // with what was sent.
        t = RLECompressor::Decompress(t);
        got.emplace_back(t->Header()->type, Bytes(t->Payload(), t->Payload() + t->Header()->dataLength));
        t->Release();
    };
    LogCapture log;
    for (std::size_t pos = 0; pos < wire.size();) {
        // Chunks of 1 to 512 bytes split frames across OnData calls. The receiver must rebuild
        // every transmission with no log output.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 512, wire.size() - pos);
        receiverSerial.OnData(wire.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(log.Take(), "");
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace halyx::internal
