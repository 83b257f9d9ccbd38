#include "transport/transmission_port_listener.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "support/logger.h"
#include "transport/rle_compressor.h"

namespace halyx::internal {

namespace {

using Transmission::TransmissionType;

constexpr uint8_t kConfigRequestType = static_cast<uint8_t>(Request::RequestType::Configuration);

// now + timeoutMs on the steady clock, saturating at the clock's largest value.
std::chrono::steady_clock::time_point Deadline(int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(timeoutMs));
    if (Clock::time_point::max() - now < wait) return Clock::time_point::max();
    return now + wait;
}

}  // namespace

TransmissionPortListener::Stack::Stack(IEncoder* encoder, TransmissionPortListener* owner, TransmissionPool& pool,
                                       LinkStats& stats)
    : framer(std::make_unique<Framer>(encoder, kMaxPacketSize)) {
    framer->SetWriteCallback(
        [owner](const uint8_t* bytes, uint64_t count) { return owner->WriteFrame(bytes, count); });
    framer->SetStats(&stats);
    transport = std::make_unique<Transport>(framer.get(), pool);
    transport->SetStats(&stats);
    transport->onNewTransmission = [owner](Transmission::Transmission* t) {
        owner->HandleTransmission(t);
        t->Release();
    };
}

TransmissionPortListener::Stack::~Stack() {
    // The transport first: it releases a half-assembled transmission's slot.
    transport.reset();
    framer.reset();
}

TransmissionPortListener::TransmissionPortListener(IHalyxTransmissionHandler* handler)
    : handler_(handler), pool_(std::make_unique<TransmissionPool>()) {
    GetLogger().LogVerbose(kTag, "Creating TransmissionPortListener");
    commandBytes_.reserve(sizeof(Command::CommandHeader) + Transmission::kMaxPayloadSize);
}

TransmissionPortListener::~TransmissionPortListener() {
    std::shared_ptr<Stack> stack;
    {
        std::lock_guard lock(stackMutex_);
        stack = std::move(stack_);
    }
    stack.reset();
}

void TransmissionPortListener::Init() {
    auto fresh = std::make_shared<Stack>(&encoder_, this, *pool_, stats_);
    fresh->transport->Start();
    std::shared_ptr<Stack> previous;
    {
        std::lock_guard lock(stackMutex_);
        previous = std::exchange(stack_, std::move(fresh));
    }
    // The previous pair dies here, or on whichever thread still uses it
    // (a reader finishing a chunk, a sender finishing a transmission).
    previous.reset();
}

std::shared_ptr<TransmissionPortListener::Stack> TransmissionPortListener::CurrentStack() const {
    std::lock_guard lock(stackMutex_);
    return stack_;
}

void TransmissionPortListener::SetWriteCallback(WriteCallback callback) {
    auto fresh = std::make_shared<const WriteCallback>(std::move(callback));
    std::lock_guard lock(writerMutex_);
    writer_ = std::move(fresh);
}

bool TransmissionPortListener::WriteFrame(const uint8_t* bytes, uint64_t count) {
    std::shared_ptr<const WriteCallback> writer;
    {
        std::lock_guard lock(writerMutex_);
        writer = writer_;
    }
    if (!writer || !*writer) {
        GetLogger().LogError("PacketSerial", "Write callback not set");
        return false;
    }
    const bool whole = (*writer)(bytes, count);
    if (whole) LinkStats::Add(stats_.bytesSent, count);
    return whole;
}

void TransmissionPortListener::FeedBytes(const uint8_t* bytes, std::size_t count) {
    if (auto stack = CurrentStack()) stack->framer->OnData(bytes, count);
}

SendResult TransmissionPortListener::Send(TransmissionType type, const uint8_t* payload, std::size_t length) {
    auto stack = CurrentStack();
    if (!stack) return SendResult::NotReady;
    std::lock_guard lock(sendMutex_);
    return SendLocked(*stack, type, payload, length);
}

SendResult TransmissionPortListener::SendLocked(Stack& stack, TransmissionType type, const uint8_t* payload,
                                                std::size_t length) {
    const SendResult result = stack.transport->sendTransmission(type, payload, length);
    if (result != SendResult::LineFailed) return result;
    // With no writer the framer refused every frame: the link is detached,
    // not broken.
    std::lock_guard writerLock(writerMutex_);
    return writer_ && *writer_ ? result : SendResult::NotReady;
}

SendResult TransmissionPortListener::SendCommand(const Command::CommandHeader& header, const uint8_t* payload,
                                                 uint64_t length) {
    return SendCommand(header, nullptr, 0, payload, length);
}

SendResult TransmissionPortListener::SendCommand(const Command::CommandHeader& header, const uint8_t* prefix,
                                                 std::size_t prefixLength, const uint8_t* payload,
                                                 uint64_t length) {
    auto stack = CurrentStack();
    if (!stack) return SendResult::NotReady;
    const std::size_t prefixBytes = prefix != nullptr ? prefixLength : 0;
    const uint64_t payloadBytes = payload != nullptr ? length : 0;
    // Oversized commands could never travel (no pool slot fits them); they
    // are refused before anything is copied.
    if (payloadBytes > Transmission::kMaxPayloadSize || prefixBytes + payloadBytes > Transmission::kMaxPayloadSize) {
        GetLogger().LogError(kTag, "Command payload too large: %llu",
                             static_cast<unsigned long long>(prefixBytes + payloadBytes));
        LinkStats::Add(stats_.sendsFailed);
        return SendResult::Refused;
    }
    std::lock_guard lock(sendMutex_);
    commandBytes_.clear();
    commandBytes_.push_back(header.commandType);
    commandBytes_.push_back(header.command);
    commandBytes_.insert(commandBytes_.end(), prefix, prefix + prefixBytes);
    commandBytes_.insert(commandBytes_.end(), payload, payload + static_cast<std::size_t>(payloadBytes));
    return SendLocked(*stack, TransmissionType::Command, commandBytes_.data(), commandBytes_.size());
}

SendResult TransmissionPortListener::SendRawCommand(const uint8_t* bytes, uint64_t length) {
    if (bytes == nullptr || length == 0) return SendResult::Refused;
    return Send(TransmissionType::Command, bytes, static_cast<std::size_t>(length));
}

uint32_t TransmissionPortListener::DrawRequestId() {
    // Called under pendingMutex_; never reuse an identifier still waiting.
    uint32_t id = 0;
    do {
        id = static_cast<uint32_t>(randomSource_());
    } while (pendingRequests_.count(id) != 0);
    return id;
}

void TransmissionPortListener::AbandonPendingRequests() {
    std::map<uint32_t, PendingRequest> abandoned;
    {
        std::lock_guard lock(pendingMutex_);
        abandoned.swap(pendingRequests_);
    }
    // Destroying the promises here wakes every waiter with a broken promise.
}

bool TransmissionPortListener::ForgetPending(uint32_t requestId) {
    std::lock_guard lock(pendingMutex_);
    return pendingRequests_.erase(requestId) != 0;
}

std::optional<Response::Response> TransmissionPortListener::SendRequest(Request::Request& request,
                                                                        int32_t timeoutMs, SendResult* sent) {
    SendResult ignored = SendResult::Sent;
    SendResult& outcome = sent != nullptr ? *sent : ignored;
    std::future<Response::Response> future;
    uint32_t id = 0;
    {
        std::lock_guard lock(pendingMutex_);
        id = DrawRequestId();
        request.requestId = id;
        GetLogger().LogInfo(kTag, "Sending request with ID: %d with type %d", static_cast<int>(id),
                            static_cast<int>(request.requestType));
        PendingRequest& pending = pendingRequests_[id];
        pending.expectsConfig = request.requestType == kConfigRequestType;
        future = pending.promise.get_future();
    }

    if (!CurrentStack()) {
        GetLogger().LogError(kTag, "HalyxTP is not initialized!");
        ForgetPending(id);
        outcome = SendResult::NotReady;
        return std::nullopt;
    }
    if (request.requestType > Request::kMaxRequestType) {
        GetLogger().LogError(kTag, "Unknown request type: %d", static_cast<int>(request.requestType));
        ForgetPending(id);
        outcome = SendResult::Refused;
        return std::nullopt;
    }

    const std::vector<uint8_t> bytes = EncodeRequest(request);
    outcome = Send(TransmissionType::Request, bytes.data(), bytes.size());
    if (outcome != SendResult::Sent) {
        // No device can answer a request it never received whole.
        GetLogger().LogError(kTag, "Request not sent! Request ID: %d", static_cast<int>(id));
        ForgetPending(id);
        return std::nullopt;
    }
    GetLogger().LogInfo(kTag, "Request sent with ID: %d", static_cast<int>(id));

    const bool ready = (timeoutMs > 0)
                           ? future.wait_until(Deadline(timeoutMs)) == std::future_status::ready
                           : future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // An abandoned request (AbandonPendingRequests) has a broken promise.
    const auto take = [&]() -> std::optional<Response::Response> {
        try {
            return future.get();
        } catch (const std::future_error&) {
            return std::nullopt;
        }
    };
    if (ready) return take();

    // The response may have been completed between the wait and this point;
    // the entry is gone exactly when it was.
    if (!ForgetPending(id)) return take();
    GetLogger().LogError(kTag, "Request timed out! Request ID: %d", static_cast<int>(id));
    return std::nullopt;
}

SendResult TransmissionPortListener::SendFile(uint8_t kind, const uint8_t* data, uint32_t length,
                                              const char* path) {
    if (!CurrentStack()) return SendResult::NotReady;
    std::vector<uint8_t> bytes;
    switch (static_cast<File::FileKind>(kind)) {
        case File::FileKind::Transfer:
            if (path == nullptr) {
                GetLogger().LogError(kTag, "Path required for Transfer file type");
                return SendResult::Refused;
            }
            bytes = EncodeFile(File::FileKind::Transfer, path, data, length);
            break;
        case File::FileKind::Configuration:
            bytes = EncodeFile(File::FileKind::Configuration, {}, data, length);
            break;
        case File::FileKind::SetPixelBuffer:
            GetLogger().LogError(kTag, "Use sendPixelBuffer() for SetPixelBuffer type");
            return SendResult::Refused;
        default:
            GetLogger().LogError(kTag, "Unknown file type: %d", static_cast<int>(kind));
            return SendResult::Refused;
    }
    return Send(TransmissionType::File, bytes.data(), bytes.size());
}

void TransmissionPortListener::HandleTransmission(Transmission::Transmission* transmission) {
    if (transmission == nullptr) return;
    transmission->AddRef();
    Transmission::TransmissionPtr t(RLECompressor::Decompress(transmission));
    if (!t) {
        GetLogger().LogError(kTag, "HandleTransmission: Failed to decompress transmission");
        LinkStats::Add(stats_.dropsDecompression);
        return;
    }
    const Transmission::TransmissionHeader* header = t->Header();
    if (header == nullptr || t->Payload() == nullptr) {
        GetLogger().LogError(kTag, "HandleTransmission: Invalid transmission header");
        return;
    }
    if (header->flags & Transmission::kCompressedFlag) {
        // Still compressed: no pool slot was free to expand it. Its bytes are
        // not the payload, so it must not be dispatched.
        GetLogger().LogError(kTag, "HandleTransmission: Failed to decompress transmission");
        LinkStats::Add(stats_.dropsDecompression);
        return;
    }
    if (header->version != Transmission::kProtocolVersion) {
        GetLogger().LogWarning(kTag, "HandleTransmission: Dropping transmission with unsupported version %u (Host = %u).",
                               static_cast<unsigned>(header->version),
                               static_cast<unsigned>(Transmission::kProtocolVersion));
        return;
    }

    if (handler_ != nullptr) handler_->OnTransmission(t.get());

    // The payload length comes from the header; never read past the bytes
    // the slot actually holds.
    const Transmission::TransmissionHeader h = *t->Header();
    const std::size_t held = (t->Slot() != nullptr && t->Slot()->used >= Transmission::kHeaderSize)
                                 ? static_cast<std::size_t>(t->Slot()->used) - Transmission::kHeaderSize
                                 : 0;
    const std::size_t length = std::min<std::size_t>(h.dataLength, held);
    const uint8_t* payload = t->Payload();

    switch (static_cast<TransmissionType>(h.type)) {
        case TransmissionType::Event:
            HandleEventPayload(payload, length);
            break;
        case TransmissionType::Response:
            HandleResponsePayload(payload, length);
            break;
        case TransmissionType::ModuleData:
            HandleModuleDataPayload(payload, length);
            break;
        default:
            break;
    }
}

void TransmissionPortListener::HandleEventPayload(const uint8_t* payload, std::size_t length) {
    if (length < Eventing::kEventRecordSize) return;
    const std::size_t extraLength =
        std::min<std::size_t>(length - Eventing::kEventRecordSize, UINT16_MAX);
    Eventing::ExtraMessagePayload* extra = nullptr;
    if (extraLength > 0) {
        extra = Eventing::ExtraMessagePayload::Create(payload + Eventing::kEventRecordSize,
                                                      static_cast<uint16_t>(extraLength));
    }
    {
        const Eventing::Event event(payload, extra);
        if (extra != nullptr) extra->Release();  // the event holds its own reference
        if (handler_ != nullptr) handler_->OnEvent(event);
    }
}

void TransmissionPortListener::HandleResponsePayload(const uint8_t* payload, std::size_t length) {
    if (length < Response::kResponseHeaderSize) {
        GetLogger().LogError(kTag, "HandleTransmission: Invalid Response header");
        return;
    }
    Response::Response response;
    response.requestType = payload[0];
    response.requestId = ReadU32(payload + 1);
    const uint8_t* body = payload + Response::kResponseHeaderSize;
    const std::size_t bodyLength = length - Response::kResponseHeaderSize;

    if (response.requestType == kConfigRequestType && bodyLength > 0) {
        std::vector<uint8_t> config(body, body + bodyLength);
        CompleteRequest(response, &config);
        return;
    }
    if (response.requestType != kConfigRequestType) {
        std::memcpy(response.data, body, std::min(bodyLength, Response::kResponseBodySize));
    }
    HandleResponse(response);
}

void TransmissionPortListener::HandleResponse(const Response::Response& response) {
    CompleteRequest(response, nullptr);
}

bool TransmissionPortListener::CompleteRequest(const Response::Response& response,
                                               std::vector<uint8_t>* configBody) {
    // A copy: the packed record's field is misaligned, and the map takes its
    // key by reference.
    const uint32_t requestId = response.requestId;
    std::lock_guard lock(pendingMutex_);
    auto it = pendingRequests_.find(requestId);
    if (it == pendingRequests_.end()) {
        // Late, duplicated or unsolicited: a configuration body goes with it.
        GetLogger().LogWarning(kTag, "Received response for unknown request ID: %d",
                               static_cast<int>(requestId));
        return false;
    }
    if (configBody != nullptr && it->second.expectsConfig) {
        // Stored only while a configuration requester still waits for it, so
        // a device cannot make bodies pile up that nobody takes.
        std::lock_guard configLock(configMutex_);
        configPayloads_[requestId] = std::move(*configBody);
    }
    it->second.promise.set_value(response);
    pendingRequests_.erase(it);
    return true;
}

void TransmissionPortListener::HandleModuleDataPayload(const uint8_t* payload, std::size_t length) {
    if (length < ModuleData::kModuleDataHeaderSize) {
        GetLogger().LogError(kTag, "HandleTransmission: Invalid ModuleData header");
        return;
    }
    std::vector<ModuleData::ParsedRecord> records;
    if (!ModuleData::ParseModuleData(payload, length, records)) {
        GetLogger().LogError(kTag, "HandleTransmission: Malformed ModuleData payload");
        return;
    }
    std::size_t dropped = 0;
    bool burstStarted = false;
    {
        std::lock_guard lock(moduleDataMutex_);
        for (auto& record : records) {
            const std::size_t size = record.data.size();
            const auto pushed = moduleData_.Push(record.moduleId, std::move(record.data), size);
            dropped += pushed.dropped;
            burstStarted = burstStarted || pushed.burstStarted;
        }
    }
    if (dropped == 0) return;
    LinkStats::Add(stats_.moduleRecordsDropped, dropped);
    if (burstStarted) {
        GetLogger().LogWarning(kTag,
                               "Module data arrives faster than it is read: dropping the oldest records "
                               "(caps: %zu per module, %zu bytes in all)",
                               kModuleDataCaps.recordsPerKey, kModuleDataCaps.bytesOverall);
    }
}

bool TransmissionPortListener::TryPopModuleData(uint16_t moduleId, std::vector<std::vector<uint8_t>>& out) {
    std::lock_guard lock(moduleDataMutex_);
    return moduleData_.TakeAll(moduleId, out);
}

std::size_t TransmissionPortListener::QueuedModuleDataBytes() {
    std::lock_guard lock(moduleDataMutex_);
    return moduleData_.Bytes();
}

bool TransmissionPortListener::TakeConfigPayload(uint32_t responseId, std::vector<uint8_t>& out) {
    std::lock_guard lock(configMutex_);
    auto it = configPayloads_.find(responseId);
    if (it == configPayloads_.end()) return false;
    out = std::move(it->second);
    configPayloads_.erase(it);
    return true;
}

}  // namespace halyx::internal
