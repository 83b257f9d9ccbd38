// The limit the serial benchmarks compare against: plain blocking I/O on the
// terminal side of a pseudo-terminal, with a peer on the master side that
// answers each message, and no framing at all.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.h"

namespace halyx::bench {

// Answers every `request` bytes read on the master side with `reply` bytes,
// until destroyed.
class PtyAnswerer {
public:
    PtyAnswerer(const halyx::test::PtyPair& pty, std::size_t request, std::size_t reply)
        : thread_([this, &pty, request, reply] {
              uint8_t buffer[512];
              const std::vector<uint8_t> answer(reply, 0x5A);
              std::size_t pending = 0;
              while (!stop_.load(std::memory_order_relaxed)) {
                  pollfd pfd{pty.master(), POLLIN, 0};
                  if (poll(&pfd, 1, 20) <= 0) continue;
                  const ssize_t n = read(pty.master(), buffer, sizeof buffer);
                  if (n <= 0) continue;
                  pending += static_cast<std::size_t>(n);
                  for (; pending >= request; pending -= request) pty.WriteAll(answer);
              }
          }) {}
    ~PtyAnswerer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The terminal side opened raw, for blocking round trips.
class RawTerminal {
public:
    explicit RawTerminal(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd_ < 0) return;
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
    }
    ~RawTerminal() {
        if (fd_ >= 0) close(fd_);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Writes `message` and reads until `expected` bytes came back; false when
    // the write or a read fails.
    bool RoundTrip(const std::vector<uint8_t>& message, std::size_t expected) {
        if (write(fd_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return false;
        uint8_t buffer[512];
        for (std::size_t got = 0; got < expected;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace halyx::bench
