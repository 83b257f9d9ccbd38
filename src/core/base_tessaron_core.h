#pragma once

// Session plus LED output, with background event draining and the
// direct-buffer command; the common part of both device kinds.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base_halyx_device.h"
#include "transport/command_header.h"
#include "core/led_command.h"
#include "core/led_device.h"
#include "halyx/halyx.h"
#include "transport/transmission.h"

namespace halyx::internal {

// Collects how the commands sent by the commanders on this thread ended,
// while the scope lives (the commanders themselves return the command
// record, not the outcome). Scopes nest; the innermost one collects.
class CommanderSendScope {
public:
    CommanderSendScope();
    ~CommanderSendScope();
    CommanderSendScope(const CommanderSendScope&) = delete;
    CommanderSendScope& operator=(const CommanderSendScope&) = delete;

    // The outcome of the last command sent in the scope; Refused when none was.
    SendResult Result() const { return result_; }

    // Records an outcome in the innermost scope of this thread, if any.
    static void Record(SendResult result);

private:
    CommanderSendScope* outer_;
    SendResult result_ = SendResult::Refused;
};

class BaseTessaronCore : public BaseLEDDevice, public BaseHalyxDevice {
public:
    static constexpr int kEventPollPeriodMs = 22;
    // Largest pixel payload of one direct-buffer command: what remains of a
    // transmission after the command header and the 5-byte buffer header.
    static constexpr uint64_t kMaxDirectBufferLength =
        Transmission::kMaxPayloadSize - sizeof(Command::CommandHeader) -
        sizeof(Command::LED::DirectBufferHeader);

    BaseTessaronCore();
    ~BaseTessaronCore() override;

    // Kinds 0 to 10 send the table's payload size of bytes after the type
    // byte; other kinds send the whole record. A record shorter than its
    // kind's payload is refused, so nothing is read past its end.
    SendResult SendLEDCommandBytes(const uint8_t* data, uint32_t size) override;

    // Runs `op`, which sends one command through a commander of this
    // device, and returns how that send ended.
    template <class Op>
    SendResult SendThroughCommander(Op&& op) {
        CommanderSendScope scope;
        std::forward<Op>(op)();
        return scope.Result();
    }

    // Called at the end of Disconnect.
    virtual void OnDisconnected();

    // Disconnects the session, then stops the event drain thread.
    void Disconnect() override;
    bool IsConnected() const override;

    // Enables or disables background event draining. Enabling starts the
    // drain thread only while connected; disabling stops and joins it.
    void SetAutoPollEvents(bool enabled);

    // Sends `length` pixel bytes for a zone as one direct-buffer command.
    // Refused when `data` is null or `length` is outside
    // 1..kMaxDirectBufferLength (a larger buffer could not travel in one
    // transmission), else how the send ended.
    SendResult SendDirectBuffer(uint16_t zoneId, const uint8_t* data, uint64_t length, bool delta);

    // Observation of the drain thread, for the owning thread.
    bool IsEventPollThreadRunning() const { return pollThreadRunning_.load(); }
    bool HasEventPollThread() const { return pollThread_.joinable(); }
    uint64_t EventPollThreadStarts() const { return pollThreadStarts_; }

private:
    void StartPollThread();
    void StopPollThread();
    void PollLoop();

    bool autoPollEvents_ = true;
    std::atomic<bool> pollThreadRunning_{false};
    std::thread pollThread_;
    uint64_t pollThreadStarts_ = 0;
    std::mutex pollWakeMutex_;
    std::condition_variable pollWake_;
};

}  // namespace halyx::internal
