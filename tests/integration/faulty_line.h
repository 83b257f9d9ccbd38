// A noisy serial cable between the SDK and the in-process fake device.
//
// The SDK opens the terminal side of a pseudo-terminal as its serial port;
// the line serves the master side. Bytes the fake device sends pass through
// a fault injector on their way to the SDK (and the SDK's bytes on their
// way to the device), which corrupts, drops, duplicates and swaps bytes at
// set rates from a seeded generator, so a failing run can be repeated. The
// line can also go silent (the device stops sending mid-stream), take raw
// bytes, and be unplugged (the master side closed, as when a USB adapter is
// pulled).
//
//     FakeDevice device;
//     PtyPair pty;
//     FaultyLine line(device, pty, /*seed=*/1);
//     ... halyx_ConnectWithBaud(&handle, pty.slavePath().c_str(), 115200) ...
//     line.SetToHostFaults({.corrupt = 0.01});
//
// Create the line after the device and destroy it before; unplugging closes
// the master, so the PtyPair must outlive the line only as an object.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/fake_device.h"
#include "support/pty.h"
#include "serial/serial_io.h"

namespace halyx::test {

// Per-byte probabilities, each in [0, 1].
struct FaultRates {
    double corrupt = 0;    // the byte is replaced by a different value
    double drop = 0;       // the byte is lost
    double duplicate = 0;  // the byte arrives twice
    double reorder = 0;    // the byte swaps places with the next one
};

// Applies FaultRates to a byte stream. Not thread-safe; one per direction.
class FaultInjector {
public:
    explicit FaultInjector(uint32_t seed) : rng_(seed) {}

    void SetRates(const FaultRates& rates) { rates_ = rates; }

    // Faulty version of `in`. A byte held back for a swap is emitted after
    // the next byte, possibly in a later call (as on a real line).
    Bytes Apply(const uint8_t* in, std::size_t n) {
        Bytes out;
        out.reserve(n + 8);
        for (std::size_t i = 0; i < n; ++i) {
            uint8_t b = in[i];
            if (Chance(rates_.drop)) continue;
            if (Chance(rates_.corrupt)) b = static_cast<uint8_t>(b ^ (1 + rng_() % 255));
            if (held_) {
                out.push_back(b);
                out.push_back(*held_);
                held_.reset();
                continue;
            }
            if (Chance(rates_.reorder)) {
                held_ = b;
                continue;
            }
            out.push_back(b);
            if (Chance(rates_.duplicate)) out.push_back(b);
        }
        return out;
    }

    // A byte still held back, emitted now (when the faults are switched off).
    Bytes Flush() {
        Bytes out;
        if (held_) out.push_back(*held_);
        held_.reset();
        return out;
    }

private:
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    std::mt19937 rng_;
    FaultRates rates_;
    std::optional<uint8_t> held_;
};

class FaultyLine {
public:
    FaultyLine(FakeDevice& device, PtyPair& pty, uint32_t seed)
        : pty_(pty), toHost_(seed), toDevice_(seed * 7919u + 1u) {
        // A device on a newly plugged line starts with an empty frame buffer;
        // the fake device may still hold part of a frame from the line
        // before (an unplug cuts frames), which would swallow the handshake.
        const uint8_t delimiter = 0;
        device.OnHostBytes(&delimiter, 1);
        link_.reset(device.CreateHostLink());
        link_->SetReadCallback([this](const uint8_t* bytes, std::size_t count) { FromDevice(bytes, count); });
        reader_ = std::thread([this] { ReadHostLoop(); });
    }

    ~FaultyLine() {
        running_ = false;
        reader_.join();
        link_->SetReadCallback({});
        link_.reset();
    }

    FaultyLine(const FaultyLine&) = delete;
    FaultyLine& operator=(const FaultyLine&) = delete;

    void SetToHostFaults(const FaultRates& rates) {
        std::lock_guard lock(mutex_);
        toHost_.SetRates(rates);
        if (rates.reorder == 0) WriteLocked(toHost_.Flush());
    }

    void SetToDeviceFaults(const FaultRates& rates) {
        Bytes held;
        {
            std::lock_guard lock(mutex_);
            toDevice_.SetRates(rates);
            if (rates.reorder == 0) held = toDevice_.Flush();
        }
        if (!held.empty()) link_->Write(held.data(), held.size());
    }

    // While silent, what the device sends is swallowed: it has stopped
    // talking, mid-transmission or not.
    void SetSilent(bool silent) {
        std::lock_guard lock(mutex_);
        silent_ = silent;
    }

    // Bytes straight onto the line, past the fault injector.
    void WriteRaw(const Bytes& bytes) {
        std::lock_guard lock(mutex_);
        WriteLocked(bytes);
    }

    // Pulls the plug: the master side closes and the SDK's port hangs up.
    // The relay thread closes the descriptor (it is the one polling it);
    // this waits until it has.
    void Unplug() {
        std::unique_lock lock(mutex_);
        unplugRequested_ = true;
        unplugged_cv_.wait(lock, [&] { return unplugged_; });
    }

    // While stalled, nothing the SDK writes is read off the line: its
    // buffers fill up and the SDK's writes stop being accepted, as with a
    // device that stops draining its receive buffer. Resuming relays what
    // waited, in order.
    void SetHostReadingStalled(bool stalled) { hostReadingStalled_ = stalled; }

    // Bytes that reached the SDK's side of the line so far.
    std::size_t BytesToHost() const { return bytesToHost_.load(); }

private:
    // Device output, on the in-memory link's delivery thread.
    void FromDevice(const uint8_t* bytes, std::size_t count) {
        std::lock_guard lock(mutex_);
        if (silent_) return;
        WriteLocked(toHost_.Apply(bytes, count));
    }

    void WriteLocked(const Bytes& bytes) {
        if (unplugRequested_ || bytes.empty()) return;
        if (pty_.WriteAll(bytes, std::chrono::milliseconds(500))) bytesToHost_ += bytes.size();
    }

    // What the SDK writes, relayed to the device through the faults.
    void ReadHostLoop() {
        uint8_t buffer[512];
        while (running_) {
            int fd;
            {
                std::lock_guard lock(mutex_);
                if (unplugRequested_ && !unplugged_) {
                    pty_.CloseMaster();
                    unplugged_ = true;
                    unplugged_cv_.notify_all();
                }
                fd = unplugged_ ? -1 : pty_.master();
            }
            if (fd < 0 || hostReadingStalled_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0) continue;
            Bytes relay;
            {
                std::lock_guard lock(mutex_);
                if (unplugRequested_) continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) continue;
                relay = toDevice_.Apply(buffer, static_cast<std::size_t>(n));
            }
            if (!relay.empty()) link_->Write(relay.data(), relay.size());
        }
    }

    PtyPair& pty_;
    std::mutex mutex_;  // the injectors, the flags and the master descriptor
    FaultInjector toHost_;
    FaultInjector toDevice_;
    bool silent_ = false;
    bool unplugRequested_ = false;
    bool unplugged_ = false;  // the master is closed
    std::condition_variable unplugged_cv_;
    std::atomic<std::size_t> bytesToHost_{0};
    std::atomic<bool> hostReadingStalled_{false};
    std::unique_ptr<internal::ISerialIO> link_;
    std::atomic<bool> running_{true};
    std::thread reader_;
};

}  // namespace halyx::test
