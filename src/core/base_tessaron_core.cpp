#include "core/base_tessaron_core.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "support/logger.h"

namespace halyx::internal {

namespace {
constexpr const char* kCoreTag = "BaseTessaronCore";

CommanderSendScope*& InnermostScope() {
    thread_local CommanderSendScope* scope = nullptr;
    return scope;
}
}  // namespace

CommanderSendScope::CommanderSendScope() : outer_(std::exchange(InnermostScope(), this)) {}

CommanderSendScope::~CommanderSendScope() { InnermostScope() = outer_; }

void CommanderSendScope::Record(SendResult result) {
    if (CommanderSendScope* scope = InnermostScope()) scope->result_ = result;
}

BaseTessaronCore::BaseTessaronCore() {
    InitializeLEDCommanders([this](Command::LED::LEDCommand& command) {
        CommanderSendScope::Record(SendLEDCommandBytes(reinterpret_cast<const uint8_t*>(&command),
                                                       static_cast<uint32_t>(Command::LED::kLEDCommandSize)));
    });
}

BaseTessaronCore::~BaseTessaronCore() { StopPollThread(); }

SendResult BaseTessaronCore::SendLEDCommandBytes(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) {
        return SendResult::Refused;
    }
    const uint8_t type = data[0];
    const Command::CommandHeader header{Command::CommandType::LED, type};
    if (type > Command::LED::kMaxTableCommandType) {
        return SendCommand(header, data, size);
    }
    const uint32_t payloadSize = Command::LED::kLEDPayloadSizes[type];
    if (size - 1 < payloadSize) {
        GetLogger().LogWarning(kCoreTag, "LED command of kind %u needs %u payload bytes, got %u",
                               static_cast<unsigned>(type), static_cast<unsigned>(payloadSize),
                               static_cast<unsigned>(size - 1));
        return SendResult::Refused;
    }
    return SendCommand(header, data + 1, payloadSize);
}

void BaseTessaronCore::OnDisconnected() {}

void BaseTessaronCore::Disconnect() {
    BaseHalyxDevice::Disconnect();
    StopPollThread();
    OnDisconnected();
}

bool BaseTessaronCore::IsConnected() const { return BaseHalyxDevice::IsConnected(); }

void BaseTessaronCore::SetAutoPollEvents(bool enabled) {
    autoPollEvents_ = enabled;
    if (!enabled) {
        StopPollThread();
    } else if (!pollThreadRunning_.load() && IsConnected()) {
        StartPollThread();
    }
}

SendResult BaseTessaronCore::SendDirectBuffer(uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta) {
    if (data == nullptr || length == 0 || length > kMaxDirectBufferLength) {
        return SendResult::Refused;
    }
    Command::LED::DirectBufferHeader head{};
    head.zoneId = zoneId;
    head.length = static_cast<uint16_t>(length);
    head.flags = delta ? Command::LED::kDirectBufferFlagDelta : 0;

    TransmissionPortListener* listener = Listener();
    if (listener == nullptr) return SendResult::NotReady;
    // The buffer header and the data go out as one payload without being
    // joined here first.
    return listener->SendCommand(
        Command::CommandHeader{Command::CommandType::LED,
                               static_cast<uint8_t>(Command::LED::LEDCommandType::SetDirectBuffer)},
        reinterpret_cast<const uint8_t*>(&head), sizeof(head), data, length);
}

void BaseTessaronCore::StartPollThread() {
    if (!autoPollEvents_ || pollThreadRunning_.load()) {
        return;
    }
    // A previous thread that was told to stop is joined before a new one starts.
    if (pollThread_.joinable()) {
        pollThread_.join();
    }
    pollThreadRunning_.store(true);
    pollThread_ = std::thread([this] { PollLoop(); });
    ++pollThreadStarts_;
}

void BaseTessaronCore::StopPollThread() {
    {
        std::lock_guard<std::mutex> lock(pollWakeMutex_);
        pollThreadRunning_.store(false);
    }
    pollWake_.notify_all();
    if (pollThread_.joinable()) {
        pollThread_.join();
        pollThread_ = std::thread();
    }
}

void BaseTessaronCore::PollLoop() {
    while (pollThreadRunning_.load()) {
        try {
            (void)DrainEvents();
        } catch (...) {
            continue;  // next pass at once
        }
        std::unique_lock<std::mutex> lock(pollWakeMutex_);
        pollWake_.wait_for(lock, std::chrono::milliseconds(kEventPollPeriodMs),
                           [this] { return !pollThreadRunning_.load(); });
    }
}

}  // namespace halyx::internal
