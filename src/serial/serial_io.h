#pragma once

#include "halyx/halyx.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace halyx::internal {

class SerialPort;

// A bidirectional byte stream: the device session writes to it and installs
// the handler that receives what the device sends.
class ISerialIO {
public:
    // Receives incoming bytes; runs on whatever thread delivers them.
    using ReadHandler = std::function<void(const uint8_t* data, std::size_t len)>;

    virtual ~ISerialIO() = default;

    // Sends `len` bytes; false when the link refused them or did not take
    // them all in time (then part of them may have gone out).
    virtual bool Write(const uint8_t* data, std::size_t len) = 0;

    // Replaces the handler; an empty handler drops incoming bytes.
    virtual void SetReadCallback(ReadHandler handler) = 0;

    // Called once, on the delivering thread, when the stream hangs up or
    // fails for good (device unplugged); empty: nobody is told. A stream
    // that cannot tell ignores the handler (the default).
    using HangupHandler = std::function<void()>;
    virtual void SetHangupHandler(HangupHandler handler) { (void)handler; }
};

// Adapts a C transport record to ISerialIO and owns the transport: the
// destructor closes it.
class VTableSerialIO final : public ISerialIO {
public:
    // Takes over the transport described by `io`; the caller must not close
    // its own copy of the record afterwards.
    explicit VTableSerialIO(const halyx_serial_io& io);

    // Closes the transport (which, for a port, stops its reader), then drops
    // the handler. Must not run on the thread that delivers bytes.
    ~VTableSerialIO() override;

    VTableSerialIO(const VTableSerialIO&) = delete;
    VTableSerialIO& operator=(const VTableSerialIO&) = delete;

    // Uses `write_alt` when set, else `write`, else does nothing. The
    // library's own port reports whether every byte went out; a writer the
    // caller supplied returns nothing and counts as having taken the bytes.
    bool Write(const uint8_t* data, std::size_t len) override;

    // Stores the handler and installs the relay on the transport.
    void SetReadCallback(ReadHandler handler) override;

    // Serial ports opened by halyx_serial_open report hang-ups; other
    // transports never call the handler.
    void SetHangupHandler(HangupHandler handler) override;

private:
    // Transport callback: hands the bytes to the current handler, outside
    // the lock so that the handler can be replaced meanwhile.
    static void Relay(const uint8_t* data, std::size_t len, void* ctx);
    static void RelayHangup(void* ctx);

    halyx_serial_io io_;
    // The port behind a record halyx_serial_open filled, recognised once
    // here; null for a record the application filled, which gets the plain
    // calls. Its writes report whether every byte went out, and it reports
    // hang-ups.
    SerialPort* const port_;
    const bool portWrites_;  // writes go to port_ (its own write entries)
    std::mutex mutex_;
    // Shared so that the relay takes a reference instead of copying the
    // callable (no allocation per delivery); null means "drop".
    std::shared_ptr<const ReadHandler> handler_;
    std::shared_ptr<const HangupHandler> hangupHandler_;
};

// Wraps a transport that was just opened. Should even the adapter not be
// made, the transport is closed before the exception goes on, so it never
// leaks.
std::unique_ptr<VTableSerialIO> AdoptSerialIO(halyx_serial_io io);

}  // namespace halyx::internal
