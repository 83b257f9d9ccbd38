#include "core/device_probe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>

#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "transport/rle_compressor.h"
#include "transport/transmission.h"

namespace halyx::internal {
namespace {

namespace tx = Transmission;

// The framing and transmission layers of one probe, and the answer they
// deliver. Threads: Deliver runs on the transport's reader; Wait on the
// prober.
class Prober {
public:
    explicit Prober(uint32_t requestId) : requestId_(requestId) {
        framer_.SetWriteCallback([this](const uint8_t* bytes, uint64_t count) {
            return io_ != nullptr && io_->Write(bytes, static_cast<std::size_t>(count));
        });
        transport_.onNewTransmission = [this](tx::Transmission* t) { Deliver(t); };
        transport_.Start();
    }

    // Installs the transport; bytes flow from here on.
    void Attach(ISerialIO* io) {
        io_ = io;
        io_->SetReadCallback([this](const uint8_t* bytes, std::size_t count) { framer_.OnData(bytes, count); });
    }

    void SendRequest() {
        const uint8_t delimiter = 0;
        io_->Write(&delimiter, 1);
        const std::vector<uint8_t> request = EncodeRequest(static_cast<uint8_t>(Request::RequestType::Handshake),
                                                           requestId_, Request::kHandshakeParameter);
        transport_.sendTransmission(tx::TransmissionType::Request, request.data(), request.size());
    }

    std::optional<Response::ResponseHandshakeInfo> Wait(int32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        answered_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                           [&] { return answer_.has_value(); });
        return answer_;
    }

private:
    void Deliver(tx::Transmission* received) {
        tx::TransmissionPtr t(RLECompressor::Decompress(received));
        if (!t || t->Header() == nullptr || t->Slot() == nullptr) return;
        const tx::TransmissionHeader header = *t->Header();
        if (header.version != tx::kProtocolVersion || (header.flags & tx::kCompressedFlag) != 0 ||
            header.type != static_cast<uint8_t>(tx::TransmissionType::Response)) {
            return;
        }
        // Never read past the bytes the slot holds, whatever the header says.
        const std::size_t held = t->Slot()->used >= tx::kHeaderSize ? t->Slot()->used - tx::kHeaderSize : 0;
        const std::size_t length = std::min<std::size_t>(header.dataLength, held);
        const uint8_t* payload = t->Payload();
        if (length < Response::kResponseHeaderSize ||
            payload[0] != static_cast<uint8_t>(Request::RequestType::Handshake) || ReadU32(payload + 1) != requestId_) {
            return;
        }
        // A short body leaves the rest of the record zero: an identifier
        // that was not sent reads as empty, a version not sent as 0.
        Response::ResponseHandshakeInfo info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        std::memcpy(static_cast<void*>(&info), payload + Response::kResponseHeaderSize,
                    std::min(length - Response::kResponseHeaderSize, sizeof info));
        {
            std::lock_guard lock(mutex_);
            if (answer_) return;
            answer_ = info;
        }
        answered_.notify_all();
    }

    const uint32_t requestId_;
    ISerialIO* io_ = nullptr;
    COBSEncoder encoder_;
    PacketSerial<Packet> framer_{&encoder_, kMaxPacketSize};
    HalyxTP<Packet> transport_{&framer_};

    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<Response::ResponseHandshakeInfo> answer_;
};

}  // namespace

std::optional<Response::ResponseHandshakeInfo> ProbeHandshake(std::unique_ptr<ISerialIO> io, int32_t timeoutMs) {
    if (!io) return std::nullopt;
    // A fresh random identifier, so an answer to an earlier probe still on
    // its way is not taken for this one.
    Prober prober(std::random_device{}());
    // Declared after the prober, so it is closed first on every path:
    // closing joins the reader, so nothing delivers into a dead prober.
    const std::unique_ptr<ISerialIO> link = std::move(io);
    prober.Attach(link.get());
    prober.SendRequest();
    std::optional<Response::ResponseHandshakeInfo> answer = prober.Wait(timeoutMs);
    link->SetReadCallback({});
    return answer;
}

}  // namespace halyx::internal
