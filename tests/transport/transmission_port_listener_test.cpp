/*
 * Tests TransmissionPortListener across requests and responses, events, module data, commands,
 * files and its link counters. ListenerTest connects the listener's write callback straight to a
 * DeviceSide, whose own COBS framer and HalyxTP stack reassemble every frame, decompress it and
 * record it, all inside the listener's send call. Deliver builds a transmission and hands it to
 * HandleTransmission as the transport would. AnswerRequestsWith uses the device's onSent hook to
 * answer a request before SendRequest begins to wait. TearDown checks that the listener's pool has
 * every slot free again, so each test also checks buffer ownership.
 */
#include "transport/transmission_port_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/rle_compressor.h"
#include "transport/transmission_pool.h"
#include "transport_test_util.h"

namespace halyx::internal {
namespace {

using testutil::Bytes;
using testutil::LogCapture;
using Transmission::TransmissionType;

// One transmission as the device side saw it: the type byte and the payload after RLE expansion.
struct SentTransmission {
    uint8_t type;
    Bytes payload;
};

// Records what the listener hands upwards.
class RecordingHandler final : public IHalyxTransmissionHandler {
public:
    // Keeps a copy of each event, which holds any extra buffer alive so later checks can read it
    // and its reference count.
    void OnEvent(const Eventing::Event& event) override { events.push_back(event); }
    // Only counts calls and keeps no pointer, so this handler never takes part in a transmission's
    // lifetime.
    void OnTransmission(Transmission::Transmission*) override { ++transmissions; }

    std::vector<Eventing::Event> events;
    int transmissions = 0;
};

// Reassembles what the listener writes, as the device would.
class DeviceSide {
public:
    // The transport calls onNewTransmission synchronously from the framer's OnData, so by the time
    // Feed returns the transmission is already in sent_.
    DeviceSide() {
        transport_.onNewTransmission = [this](Transmission::Transmission* t) {
            // The TransmissionPtr owns whatever Decompress returns, whether or not the
            // transmission was compressed.
            Transmission::TransmissionPtr expanded(RLECompressor::Decompress(t));
            SentTransmission sent{expanded->Header()->type,
                                  Bytes(expanded->Payload(), expanded->Payload() + expanded->Header()->dataLength)};
            // Drops the expanded transmission before the hook runs, so its buffer is not held
            // while the hook delivers a response into the listener.
            expanded.reset();
            // The hook is copied under the lock and called after unlocking; a hook that calls
            // Sent() would otherwise deadlock on the non-recursive mutex_.
            std::function<void(const SentTransmission&)> hook;
            {
                std::lock_guard lock(mutex_);
                sent_.push_back(sent);
                hook = onSent;
            }
            if (hook) hook(sent);
        };
        // The transport must be started before Feed; frames fed earlier are not handled.
        transport_.Start();
    }

    // Fed bytes may end mid-frame; the framer keeps the partial frame until its delimiter arrives.
    void Feed(const uint8_t* bytes, uint64_t count) { framer_.OnData(bytes, count); }

    // Returns a copy under the lock, because transmissions can be recorded from a requester thread
    // while the test thread reads.
    std::vector<SentTransmission> Sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // Runs on the sending thread for every transmission received.
    std::function<void(const SentTransmission&)> onSent;

private:
    // Declaration order matters: framer_ takes encoder_'s address and transport_ takes framer_'s,
    // and members are built in this order.
    COBSEncoder encoder_;
    PacketSerial<Packet> framer_{&encoder_, kMaxPacketSize};
    HalyxTP<Packet> transport_{&framer_};
    mutable std::mutex mutex_;
    std::vector<SentTransmission> sent_;
};

// Lays out a response payload as the listener reads it: type byte, then the 32-bit id
// little-endian, then the body; type 13 with id 0x5151 gives 13, 0x51, 0x51, 0, 0 followed by the
// body.
Bytes ResponsePayload(uint8_t type, uint32_t id, const Bytes& body) {
    Bytes out{type, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
              static_cast<uint8_t>(id >> 24)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Byte i is (i*7+1) mod 256, so 1, 8, 15, ...; 7 is odd, so any 256 consecutive bytes are all
// different and no two neighbours are equal.
Bytes Sequence(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
}

class ListenerTest : public testutil::PoolCheckedTest {
protected:
    // The write callback feeds device_ directly, so every send completes on the device side before
    // it returns.
    void SetUp() override {
        PoolCheckedTest::SetUp();
        listener_.SetWriteCallback([this](const uint8_t* b, uint64_t n) {
            device_.Feed(b, n);
            return true;
        });
        // Without Init the listener answers sends with NotReady, as the test further down shows.
        listener_.Init();
    }

    void TearDown() override {
        // Checks the listener's own pool; the base class teardown checks the rest.
        EXPECT_EQ(listener_.Pool().FreeSlotCount(), TransmissionPool::kSlotCount) << "session buffers leaked";
        PoolCheckedTest::TearDown();
    }

    // Hands a transmission to the listener as the transport would.
    void Deliver(TransmissionType type, const Bytes& payload, uint8_t flags = 0, uint8_t version = 4) {
        // The transmission is built uncompressed; flags and version are then overwritten so a test
        // can mark it compressed or give it another protocol version.
        Transmission::Transmission* t =
            Transmission::Transmission::Build(type, payload.data(), payload.size(), 1);
        ASSERT_NE(t, nullptr);
        t->Header()->flags = flags;
        // Version 4 is the default because the listener drops every other version, logging "Host =
        // 4".
        t->Header()->version = version;
        listener_.HandleTransmission(t);
        // The test drops its own reference once the listener returns; anything the listener still
        // holds shows up in the pool checks.
        t->Release();
    }

    void DeliverResponse(uint8_t type, uint32_t id, const Bytes& body) {
        Deliver(TransmissionType::Response, ResponsePayload(type, id, body));
    }

    // Answers every request synchronously, before the requester waits.
    void AnswerRequestsWith(std::function<Bytes(uint8_t type, uint32_t id)> body) {
        // Runs inside the listener's write, so the response is handled before SendRequest waits;
        // this is why even a zero timeout can succeed.
        device_.onSent = [this, body](const SentTransmission& s) {
            // Commands and files also pass through onSent and are left unanswered.
            if (s.type != static_cast<uint8_t>(TransmissionType::Request)) return;
            // A request payload carries its type at byte 0 and its 32-bit id from byte 1.
            const uint32_t id = ReadU32(s.payload.data() + 1);
            DeliverResponse(s.payload[0], id, body(s.payload[0], id));
        };
    }

    // handler_ is declared before listener_ because the listener keeps its address.
    RecordingHandler handler_;
    TransmissionPortListener listener_{&handler_};
    DeviceSide device_;
};

// The listener fills in request.requestId, so the test reads the id back from the request after
// the call.
TEST_F(ListenerTest, RequestGoesOutWithFreshIdentifierAndItsResponseComesBack) {
    AnswerRequestsWith([](uint8_t, uint32_t) { return Sequence(80); });
    Request::Request request;
    request.requestType = 0;
    request.param[0] = 2;
    // The 5000 ms timeout only bounds a hang; the answer arrives before the wait starts.
    const auto response = listener_.SendRequest(request, 5000);
    ASSERT_TRUE(response.has_value());

    const auto sent = device_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, static_cast<uint8_t>(TransmissionType::Request));
    // EncodeRequest builds the expected bytes: type 0, the assigned id, parameter 2.
    EXPECT_EQ(sent[0].payload, EncodeRequest(0, request.requestId, 2));
    // Packed fields are copied before gtest binds them to references.
    const uint32_t answeredId = response->requestId, requestedId = request.requestId;
    EXPECT_EQ(answeredId, requestedId);
    EXPECT_EQ(response->requestType, 0);
    // An 80-byte body keeps its first 55 bytes.
    const Bytes expected = Sequence(80);
    // The response data field holds 55 bytes, so bytes 55 to 79 of the body are dropped.
    EXPECT_EQ(Bytes(response->data, response->data + 55), Bytes(expected.begin(), expected.begin() + 55));
}

// A 2-byte body fills data[0] and data[1], and bytes 2 to 54 are read as zero.
TEST_F(ListenerTest, ShortBodyIsZeroFilled) {
    AnswerRequestsWith([](uint8_t, uint32_t) { return Bytes{0xAA, 0xBB}; });
    Request::Request request;
    request.requestType = 3;
    const auto response = listener_.SendRequest(request, 5000);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->data[0], 0xAA);
    EXPECT_EQ(response->data[1], 0xBB);
    for (std::size_t i = 2; i < 55; ++i) EXPECT_EQ(response->data[i], 0) << i;
}

// With no responder and a zero timeout each request fails, yet each still gets an id; sorting and
// adjacent_find find any repeat among the eight.
TEST_F(ListenerTest, IdentifiersDifferBetweenRequests) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 8; ++i) {
        Request::Request request;
        request.requestType = 1;
        // Swallows the timeout log each failed request writes.
        LogCapture capture;
        EXPECT_FALSE(listener_.SendRequest(request, 0).has_value());
        const uint32_t id = request.requestId;
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// First case: nobody answers, so a zero timeout ends at once, logs the id and removes the pending
// entry.
TEST_F(ListenerTest, ZeroTimeOutOnlyReturnsAnAlreadyDeliveredResponse) {
    {
        Request::Request request;
        request.requestType = 2;
        LogCapture capture;
        EXPECT_FALSE(listener_.SendRequest(request, 0).has_value());
        const std::string log = capture.Take();
        // The log prints the id as a signed int, hence the cast before to_string.
        EXPECT_NE(log.find("Request timed out! Request ID: " + std::to_string(static_cast<int>(request.requestId))),
                  std::string::npos)
            << log;
        // The entry is gone: a late answer is unknown.
        LogCapture late;
        DeliverResponse(2, request.requestId, {});
        EXPECT_NE(late.Take().find("Received response for unknown request ID"), std::string::npos);
    }
    // Second case: the synchronous responder answers during the send, so timeouts 0 and -5 both
    // find the response already there.
    AnswerRequestsWith([](uint8_t, uint32_t) { return Bytes{1}; });
    for (int32_t timeout : {0, -5}) {
        Request::Request request;
        request.requestType = 2;
        const auto response = listener_.SendRequest(request, timeout);
        ASSERT_TRUE(response.has_value()) << timeout;
        EXPECT_EQ(response->data[0], 1);
    }
}

// The promise carries the id from the device hook on the requesting thread to the answering
// thread, which waits 20 ms so the requester is really blocked.
TEST_F(ListenerTest, WaitingRequesterWakesWhenTheResponseArrives) {
    std::promise<uint32_t> seen;
    device_.onSent = [&](const SentTransmission& s) { seen.set_value(ReadU32(s.payload.data() + 1)); };
    std::thread answer([&] {
        const uint32_t id = seen.get_future().get();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DeliverResponse(5, id, {0x42});
    });
    Request::Request request;
    request.requestType = 5;
    const auto start = std::chrono::steady_clock::now();
    const auto response = listener_.SendRequest(request, 5000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    answer.join();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->data[0], 0x42);
    // Anything below the 5000 ms timeout shows the requester was woken by the response.
    EXPECT_LT(elapsed, std::chrono::milliseconds(4000));  // woken, not timed out
}

// A listener that never had Init refuses before assigning a write; the logged reason tells it
// apart from the unknown type below.
TEST_F(ListenerTest, RefusedRequestsSendNothing) {
    {
        RecordingHandler handler;
        TransmissionPortListener fresh(&handler);
        Request::Request request;
        LogCapture capture;
        EXPECT_FALSE(fresh.SendRequest(request, 5000).has_value());
        EXPECT_NE(capture.Take().find("HalyxTP is not initialized!"), std::string::npos);
    }
    Request::Request request;
    // Type 14 is refused by the listener before anything is written, so device_ records nothing.
    request.requestType = 14;
    LogCapture capture;
    EXPECT_FALSE(listener_.SendRequest(request, 5000).has_value());
    EXPECT_NE(capture.Take().find("Unknown request type: 14"), std::string::npos);
    EXPECT_TRUE(device_.Sent().empty());
}

// Type 13 responses also keep the whole body, here 2000 bytes, next to the 55-byte response; it
// can be taken once by request id.
TEST_F(ListenerTest, ConfigurationBodyIsHandedOverOnce) {
    const Bytes body = Sequence(2000);
    AnswerRequestsWith([&](uint8_t, uint32_t) { return body; });
    Request::Request request;
    request.requestType = 13;
    const auto response = listener_.SendRequest(request, 5000);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->requestType, 13);
    Bytes taken;
    ASSERT_TRUE(listener_.TakeConfigPayload(response->requestId, taken));
    EXPECT_EQ(taken, body);
    // The first take removes the body, so a second take fails.
    EXPECT_FALSE(listener_.TakeConfigPayload(response->requestId, taken));
}

// A type-13 body is kept only for a pending request of type 13; each block covers one way to miss
// that.
TEST_F(ListenerTest, ConfigurationBodiesNobodyWaitsForAreDiscarded) {
    const Bytes body = Sequence(300);
    // Unsolicited.
    {
        LogCapture capture;
        DeliverResponse(13, 0x5151, body);
        // 20817 is 0x5151 printed in decimal.
        EXPECT_NE(capture.Take().find("Received response for unknown request ID: 20817"), std::string::npos);
    }
    Bytes taken;
    EXPECT_FALSE(listener_.TakeConfigPayload(0x5151, taken));

    // Late: the requester has timed out already.
    Request::Request late;
    late.requestType = 13;
    {
        LogCapture capture;
        // Zero timeout with no responder, so the request is gone before its answer arrives.
        EXPECT_FALSE(listener_.SendRequest(late, 0).has_value());
        DeliverResponse(13, late.requestId, body);
    }
    EXPECT_FALSE(listener_.TakeConfigPayload(late.requestId, taken));

    // Answered with a type-13 body although the request was another type.
    device_.onSent = [&](const SentTransmission& s) {
        DeliverResponse(13, ReadU32(s.payload.data() + 1), body);
    };
    Request::Request other;
    other.requestType = 4;
    ASSERT_TRUE(listener_.SendRequest(other, 5000).has_value());
    // The request had type 4, so the type-13 body it got is not stored.
    EXPECT_FALSE(listener_.TakeConfigPayload(other.requestId, taken));
}

// The first response answers the request during the send and removes its entry; the same id again
// is unknown.
TEST_F(ListenerTest, DuplicateResponseIsUnknown) {
    uint32_t id = 0;
    device_.onSent = [&](const SentTransmission& s) {
        id = ReadU32(s.payload.data() + 1);
        DeliverResponse(1, id, {7});
    };
    Request::Request request;
    request.requestType = 1;
    ASSERT_TRUE(listener_.SendRequest(request, 5000).has_value());
    LogCapture capture;
    DeliverResponse(1, id, {8});
    EXPECT_NE(capture.Take().find("Received response for unknown request ID"), std::string::npos);
}

TEST_F(ListenerTest, ShortResponseIsRejected) {
    LogCapture capture;
    // Four bytes cannot hold the type byte plus the 4-byte id.
    Deliver(TransmissionType::Response, {13, 1, 2, 3});
    EXPECT_NE(capture.Take().find("HandleTransmission: Invalid Response header"), std::string::npos);
}

// An event payload is a 32-bit type, 18 data bytes from offset 4, then optional extra bytes from
// offset 22; shorter payloads are dropped without an event.
TEST_F(ListenerTest, EventsByPayloadLength) {
    struct Case {
        std::size_t length;
        bool delivered;
        std::size_t extra;
    };
    // 21 bytes is one short of the minimum and 23 gives exactly one extra byte.
    for (const Case c : {Case{10, false, 0}, Case{21, false, 0}, Case{22, true, 0}, Case{23, true, 1},
                         Case{22 + 300, true, 300}}) {
        handler_.events.clear();
        Bytes payload = Sequence(c.length);
        Deliver(TransmissionType::Event, payload);
        ASSERT_EQ(handler_.events.size(), c.delivered ? 1u : 0u) << c.length;
        if (!c.delivered) continue;
        const auto& event = handler_.events[0];
        EXPECT_EQ(event.type, ReadU32(payload.data())) << c.length;
        EXPECT_EQ(Bytes(event.data.begin(), event.data.end()), Bytes(payload.begin() + 4, payload.begin() + 22));
        if (c.extra == 0) {
            EXPECT_EQ(event.Extra(), nullptr) << c.length;
        } else {
            ASSERT_NE(event.Extra(), nullptr) << c.length;
            EXPECT_EQ(Bytes(event.Extra()->Data(), event.Extra()->Data() + event.Extra()->Length()),
                      Bytes(payload.begin() + 22, payload.end()));
            // The handler's copy is now the only holder.
            EXPECT_EQ(event.Extra()->RefCount(), 1);
        }
    }
}

TEST_F(ListenerTest, OtherProtocolVersionsAreDroppedBeforeTheHandler) {
    // Each version other than 4 is logged with its number and never reaches OnTransmission or
    // OnEvent.
    for (uint8_t version : {3, 5, 0}) {
        LogCapture capture;
        Deliver(TransmissionType::Event, Sequence(22), 0, version);
        EXPECT_NE(capture.Take().find("HandleTransmission: Dropping transmission with unsupported version " +
                                      std::to_string(version) + " (Host = 4)."),
                  std::string::npos);
    }
    EXPECT_EQ(handler_.transmissions, 0);
    EXPECT_TRUE(handler_.events.empty());
}

// Builds a 122-byte event whose 100 trailing 'x' bytes RLE shrinks, then delivers it marked
// compressed.
TEST_F(ListenerTest, CompressedTransmissionIsExpandedBeforeDispatch) {
    Bytes event = Sequence(22);
    event.insert(event.end(), 100, 'x');
    // 400 bytes is only the output bound; the buffer is cut to what the encoder wrote.
    Bytes encoded(400);
    encoded.resize(RLECompressor::EncodeRle(event.data(), event.size(), encoded.data(), encoded.size()).written);
    // Makes sure the flag matters: the encoded bytes differ from and are shorter than the event.
    ASSERT_LT(encoded.size(), event.size());
    Deliver(TransmissionType::Event, encoded, Transmission::kCompressedFlag);
    ASSERT_EQ(handler_.events.size(), 1u);
    ASSERT_NE(handler_.events[0].Extra(), nullptr);
    EXPECT_EQ(handler_.events[0].Extra()->Text(), std::string(100, 'x'));
}

TEST_F(ListenerTest, StillCompressedTransmissionIsDroppedWhenNoSlotIsFree) {
    // The payload is an encoded event; without a slot to expand it into, its
    // bytes must not be read as an event.
    Bytes event = Sequence(22);
    event.insert(event.end(), 40, 'y');
    Bytes encoded(200);
    encoded.resize(RLECompressor::EncodeRle(event.data(), event.size(), encoded.data(), encoded.size()).written);
    // Pads with 0xFD to at least 22 bytes so the encoded bytes would pass the event length check
    // if read as plain; only the compressed flag can stop them.
    encoded.resize(std::max<std::size_t>(encoded.size(), 22), 0xFD);
    Transmission::Transmission* t =
        Transmission::Transmission::Build(TransmissionType::Event, encoded.data(), encoded.size(), 1);
    ASSERT_NE(t, nullptr);
    t->Header()->flags = Transmission::kCompressedFlag;

    // Takes every slot of the shared instance pool the decompressor draws from until Acquire
    // returns null; the quiet capture hides the failed last attempt.
    auto& pool = TransmissionPool::Instance();
    std::vector<PoolSlot*> taken;
    {
        LogCapture quiet;
        while (PoolSlot* slot = pool.Acquire(1)) taken.push_back(slot);
    }
    LogCapture capture;
    listener_.HandleTransmission(t);
    const std::string log = capture.Take();
    // Slots and the transmission are released before the checks so the teardown pool checks see
    // them free.
    for (PoolSlot* slot : taken) pool.Release(slot);
    t->Release();

    EXPECT_NE(log.find("No pool slot for decompress"), std::string::npos) << log;
    EXPECT_NE(log.find("HandleTransmission: Failed to decompress transmission"), std::string::npos) << log;
    EXPECT_TRUE(handler_.events.empty());
    EXPECT_EQ(handler_.transmissions, 0);
    // The failed expansion is counted once as a decompression drop.
    EXPECT_EQ(listener_.Stats().dropsDecompression.load(), 1u);
}

// A ModuleData payload is a leading byte (0 here) then records of 16-bit module id, 16-bit length,
// both little-endian, and that many data bytes.
TEST_F(ListenerTest, ModuleDataIsQueuedPerModuleInArrivalOrder) {
    const uint16_t a = 0x0A0A, b = 0x0B0B;
    // First record for A, then trailing records for A and B.
    Deliver(TransmissionType::ModuleData,
            {0, 0x0A, 0x0A, 2, 0, 1, 2, /* A */ 0x0A, 0x0A, 1, 0, 3, /* B */ 0x0B, 0x0B, 3, 0, 4, 5, 6});
    Deliver(TransmissionType::ModuleData, {0, 0x0A, 0x0A, 1, 0, 9});

    // Starting with a stray element shows that a pop replaces the vector's contents.
    std::vector<Bytes> out{{0xFF}};
    ASSERT_TRUE(listener_.TryPopModuleData(a, out));
    EXPECT_EQ(out, (std::vector<Bytes>{{1, 2}, {3}, {9}}));
    // One pop empties that module's queue.
    EXPECT_FALSE(listener_.TryPopModuleData(a, out));
    ASSERT_TRUE(listener_.TryPopModuleData(b, out));
    EXPECT_EQ(out, (std::vector<Bytes>{{4, 5, 6}}));
    // A module that never got data has no queue to pop.
    EXPECT_FALSE(listener_.TryPopModuleData(0x0C0C, out));
}

// Each case is rejected as a whole, so no part of it is queued.
TEST_F(ListenerTest, MalformedModuleDataQueuesNothing) {
    struct Case {
        Bytes payload;
        const char* message;
    };
    // The first payload has four bytes, one fewer than the leading byte plus one record header.
    const Case cases[] = {
        {{0, 1, 0, 0}, "HandleTransmission: Invalid ModuleData header"},
        // The first record claims 0x30 bytes; what follows would otherwise
        // read as a record for module 1.
        {{0, 1, 0, 0x30, 0, 1, 0, 1, 0, 0x55}, "HandleTransmission: Malformed ModuleData payload"},
        {{0, 1, 0, 2, 0}, "HandleTransmission: Malformed ModuleData payload"},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        Deliver(TransmissionType::ModuleData, c.payload);
        EXPECT_NE(capture.Take().find(c.message), std::string::npos) << c.message;
    }
    // Exactly five bytes declaring no data produce no record either.
    Deliver(TransmissionType::ModuleData, {0, 1, 0, 0, 0});
    std::vector<Bytes> out;
    EXPECT_FALSE(listener_.TryPopModuleData(1, out));
}

// A command goes out as its 2-byte header followed by the payload.
TEST_F(ListenerTest, CommandsCarryHeaderThenPayload) {
    const uint8_t payload[] = {0x10, 0x20, 0x30};
    listener_.SendCommand(Command::CommandHeader(1, 2), payload, sizeof payload);
    // A null payload with length 5 sends the header alone.
    listener_.SendCommand(Command::CommandHeader(0, 2), nullptr, 5);
    const Bytes raw = Sequence(300);
    listener_.SendRawCommand(raw.data(), raw.size());
    // A null pointer or a zero length sends nothing, so only three transmissions reach the device.
    listener_.SendRawCommand(nullptr, 4);
    listener_.SendRawCommand(raw.data(), 0);

    const auto sent = device_.Sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) EXPECT_EQ(s.type, static_cast<uint8_t>(TransmissionType::Command));
    EXPECT_EQ(sent[0].payload, (Bytes{1, 2, 0x10, 0x20, 0x30}));
    EXPECT_EQ(sent[1].payload, (Bytes{0, 2}));
    EXPECT_EQ(sent[2].payload, raw);
}

// Kind 0 needs a path, kind 1 ignores it and is encoded with an empty path, kind 2 is refused,
// other kinds are unknown.
TEST_F(ListenerTest, FilesByKind) {
    const Bytes data{'{', '}'};
    struct Case {
        uint8_t kind;
        const char* path;
        const char* error;  // null: sent
    };
    const Case cases[] = {
        {0, nullptr, "Path required for Transfer file type"},
        {0, "/cfg/a.json", nullptr},
        {1, "ignored", nullptr},
        {2, nullptr, "Use sendPixelBuffer() for SetPixelBuffer type"},
        {9, nullptr, "Unknown file type: 9"},
    };
    for (const auto& c : cases) {
        // Counting before each case lets a refused file be shown to add no transmission.
        const std::size_t before = device_.Sent().size();
        LogCapture capture;
        listener_.SendFile(c.kind, data.data(), static_cast<uint32_t>(data.size()), c.path);
        const std::string log = capture.Take();
        const auto sent = device_.Sent();
        if (c.error != nullptr) {
            EXPECT_NE(log.find(c.error), std::string::npos) << int(c.kind);
            EXPECT_EQ(sent.size(), before) << int(c.kind);
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1) << int(c.kind);
        EXPECT_EQ(sent.back().type, static_cast<uint8_t>(TransmissionType::File));
        const auto kind = static_cast<File::FileKind>(c.kind);
        EXPECT_EQ(sent.back().payload,
                  EncodeFile(kind, c.kind == 0 ? c.path : "", data.data(), static_cast<uint32_t>(data.size())));
    }
}

// Fresh has a working writer but no Init, so every send returns NotReady and nothing reaches its
// device.
TEST_F(ListenerTest, NothingIsSentBeforeInitOrWithoutAWriter) {
    RecordingHandler handler;
    TransmissionPortListener fresh(&handler);
    DeviceSide device;
    fresh.SetWriteCallback([&](const uint8_t* b, uint64_t n) {
        device.Feed(b, n);
        return true;
    });
    const uint8_t byte = 1;
    EXPECT_EQ(fresh.SendCommand(Command::CommandHeader(1, 1), &byte, 1), SendResult::NotReady);
    EXPECT_EQ(fresh.SendRawCommand(&byte, 1), SendResult::NotReady);
    EXPECT_EQ(fresh.SendFile(1, &byte, 1, nullptr), SendResult::NotReady);
    EXPECT_TRUE(device.Sent().empty());

    // An Init'd listener with an empty callback also refuses, and logs why.
    listener_.SetWriteCallback({});
    LogCapture capture;
    EXPECT_EQ(listener_.SendRawCommand(&byte, 1), SendResult::NotReady);
    EXPECT_NE(capture.Take().find("Write callback not set"), std::string::npos);
}

// Every send says how it ended, and the counters agree: whole transmissions
// and their bytes when the line takes every frame; a failure, and no frame
// after the refused one, when it does not.
TEST_F(ListenerTest, SendsReportWhetherTheLineTookEveryFrame) {
    // framesOffered is acceptedFrames plus the one refused frame, or all five when nothing is
    // refused.
    struct Case {
        const char* name;
        int acceptedFrames;  // frames the line takes before refusing; -1: all
        SendResult expected;
        std::size_t framesOffered;
    };
    const Bytes big = Sequence(1000);  // 5 packets, not compressible
    const Case cases[] = {
        {"line takes everything", -1, SendResult::Sent, 5},
        {"line refuses the first frame", 0, SendResult::LineFailed, 1},
        {"line refuses the third frame", 2, SendResult::LineFailed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandler handler;
        TransmissionPortListener listener(&handler);
        std::size_t offered = 0;
        uint64_t accepted = 0;
        // A refused frame adds nothing to accepted, so bytesSent must count only what the line
        // took.
        listener.SetWriteCallback([&](const uint8_t*, uint64_t n) {
            const bool take = c.acceptedFrames < 0 || offered < static_cast<std::size_t>(c.acceptedFrames);
            ++offered;
            if (take) accepted += n;
            return take;
        });
        listener.Init();
        LogCapture quiet;
        EXPECT_EQ(listener.SendRawCommand(big.data(), big.size()), c.expected);
        EXPECT_EQ(offered, c.framesOffered);
        const LinkStatsSnapshot stats = listener.Stats().Snapshot();
        EXPECT_EQ(stats.transmissionsSent, c.expected == SendResult::Sent ? 1u : 0u);
        EXPECT_EQ(stats.sendsFailed, c.expected == SendResult::Sent ? 0u : 1u);
        EXPECT_EQ(stats.bytesSent, accepted);
        // A failed send must still return every slot it used.
        EXPECT_EQ(listener.Pool().FreeSlotCount(), TransmissionPool::kSlotCount);
    }

    LogCapture quiet;
    // A payload one byte over the maximum and a null payload are refused before any frame is
    // offered.
    EXPECT_EQ(listener_.SendRawCommand(big.data(), Transmission::kMaxPayloadSize + 1), SendResult::Refused);
    EXPECT_EQ(listener_.SendRawCommand(nullptr, 4), SendResult::Refused);
}

// A request the line broke off is not waited for: the requester learns it at
// once, and nothing stays pending for a late answer.
TEST_F(ListenerTest, RequestTheLineRefusedFailsWithoutWaiting) {
    // The line refuses every frame, yet the one-hour timeout (3600000 ms) must not be waited out:
    // the call returns LineFailed at once.
    listener_.SetWriteCallback([](const uint8_t*, uint64_t) { return false; });
    Request::Request request;
    request.requestType = 6;
    SendResult sent = SendResult::Sent;
    LogCapture capture;
    EXPECT_FALSE(listener_.SendRequest(request, 60 * 60 * 1000, &sent).has_value());
    EXPECT_EQ(sent, SendResult::LineFailed);
    // The failed request left no pending entry, so its answer is unknown.
    DeliverResponse(6, request.requestId, {1});
    EXPECT_NE(capture.Take().find("Received response for unknown request ID"), std::string::npos);
}

// Each listener has its own buffers: one whose buffers are all held waits
// for a release (and gives up when none comes), while another one sends at
// once.
TEST_F(ListenerTest, SenderWaitsForItsOwnBuffersOnly) {
    using namespace std::chrono_literals;
    // Holding all kSlotCount slots of listener_'s own pool leaves it no buffer, so it waits and
    // then reports NoBuffer.
    TransmissionPool& pool = listener_.Pool();
    std::vector<PoolSlot*> held;
    for (std::size_t i = 0; i < TransmissionPool::kSlotCount; ++i) held.push_back(pool.Acquire(1));
    const uint8_t byte = 7;
    {
        LogCapture quiet;
        EXPECT_EQ(listener_.SendRawCommand(&byte, 1), SendResult::NoBuffer);
    }
    EXPECT_EQ(listener_.Stats().sendsFailed.load(), 1u);

    RecordingHandler handler;
    // Another listener draws from its own pool and sends at once; its writer discards the bytes.
    TransmissionPortListener other(&handler);
    other.SetWriteCallback([](const uint8_t*, uint64_t) { return true; });
    other.Init();
    EXPECT_EQ(other.SendRawCommand(&byte, 1), SendResult::Sent);

    // Frees one slot 20 ms later, while the second send on listener_ is waiting for a buffer.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        pool.Release(held.back());
    });
    EXPECT_EQ(listener_.SendRawCommand(&byte, 1), SendResult::Sent);
    releaser.join();
    // The slot released by the thread is removed so it is not released twice.
    held.pop_back();
    for (PoolSlot* slot : held) pool.Release(slot);
    // The NoBuffer send wrote nothing, so device_ holds only the second send.
    ASSERT_EQ(device_.Sent().size(), 1u);
    EXPECT_EQ(device_.Sent()[0].payload, Bytes{byte});
}

// Received input the listener drops is counted by cause.
TEST_F(ListenerTest, ReceiveDropsAreCountedByCause) {
    COBSEncoder encoder;
    // COBS-encodes raw bytes and appends the 0 delimiter that ends a frame.
    auto encode = [&](const Bytes& raw) {
        Bytes out(encoder.GetEncodedBufferSize(raw.size()) + 1);
        out.resize(encoder.Encode(raw.data(), raw.size(), out.data()));
        out.push_back(0);
        return out;
    };
    // One framed packet with the given id and body.
    auto frame = [&](uint16_t id, const Bytes& body) {
        // Packet layout: 16-bit packet id little-endian, a body length byte, a 0 byte, then the
        // body.
        Bytes raw{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(body.size()), 0};
        raw.insert(raw.end(), body.begin(), body.end());
        return encode(raw);
    };
    // A transmission header declaring `dataLength` payload bytes in `packets`.
    auto header = [](uint32_t dataLength, uint16_t packets) {
        // 12-byte transmission header: type byte 2, dataLength from byte 1, packet count at bytes
        // 5 and 6, version 4 at byte 8; the last block shows type 2 reaching OnEvent.
        return Bytes{2, static_cast<uint8_t>(dataLength), static_cast<uint8_t>(dataLength >> 8), 0, 0,
                     static_cast<uint8_t>(packets), static_cast<uint8_t>(packets >> 8), 0, 4, 0, 0, 0};
    };
    // Declares three packets but fills only the first packet's body, padded to kMaxBodyLength.
    Bytes firstOfThree = header(2 * kMaxBodyLength, 3);
    firstOfThree.resize(kMaxBodyLength, 0x41);

    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        uint64_t LinkStatsSnapshot::*counter;
    };
    const Case cases[] = {
        {"frame that does not decode", {{0x05, 0x01, 0x00}}, &LinkStatsSnapshot::dropsBadFrame},
        {"packet shorter than its length", {encode({0, 0, 9, 0, 1, 2})}, &LinkStatsSnapshot::dropsBadFrame},
        {"transmission longer than 4096 bytes", {frame(0, header(5000, 21))}, &LinkStatsSnapshot::dropsBadLength},
        {"first packet without a whole header", {frame(0, {2, 1, 0})}, &LinkStatsSnapshot::dropsBadLength},
        {"middle packet missing", {frame(0, firstOfThree), frame(2, Bytes(kMaxBodyLength, 0x43))},
         &LinkStatsSnapshot::dropsMissingPacket},
        {"packets whose first one was lost", {frame(1, Bytes(10, 1)), frame(2, Bytes(10, 2))},
         &LinkStatsSnapshot::dropsMissingPacket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkStatsSnapshot before = listener_.Stats().Snapshot();
        {
            LogCapture quiet;
            for (const Bytes& f : c.frames) listener_.FeedBytes(f.data(), f.size());
        }
        const LinkStatsSnapshot after = listener_.Stats().Snapshot();
        // The member pointer picks the counter each case must raise by exactly one; no
        // transmission may count as received.
        EXPECT_EQ(after.*c.counter - before.*c.counter, 1u);
        EXPECT_EQ(after.transmissionsReceived, before.transmissionsReceived);
    }
    EXPECT_TRUE(handler_.events.empty());

    // A whole transmission is counted as received, with its packets.
    const LinkStatsSnapshot before = listener_.Stats().Snapshot();
    // A 12-byte header plus 22 bytes of 0x01 makes a minimal event that fits one packet.
    Bytes event = header(22, 1);
    event.resize(12 + 22, 0x01);
    const Bytes f = frame(0, event);
    listener_.FeedBytes(f.data(), f.size());
    const LinkStatsSnapshot after = listener_.Stats().Snapshot();
    EXPECT_EQ(after.transmissionsReceived - before.transmissionsReceived, 1u);
    EXPECT_EQ(after.packetsReceived - before.packetsReceived, 1u);
    EXPECT_EQ(handler_.events.size(), 1u);
}

// Data queued and a request waiting must both survive a second Init.
TEST_F(ListenerTest, InitAgainKeepsQueuesAndPendingRequests) {
    Deliver(TransmissionType::ModuleData, {0, 7, 0, 1, 0, 0x77});
    std::promise<uint32_t> seen;
    device_.onSent = [&](const SentTransmission& s) { seen.set_value(ReadU32(s.payload.data() + 1)); };
    std::optional<Response::Response> response;
    std::thread requester([&] {
        Request::Request request;
        request.requestType = 6;
        response = listener_.SendRequest(request, 5000);
    });
    // Blocks until the request has gone out, so Init runs while the requester thread is waiting.
    const uint32_t id = seen.get_future().get();
    listener_.Init();
    DeliverResponse(6, id, {0x66});
    requester.join();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->data[0], 0x66);
    std::vector<Bytes> out;
    ASSERT_TRUE(listener_.TryPopModuleData(7, out));
    EXPECT_EQ(out, (std::vector<Bytes>{{0x77}}));
}

// The device stack's writer calls FeedBytes directly, so the event has reached the handler when
// sendTransmission returns.
TEST_F(ListenerTest, BytesFedThroughTheFramerReachTheHandler) {
    // The device side writes a framed event back into the listener.
    COBSEncoder encoder;
    PacketSerial<Packet> framer(&encoder, kMaxPacketSize);
    HalyxTP<Packet> transport(&framer);
    framer.SetWriteCallback([&](const uint8_t* b, uint64_t n) {
        listener_.FeedBytes(b, n);
        return true;
    });
    Bytes payload = Sequence(22);
    // 622 bytes need several packets, so reassembly inside the listener is exercised.
    payload.insert(payload.end(), 600, 'z');  // several packets
    transport.sendTransmission(TransmissionType::Event, payload.data(), payload.size());
    ASSERT_EQ(handler_.events.size(), 1u);
    ASSERT_NE(handler_.events[0].Extra(), nullptr);
    EXPECT_EQ(handler_.events[0].Extra()->Text(), std::string(600, 'z'));
}

}  // namespace
}  // namespace halyx::internal
