// A small in-process stand-in for a device, for session tests.
//
// It speaks the real protocol on its side (PacketSerial framing and HalyxTP
// reassembly), answers handshake and configuration requests, sends events
// and module data on demand and records every transmission it receives.
//
// Two ways to reach it:
//   - CreateHostLink(): an in-memory ISerialIO for BaseHalyxDevice::Connect.
//     The host's writes are processed on the writing thread; bytes for the
//     host are delivered by the link's own thread, as a port's reader would.
//   - AttachPty(fd): serves the master side of a pseudo-terminal.
//
// Create the FakeDevice before, and destroy it after, any host that holds
// one of its links.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/cobs_encoder.h"
#include "transport/halyx_tp.h"
#include "transport/packet.h"
#include "transport/packet_serial.h"
#include "serial/serial_io.h"
#include "transport/transmission_pool.h"

namespace halyx::test {

using Bytes = std::vector<uint8_t>;

// One transmission the device received, payload already expanded.
struct ReceivedTransmission {
    uint8_t type = 0;
    uint8_t flags = 0;  // as received (bit 7: it travelled compressed)
    uint8_t version = 0;
    Bytes payload;
};

struct SendOptions {
    bool compress = false;  // RLE-encode the payload and set the compressed flag
    uint8_t version = 4;
};

// Module data payload: header (one unused byte, first id, first length),
// first data, then further records (id, length, data).
Bytes ModuleDataPayload(uint16_t firstId, const Bytes& first,
                        const std::vector<std::pair<uint16_t, Bytes>>& more = {});

// Event payload: 22-byte record (type, 18 data bytes) and optional extra bytes.
Bytes EventPayload(uint32_t type, const std::array<uint8_t, 18>& data = {}, std::string_view extra = {});

class FakeDevice {
public:
    // Called for every request; return true when it answered (or chose to
    // stay silent) so the built-in answer is skipped.
    using Responder = std::function<bool(FakeDevice&, uint8_t requestType, uint32_t requestId)>;

    FakeDevice();
    ~FakeDevice();

    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    // Handshake answer.
    void SetVersion(uint8_t major, uint8_t minor, uint8_t patch);
    void SetStatus(int8_t status);
    void SetDeviceId(std::string id);
    void SetAnswerHandshake(bool answer);

    // Configuration answer: the text, optionally sent RLE-compressed, and the
    // request type written into the response (13 unless changed).
    void SetConfigText(std::string text, bool compressed = false);
    void SetConfigResponseType(uint8_t type);

    void SetResponder(Responder responder);

    // A new in-memory link for the host (the host owns it). Device output
    // goes to the newest link or attached pseudo-terminal.
    internal::ISerialIO* CreateHostLink();
    // The newest in-memory link hangs up, as an unplugged port does: after
    // the bytes on their way, its hang-up handler runs on its delivery
    // thread; then it delivers nothing and refuses writes.
    void HangUpHostLink();

    // Serves a pseudo-terminal master (not owned) until DetachPty or
    // destruction.
    void AttachPty(int masterFd);
    void DetachPty();

    // Device to host.
    void SendTransmission(uint8_t type, const Bytes& payload, SendOptions options = {});
    void SendEvent(uint32_t type, const std::array<uint8_t, 18>& data = {}, std::string_view extra = {});
    void SendHeartBeat(int8_t status);
    void SendModuleData(const Bytes& payload);
    void SendResponse(uint8_t requestType, uint32_t requestId, const Bytes& body, SendOptions options = {});

    // What arrived so far, in order.
    std::vector<ReceivedTransmission> Received() const;
    // Waits until at least `count` transmissions have arrived.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t RequestCount(uint8_t requestType) const;
    // In-memory links not yet destroyed by the host.
    int LiveLinks() const { return liveLinks_.load(); }
    void ClearReceived();

    // Bytes the host wrote, processed as the device would.
    void OnHostBytes(const uint8_t* bytes, std::size_t count);

private:
    class Channel;
    class HostLink;

    void OnTransmission(internal::Transmission::Transmission* t);
    void AnswerRequest(uint8_t type, uint32_t id);
    void WriteOut(const uint8_t* bytes, uint64_t count);
    void PtyLoop(int fd);

    internal::COBSEncoder encoder_;
    // Its own buffers, as a real device has: many fake devices in one
    // process never compete for them (nor with the host's shared pool).
    internal::TransmissionPool pool_;
    std::mutex rxMutex_;  // device receive path
    std::unique_ptr<internal::PacketSerial<internal::Packet>> framer_;
    std::unique_ptr<internal::HalyxTP<internal::Packet>> transport_;

    std::mutex txMutex_;  // one outgoing transmission at a time; guards the sink
    std::function<void(const uint8_t*, uint64_t)> sink_;
    std::weak_ptr<Channel> newestLink_;

    mutable std::mutex settingsMutex_;
    uint8_t major_ = 4, minor_ = 0, patch_ = 0;
    int8_t status_ = 1;
    std::string deviceId_ = "fake-0001";
    bool answerHandshake_ = true;
    std::string configText_;
    bool configCompressed_ = false;
    uint8_t configResponseType_ = 13;
    Responder responder_;

    mutable std::mutex receivedMutex_;
    mutable std::condition_variable receivedCv_;
    std::vector<ReceivedTransmission> received_;

    std::atomic<int> liveLinks_{0};
    std::atomic<bool> ptyRunning_{false};
    std::thread ptyThread_;
};

}  // namespace halyx::test
