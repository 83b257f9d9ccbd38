// The device's end of the serial link: a pseudo-terminal master in raw mode,
// with the SDK's packet framing and transmission transport on top, the same
// layers the host uses. Received transmissions are expanded, checked for the
// protocol version and handed to a handler on the reader thread; sends from
// any thread are serialised so packets of two transmissions never mix.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "transport/transmission.h"

namespace halyx::sim {

// Traffic since the terminal was opened.
struct LinkCounters {
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t transmissionsIn = 0;   // complete transmissions received, dropped ones included
    uint64_t transmissionsOut = 0;  // transmissions written whole
    uint64_t dropped = 0;           // received transmissions dropped (version, expansion, header)
};

class DeviceLink {
public:
    // Called on the reader thread with every received transmission of the
    // right protocol version: its type and its (expanded) payload.
    using TransmissionHandler = std::function<void(uint8_t type, const uint8_t* payload, std::size_t length)>;
    // Called on the reader thread when a host opens (true) or closes (false)
    // the terminal, and for transmissions that were dropped (reason text).
    using AttachHandler = std::function<void(bool attached)>;
    using DropHandler = std::function<void(const std::string& reason)>;

    DeviceLink() = default;
    ~DeviceLink();

    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Opens the pseudo-terminal; false with `error` set on failure.
    bool Open(std::string& error);
    // Path of the terminal side; a new one after each Reopen.
    std::string SlavePath() const;

    // Starts the reader thread. Handlers must be set before.
    void Start(TransmissionHandler onTransmission, AttachHandler onAttach, DropHandler onDrop);
    // Stops the reader and closes the terminal (the host sees a hang-up).
    void Close();
    // After Close: a new terminal, read with the handlers given to Start, as
    // a device that was unplugged and plugged in again. False with `error`
    // set when no terminal can be made. Not on the reader thread.
    bool Reopen(std::string& error);

    // Sends one transmission. Unsolicited sends (`onlyIfAttached`) are
    // skipped while no host has the terminal open, so nothing piles up in
    // the terminal's buffer. Returns whether the bytes were written.
    bool Send(internal::Transmission::TransmissionType type, const uint8_t* payload, std::size_t length,
              bool onlyIfAttached = false);

    bool HostAttached() const { return attached_.load(); }
    LinkCounters Counters() const;

private:
    // Starts the transport and the reader thread on the open terminal.
    void StartReading();
    void ReadLoop();
    void WriteFrame(const uint8_t* bytes, uint64_t count);
    void OnTransmission(internal::Transmission::Transmission* t);

    int master_ = -1;
    mutable std::mutex pathMutex_;
    std::string slavePath_;

    internal::COBSEncoder encoder_;
    std::unique_ptr<internal::PacketSerial<internal::Packet>> framer_;
    std::unique_ptr<internal::HalyxTP<internal::Packet>> transport_;

    TransmissionHandler onTransmission_;
    AttachHandler onAttach_;
    DropHandler onDrop_;

    std::mutex sendMutex_;         // one outgoing transmission at a time
    std::atomic<bool> writeFailed_{false};
    std::atomic<bool> attached_{false};
    std::atomic<bool> running_{false};
    std::thread reader_;

    std::atomic<uint64_t> bytesIn_{0};
    std::atomic<uint64_t> bytesOut_{0};
    std::atomic<uint64_t> transmissionsIn_{0};
    std::atomic<uint64_t> transmissionsOut_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace halyx::sim
