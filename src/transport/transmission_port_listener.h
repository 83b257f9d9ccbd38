#pragma once

// The device session's gateway to the protocol: owns the packet framer and
// the transmission transport of one link, sends commands, files and requests
// (waiting for their response), and dispatches what arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "transport/command_header.h"
#include "support/capped_queues.h"
#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "support/link_stats.h"
#include "transport/messages.h"
#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "transport/send_result.h"
#include "transport/transmission.h"
#include "transport/transmission_pool.h"

namespace halyx::internal {

// What the listener calls upwards.
class IHalyxTransmissionHandler {
public:
    virtual ~IHalyxTransmissionHandler() = default;
    // Every valid event.
    virtual void OnEvent(const Eventing::Event& event) = 0;
    // Every transmission that passed the version check, before dispatch; the
    // transmission is only lent for the call.
    virtual void OnTransmission(Transmission::Transmission* transmission) = 0;
};

class ITransmissionPortListener {
public:
    virtual ~ITransmissionPortListener() = default;
    virtual void Init() = 0;
    virtual SendResult SendCommand(const Command::CommandHeader& header, const uint8_t* payload,
                                   uint64_t length) = 0;
    virtual SendResult SendRawCommand(const uint8_t* bytes, uint64_t length) = 0;
    virtual std::optional<Response::Response> SendRequest(Request::Request& request, int32_t timeoutMs,
                                                          SendResult* sent = nullptr) = 0;
    virtual SendResult SendFile(uint8_t kind, const uint8_t* data, uint32_t length, const char* path) = 0;
};

// Threads: the receive path (FeedBytes, HandleTransmission, HandleResponse
// and the handler's callbacks) runs on the thread that delivers the link's
// bytes; the sends, TryPopModuleData and TakeConfigPayload on application
// threads.
//
// SendRequest blocks until the response or the time-out. It must never be
// called on the delivering thread (for example from OnEvent): the response
// would be processed by that same thread, so the call can only end by its
// time-out.
//
// Init may rebuild the framer and transport while bytes arrive and while
// other threads send: each user works on a reference-counted snapshot of the
// pair, so an old pair lives until its last user is done. Sends are
// serialised by the listener, so the packets of two transmissions are never
// interleaved on the link.
//
// Each listener owns its pool of message buffers: one connected session never
// waits for buffers another one holds, and its receive path (one transmission
// assembled and one expanded at a time) and its serialised sends (one built
// and one compressed at a time) never use more than the pool holds.
//
// Every send reports how it ended (SendResult); the link counters (Stats)
// are bumped on the sending and the delivering threads without a lock.
class TransmissionPortListener final : public ITransmissionPortListener {
public:
    using WriteCallback = std::function<bool(const uint8_t*, uint64_t)>;

    static constexpr const char* kTag = "TransmissionPortListener";
    // Module data nobody has taken yet is held within these caps; beyond
    // them the oldest records are dropped (see CappedQueues).
    static constexpr QueueCaps kModuleDataCaps{256, 256 * 1024};

    explicit TransmissionPortListener(IHalyxTransmissionHandler* handler);
    ~TransmissionPortListener() override;

    TransmissionPortListener(const TransmissionPortListener&) = delete;
    TransmissionPortListener& operator=(const TransmissionPortListener&) = delete;

    // Builds a fresh framer and transport and starts reading. Queues and
    // pending requests are kept.
    void Init() override;

    // Header bytes then payload bytes as one Command transmission; nothing
    // (NotReady) before Init.
    SendResult SendCommand(const Command::CommandHeader& header, const uint8_t* payload,
                           uint64_t length) override;
    // The same with the payload in two parts, `prefix` then `payload`, so
    // that a caller need not join them first.
    SendResult SendCommand(const Command::CommandHeader& header, const uint8_t* prefix, std::size_t prefixLength,
                           const uint8_t* payload, uint64_t length);

    // The bytes unchanged as one Command transmission; nothing before Init
    // (NotReady), for a null pointer or a zero length (Refused).
    SendResult SendRawCommand(const uint8_t* bytes, uint64_t length) override;

    // Sends the request under a fresh random identifier (written into
    // request.requestId) and waits up to timeoutMs for the matching response.
    // A time-out of 0 or less only returns a response already delivered. A
    // request that did not go out whole is not waited for; `sent`, when
    // given, tells how its send ended.
    std::optional<Response::Response> SendRequest(Request::Request& request, int32_t timeoutMs,
                                                  SendResult* sent = nullptr) override;

    // Ends every request still waiting for its response: each SendRequest
    // returns an empty result at once (the link is gone).
    void AbandonPendingRequests();

    // Kind 0 (Transfer) needs a path; kind 1 (Configuration) sends no name;
    // other kinds are refused with an ERROR (Refused).
    SendResult SendFile(uint8_t kind, const uint8_t* data, uint32_t length, const char* path) override;

    // Stores the writer; frames of every framer go through the current one.
    // An empty writer makes sends end at the framer with "Write callback not set".
    // The writer returns false when the line did not take the whole frame.
    void SetWriteCallback(WriteCallback callback);

    // The link counters of this listener.
    LinkStats& Stats() { return stats_; }
    const LinkStats& Stats() const { return stats_; }

    // The message buffers of this listener.
    TransmissionPool& Pool() { return *pool_; }
    const TransmissionPool& Pool() const { return *pool_; }

    // Receive entry point for the link's bytes; dropped before Init.
    void FeedBytes(const uint8_t* bytes, std::size_t count);

    // Decompresses, checks and dispatches one complete transmission. The
    // caller keeps its own reference.
    void HandleTransmission(Transmission::Transmission* transmission);

    // Completes the pending request with this identifier, if any.
    void HandleResponse(const Response::Response& response);

    // Moves every payload queued for the module (oldest first) into `out`
    // and forgets them; false when none is queued. The queues hold at most
    // kModuleDataCaps; a device sending more than is taken loses its oldest
    // records (one WARNING per burst, counted in Stats()).
    bool TryPopModuleData(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out);

    // Bytes the module data queues hold, as charged against kModuleDataCaps.
    std::size_t QueuedModuleDataBytes();

    // Hands over the configuration body stored for a response identifier and
    // forgets it; false when none is stored.
    bool TakeConfigPayload(uint32_t responseId, std::vector<uint8_t>& out);

private:
    using Framer = PacketSerial<Packet>;
    using Transport = HalyxTP<Packet>;

    // A framer and the transport built over it; replaced as a whole by Init.
    struct Stack {
        Stack(IEncoder* encoder, TransmissionPortListener* owner, TransmissionPool& pool, LinkStats& stats);
        ~Stack();
        std::unique_ptr<Framer> framer;
        std::unique_ptr<Transport> transport;
    };

    struct PendingRequest {
        std::promise<Response::Response> promise;
        bool expectsConfig = false;
    };

    std::shared_ptr<Stack> CurrentStack() const;
    SendResult Send(Transmission::TransmissionType type, const uint8_t* payload, std::size_t length);
    // Send with sendMutex_ held.
    SendResult SendLocked(Stack& stack, Transmission::TransmissionType type, const uint8_t* payload,
                          std::size_t length);
    bool WriteFrame(const uint8_t* bytes, uint64_t count);
    uint32_t DrawRequestId();
    bool ForgetPending(uint32_t requestId);
    // Completes a pending request; a configuration body is stored only when
    // its requester is still waiting. False when nobody waits for the id.
    bool CompleteRequest(const Response::Response& response, std::vector<uint8_t>* configBody);
    void HandleEventPayload(const uint8_t* payload, std::size_t length);
    void HandleResponsePayload(const uint8_t* payload, std::size_t length);
    void HandleModuleDataPayload(const uint8_t* payload, std::size_t length);

    COBSEncoder encoder_;
    IHalyxTransmissionHandler* handler_;
    LinkStats stats_;
    // Declared before the stack: every transmission is gone before the pool.
    std::unique_ptr<TransmissionPool> pool_;

    mutable std::mutex stackMutex_;  // guards stack_ (the pointer only)
    std::shared_ptr<Stack> stack_;

    std::mutex sendMutex_;  // one transmission on the link at a time
    // A command's bytes joined for sending; guarded by sendMutex_, its room
    // made once, so commands allocate nothing here.
    std::vector<uint8_t> commandBytes_;

    mutable std::mutex writerMutex_;  // guards writer_ (the pointer only)
    std::shared_ptr<const WriteCallback> writer_;

    std::mutex pendingMutex_;
    std::map<uint32_t, PendingRequest> pendingRequests_;
    std::random_device randomSource_;  // drawn under pendingMutex_

    std::mutex moduleDataMutex_;
    CappedQueues<uint16_t, std::vector<uint8_t>> moduleData_{kModuleDataCaps};

    std::mutex configMutex_;
    std::map<uint32_t, std::vector<uint8_t>> configPayloads_;
};

}  // namespace halyx::internal
