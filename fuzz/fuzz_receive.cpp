// The whole receive path from raw bytes: a device handle of the C interface,
// connected through an in-memory byte transport, is fed what the input
// describes. Bytes go through the framer, the transmission transport and
// the listener to events (C handlers, queue, latest event), responses of
// waiting requests (handshake, configuration download, generic requests)
// and module data (polling and latest-data reads).
//
// Everything runs on the fuzzing thread: a request written by the host is
// decoded by the in-memory device side and answered before the write
// returns, so every request is made with a time-out of 0 (the handshake
// with its normal time-out, which an answer ends at once).
//
// Input: a sequence of records [op][length low][length high][length bytes]
// (the length is cut to what remains). The low three bits of op choose:
//   0 raw      the bytes, as one read of the link
//   1 frame    a transmission: bytes 0..11 its header, the rest its payload.
//              Unless op bit 7 is set, dataLength and packetCount are made
//              to match; bits 3..5 choose the read size (0: all at once)
//   2 request  byte 0 the request type, byte 1 the response's type, the rest
//              the response body; the response carries the request's
//              identifier unless op bit 7 is set. Op bit 6 sends it
//              compressed. Type 13 goes through halyx_RequestConfigAlloc.
//   3 poll     events, latest event, status, module polling and reads
//   4 connect  reconnect; a non-empty record is the handshake answer body
//   5 modules  register (bit 7 clear) or unregister a module named by the
//              bytes
//   6 drain    halyx_GetEvents with the count in byte 0
//   7 nothing
// At the end the handle is destroyed and every pool slot must be free.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_api/device_internal.h"
#include "fuzz_common.h"
#include "halyx/halyx.h"
#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/messages.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport/transmission.h"
#include "transport/transmission_pool.h"

namespace {

using namespace halyx::internal;
namespace tx = halyx::internal::Transmission;
using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Wire bytes of one transmission (header and payload as given), split into
// packets of at most 249 body bytes, each COBS-framed.
Bytes Frames(const Bytes& whole) {
    COBSEncoder cobs;
    Bytes out;
    const std::size_t count = whole.empty() ? 1 : (whole.size() + kMaxBodyLength - 1) / kMaxBodyLength;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * kMaxBodyLength;
        const std::size_t n = whole.size() > offset ? std::min(kMaxBodyLength, whole.size() - offset) : 0;
        uint8_t raw[kMaxPacketSize];
        raw[0] = static_cast<uint8_t>(i);
        raw[1] = static_cast<uint8_t>(i >> 8);
        raw[2] = static_cast<uint8_t>(n);
        raw[3] = 0;
        if (n) std::memcpy(raw + 4, whole.data() + offset, n);
        uint8_t frame[256];
        const auto m = static_cast<std::size_t>(cobs.Encode(raw, n + 4, frame));
        out.insert(out.end(), frame, frame + m);
        out.push_back(0);
    }
    return out;
}

// A well-formed transmission of the device's.
Bytes Whole(uint8_t type, const Bytes& payload, bool compress) {
    Bytes body = payload;
    uint8_t flags = 0;
    if (compress) {
        Bytes encoded(payload.size() * 2 + 16);
        const auto r = RLECompressor::EncodeRle(payload.data(), payload.size(), encoded.data(), encoded.size());
        encoded.resize(r.written);
        body = std::move(encoded);
        flags = tx::kCompressedFlag;
    }
    const std::size_t total = tx::kHeaderSize + body.size();
    Bytes whole;
    whole.push_back(type);
    PutU32(whole, static_cast<uint32_t>(body.size()));
    PutU16(whole, static_cast<uint16_t>((total + kMaxBodyLength - 1) / kMaxBodyLength));
    whole.push_back(flags);
    whole.push_back(tx::kProtocolVersion);
    whole.insert(whole.end(), 3, 0);
    whole.insert(whole.end(), body.begin(), body.end());
    return whole;
}

// The device end of an in-memory link: decodes what the host writes with
// its own framer and transport, and calls the answer function for each
// request, on the writing thread.
class MemoryLink {
public:
    using Answer = std::function<void(MemoryLink&, uint8_t type, uint32_t id)>;

    explicit MemoryLink(Answer answer)
        : answer_(std::move(answer)), framer_(&cobs_, kMaxPacketSize), transport_(&framer_) {
        transport_.onNewTransmission = [this](tx::Transmission* t) { OnHostTransmission(t); };
        transport_.Start();
    }

    // The C transport record; the host owns it once connected and closes it
    // (which deletes this object).
    halyx_serial_io Record() {
        halyx_serial_io io{};
        io.write = [](void* user, const uint8_t* data, std::size_t len) {
            static_cast<MemoryLink*>(user)->framer_.OnData(data, len);
        };
        io.set_read_callback = [](void* user, halyx_serial_read_fn cb, void* ctx) {
            auto* self = static_cast<MemoryLink*>(user);
            self->callback_ = cb;
            self->context_ = ctx;
        };
        io.close = [](void* user) { delete static_cast<MemoryLink*>(user); };
        io.user = this;
        return io;
    }

    // Bytes to the host, in reads of at most `chunk` bytes (0: one read).
    void Deliver(const uint8_t* data, std::size_t len, std::size_t chunk = 0) {
        if (chunk == 0) chunk = len ? len : 1;
        for (std::size_t at = 0; at < len; at += chunk) {
            if (callback_) callback_(data + at, std::min(chunk, len - at), context_);
        }
    }
    void Deliver(const Bytes& bytes, std::size_t chunk = 0) { Deliver(bytes.data(), bytes.size(), chunk); }

private:
    void OnHostTransmission(tx::Transmission* t) {
        tx::TransmissionPtr held(RLECompressor::Decompress(t));
        if (!held || !held->Header() || held->Header()->type != static_cast<uint8_t>(tx::TransmissionType::Request))
            return;
        const std::size_t length = std::min<std::size_t>(held->Header()->dataLength, held->Slot()->used - 12);
        if (length < Request::kRequestHeaderSize) return;
        const uint8_t type = held->Payload()[0];
        const uint32_t id = ReadU32(held->Payload() + 1);
        held.reset();
        if (answer_) answer_(*this, type, id);
    }

    Answer answer_;
    COBSEncoder cobs_;
    PacketSerial<Packet> framer_;
    HalyxTP<Packet> transport_;
    halyx_serial_read_fn callback_ = nullptr;
    void* context_ = nullptr;
};

Bytes CanonicalHandshake() {
    Response::ResponseHandshakeInfo info;
    info.status = 1;
    std::memcpy(info.deviceId, "fuzz-device", 11);
    info.versionMajor = 4;
    const auto* raw = reinterpret_cast<const uint8_t*>(&info);
    return Bytes(raw, raw + sizeof info);
}

Bytes ResponsePayload(uint8_t type, uint32_t id, const uint8_t* body, std::size_t length) {
    Bytes payload{type};
    PutU32(payload, id);
    payload.insert(payload.end(), body, body + length);
    return payload;
}

// Reads every field of an event record; the extra text must be terminated.
void OnEvent(halyx_event* event, void* user) {
    auto* sink = static_cast<std::size_t*>(user);
    char line[96];
    const int32_t n = halyx_snprintf_event(line, sizeof line, event);
    FUZZ_CHECK(n >= 0);
    FUZZ_CHECK(std::strlen(line) < sizeof line);
    char tiny[2];
    FUZZ_CHECK(halyx_snprintf_event(tiny, sizeof tiny, event) >= 0);
    FUZZ_CHECK(std::strlen(tiny) <= 1);
    *sink += static_cast<std::size_t>(n) + std::strlen(halyx_EventTypeToString(event->type));
    if (event->extra != nullptr) *sink += std::strlen(event->extra);
    if (event->type == HALYX_EVENT_ERROR) FUZZ_CHECK(std::strlen(event->error.msg) <= 17);
    if (event->type == HALYX_EVENT_FATAL_ERROR) FUZZ_CHECK(std::strlen(event->fatalError.msg) <= 17);
}

void OnModuleData(const char* moduleId, const uint8_t* data, std::size_t length, void* user) {
    auto* sink = static_cast<std::size_t*>(user);
    FUZZ_CHECK(moduleId != nullptr);
    std::size_t sum = std::strlen(moduleId);
    for (std::size_t i = 0; i < length; ++i) sum += data[i];
    *sink += sum;
}

void OnConnectionState(bool connected, void* user) {
    auto* sink = static_cast<std::size_t*>(user);
    *sink += (connected ? 1 : 2);
}

volatile std::size_t g_sink = 0;

class Session {
public:
    Session() {
        FUZZ_CHECK(halyx_CreateTessaron(&handle_) == HALYX_OK);
        FUZZ_CHECK(halyx_AddEventHandler(&handle_, &OnEvent, &sink_) == HALYX_OK);
        halyx_SetConnectionStateCallback(&handle_, &OnConnectionState, &sink_);
        FUZZ_CHECK(halyx_RegisterModule(&handle_, "temperature", &OnModuleData, &sink_) == HALYX_OK);
        FUZZ_CHECK(halyx_RegisterModule(&handle_, "imu", &OnModuleData, &sink_) == HALYX_OK);
    }

    ~Session() {
        halyx_DestroyTessaron(&handle_);
        g_sink = sink_;
    }

    // Connects a new link; the handshake is answered with `body` (or a valid
    // one). Returns the connect result.
    halyx_error Connect(const Bytes& body) {
        const Bytes info = body.empty() ? CanonicalHandshake() : body;
        auto* link = new MemoryLink([this, info](MemoryLink& l, uint8_t type, uint32_t id) {
            if (type == 0 && !handshakeDone_) {
                handshakeDone_ = true;
                l.Deliver(Frames(Whole(1, ResponsePayload(0, id, info.data(), info.size()), false)));
            } else if (pending_) {
                pending_(l, type, id);
            }
        });
        link_ = link;
        handshakeDone_ = false;
        const halyx_serial_io io = link->Record();
        const halyx_error result = halyx_ConnectIO_internal(&handle_, &io);
        if (result != HALYX_OK) link_ = nullptr;  // closed by the failed connect
        return result;
    }

    void Feed(const uint8_t* data, std::size_t len, std::size_t chunk = 0) {
        if (link_) link_->Deliver(data, len, chunk);
    }

    // Makes a request whose answer is `answer`, sent from inside the write.
    void Request(uint8_t type, uint8_t responseType, const Bytes& body, bool keepId, bool compress) {
        if (!link_) return;
        pending_ = [&](MemoryLink& l, uint8_t, uint32_t id) {
            const uint32_t answerId = keepId ? 0x5A5A5A5Au : id;
            l.Deliver(Frames(Whole(1, ResponsePayload(responseType, answerId, body.data(), body.size()), compress)));
        };
        if (type == 13) {
            char* text = nullptr;
            const halyx_error r = halyx_RequestConfigAlloc(&handle_, &text, 0);
            FUZZ_CHECK(r == HALYX_OK || r == HALYX_ERR_TIMEOUT);
            FUZZ_CHECK((r == HALYX_OK) == (text != nullptr));
            if (text) sink_ += std::strlen(text);
            halyx_FreeString(text);
            uint64_t size = 0;
            const halyx_error s = halyx_RequestConfig(&handle_, nullptr, &size, 0);
            FUZZ_CHECK(s == HALYX_OK || s == HALYX_ERR_TIMEOUT);
        } else if (BaseHalyxDevice* session = halyx::internal::SessionOf(
                       halyx::internal::DeviceOf(&handle_))) {
            Request::Request request;
            request.requestType = type;
            request.param[0] = Request::kHandshakeParameter;
            const auto response = session->SendRequest(request, 0);
            if (response) FUZZ_CHECK(response->requestId == request.requestId);
        }
        pending_ = nullptr;
    }

    void Poll(const Bytes& bytes) {
        halyx_event latest;
        const halyx_error r = halyx_GetLatestEvent(&handle_, &latest);
        FUZZ_CHECK(r == HALYX_OK || r == HALYX_ERR_NOT_CONNECTED || r == HALYX_ERR_TIMEOUT);
        if (r == HALYX_OK && latest.extra) sink_ += std::strlen(latest.extra);
        sink_ += static_cast<std::size_t>(halyx_GetDeviceHealth(&handle_) + 1);
        const halyx_connection_status status = halyx_GetCurrentStatus(&handle_);
        sink_ += (status.connected ? 1 : 0) + (status.enabled ? 2 : 0);
        FUZZ_CHECK(halyx_PollModules(&handle_) == HALYX_OK);
        uint8_t buffer[64];
        const uint64_t size = bytes.empty() ? sizeof buffer : 1 + bytes[0] % sizeof buffer;
        const halyx_error d = halyx_GetLatestData(&handle_, "imu", buffer, size);
        FUZZ_CHECK(d == HALYX_OK || d == HALYX_ERR_INVALID_ARGUMENT || d == HALYX_ERR_NOT_CONNECTED ||
                   d == HALYX_ERR_TIMEOUT);
    }

    void Drain(const Bytes& bytes) {
        halyx_event events[16];
        const int32_t max = bytes.empty() ? 16 : 1 + bytes[0] % 16;
        int32_t count = -1;
        FUZZ_CHECK(halyx_GetEvents(&handle_, events, max, &count) == HALYX_OK);
        FUZZ_CHECK(count >= 0 && count <= max);
        for (int32_t i = 0; i < count; ++i) {
            if (events[i].extra) sink_ += std::strlen(events[i].extra);
        }
    }

    void Modules(const Bytes& bytes, bool remove) {
        const std::string name(bytes.begin(), bytes.end());
        if (remove) {
            halyx_UnregisterModule(&handle_, name.c_str());
        } else {
            halyx_RegisterModule(&handle_, name.c_str(), &OnModuleData, &sink_);
        }
    }

private:
    ts_base_t handle_{};
    MemoryLink* link_ = nullptr;  // owned by the session once connected
    bool handshakeDone_ = false;
    MemoryLink::Answer pending_;
    std::size_t sink_ = 0;  // keeps the reads from being optimised away
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    {
        Session session;
        session.Connect({});
        std::size_t at = 0;
        while (at < size) {
            const uint8_t op = data[at++];
            std::size_t length = 0;
            if (at + 2 <= size) {
                length = data[at] | (data[at + 1] << 8);
                at += 2;
            } else {
                at = size;
            }
            length = std::min(length, size - at);
            const Bytes bytes(data + at, data + at + length);
            at += length;

            switch (op & 7) {
                case 0:
                    session.Feed(bytes.data(), bytes.size());
                    break;
                case 1: {
                    Bytes whole = bytes;
                    if (whole.size() < tx::kHeaderSize) whole.resize(tx::kHeaderSize, 0);
                    if (!(op & 0x80)) {
                        const uint32_t dataLength = static_cast<uint32_t>(whole.size() - tx::kHeaderSize);
                        std::memcpy(whole.data() + 1, &dataLength, 4);
                        const auto packets =
                            static_cast<uint16_t>((whole.size() + kMaxBodyLength - 1) / kMaxBodyLength);
                        std::memcpy(whole.data() + 5, &packets, 2);
                    }
                    const std::size_t k = (op >> 3) & 7;
                    const Bytes wire = Frames(whole);
                    session.Feed(wire.data(), wire.size(), k * k * 5);
                    break;
                }
                case 2: {
                    const uint8_t type = bytes.empty() ? 13 : bytes[0];
                    const uint8_t responseType = bytes.size() > 1 ? bytes[1] : type;
                    const Bytes body(bytes.size() > 2 ? bytes.begin() + 2 : bytes.end(), bytes.end());
                    session.Request(type, responseType, body, (op & 0x80) != 0, (op & 0x40) != 0);
                    break;
                }
                case 3:
                    session.Poll(bytes);
                    break;
                case 4:
                    session.Connect(bytes);
                    break;
                case 5:
                    session.Modules(bytes, (op & 0x80) != 0);
                    break;
                case 6:
                    session.Drain(bytes);
                    break;
                default:
                    break;
            }
        }
    }
    // Nothing the input did may keep a pool slot.
    FUZZ_CHECK(TransmissionPool::Instance().FreeSlotCount() == TransmissionPool::kSlotCount);
    return 0;
}
