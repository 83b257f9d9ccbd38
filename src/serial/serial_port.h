#pragma once

#include "halyx/halyx.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace halyx::internal {

// A serial port opened by name, with a reader thread (or application polling)
// that hands incoming bytes to one C callback. The platform backends
// (serial_port_posix.cpp, serial_port_win32.cpp) implement the I/O; this class
// holds what they share: the callback and the delivery mode.
class SerialPort {
public:
    // Largest chunk read and delivered at once.
    static constexpr std::size_t kReadChunk = 512;
    // Speed used when the caller gives 0 or less.
    static constexpr int32_t kDefaultBaud = 115200;
    // How long one write may take before it gives up on the rest of the bytes.
    static constexpr int kWriteTimeoutMs = 100;

    // Called once, on the reader thread, when the port hangs up or fails.
    using HangupCallback = void (*)(void* context);

    // Opens `path` and applies the line settings (8N1, no flow control, DTR
    // and RTS raised, non-blocking reads) at `baud` bit/s, taken as is, then
    // discards whatever was already waiting to be read, so that bytes left
    // by an earlier program are not taken for answers to this one.
    // Returns null if the port cannot be opened or configured, with the
    // reason recorded as this thread's error text. Does not start the
    // reader. May throw std::bad_alloc.
    static std::unique_ptr<SerialPort> Open(const char* path, int32_t baud);

    // The port behind a record filled by halyx_serial_open; null for any
    // other record.
    static SerialPort* FromRecord(const halyx_serial_io* io);
    // Fills `out` as halyx_serial_open does; the record owns the port from
    // then on (its close entry deletes it).
    static void ToRecord(std::unique_ptr<SerialPort> port, halyx_serial_io& out);

    virtual ~SerialPort() = default;

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Sends the whole buffer, giving up on what is left after
    // kWriteTimeoutMs; true only when every byte was accepted.
    virtual bool Write(const uint8_t* data, std::size_t len) = 0;

    // Starts the reader thread unless it runs. Throws std::system_error if
    // the thread cannot be created.
    virtual void StartReader() = 0;

    // Stops and joins the reader thread, if any. Must not be called on the
    // reader thread.
    virtual void StopReader() = 0;

    // Installs the callback and its context as one pair; null stops delivery.
    void SetReadCallback(halyx_serial_read_fn callback, void* context);

    // Installs the hang-up callback and its context as one pair (null: none).
    // The reader thread calls it once when the port hangs up or a read fails
    // (device unplugged, peer closed) and then stops reading: a dead port is
    // never polled again. The port must still be closed by its owner, from
    // another thread. Polled ports do not report hang-ups.
    void SetHangupCallback(HangupCallback callback, void* context);

    bool Threaded() const { return threaded_.load(std::memory_order_acquire); }

    // Switches between reader-thread delivery and polling; no change if the
    // mode is already `threaded`. Throws std::system_error if the reader
    // thread cannot be started (the port then stays polled).
    void SetThreaded(bool threaded);

    // Polled mode: reads what is buffered (up to kReadChunk bytes) and
    // delivers it on the calling thread; if nothing came, sleeps
    // `sleepMsIfIdle` ms (negative counts as 0). Does nothing when threaded.
    void Poll(int32_t sleepMsIfIdle);

protected:
    SerialPort() = default;

    // Reads up to `capacity` bytes without waiting; returns the count, 0 when
    // nothing is buffered or the read failed.
    virtual std::size_t ReadAvailable(uint8_t* buffer, std::size_t capacity) = 0;

    // Hands bytes to the current callback, if one is set.
    void Deliver(const uint8_t* data, std::size_t len);

    // Calls the hang-up callback, if one is set; reader thread only.
    void ReportHangup();

private:
    // The callback and its context change together; the lock is held only
    // while the pair is stored or copied, never during the call.
    std::mutex callbackMutex_;
    halyx_serial_read_fn callback_ = nullptr;
    void* callbackContext_ = nullptr;
    HangupCallback hangupCallback_ = nullptr;
    void* hangupContext_ = nullptr;
    std::atomic<bool> threaded_{true};
};

}  // namespace halyx::internal
