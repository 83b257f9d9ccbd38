// A pseudo-terminal pair for tests that need a real serial line.
//
// The code under test opens slavePath() as it would open a serial port; the
// test plays the device on the master side with Read() and WriteAll(). The
// master is non-blocking; closing it (CloseMaster() or destruction) hangs the
// line up like an unplugged device.
//
//     halyx::test::PtyPair pty;
//     halyx_serial_config config{pty.slavePath().c_str(), 0, 0, 0};
//     ... open, then:
//     pty.WriteAll("ping", 4);
//     std::vector<uint8_t> reply = pty.Read(4, std::chrono::seconds(1));
//
// Header-only, Linux/POSIX. It deliberately includes no <termios.h>, so test
// files may use the kernel's termios2 headers next to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace halyx::test {

class PtyPair {
public:
    using Clock = std::chrono::steady_clock;

    // Opens a new pair; throws std::runtime_error if the system has none.
    PtyPair() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0) {
            throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
        }
        const char* name = nullptr;
        if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || (name = ::ptsname(master_)) == nullptr) {
            const int error = errno;
            ::close(master_);
            throw std::runtime_error(std::string("pseudo-terminal set-up: ") + std::strerror(error));
        }
        slavePath_ = name;
        const int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    }

    ~PtyPair() { CloseMaster(); }

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // The device side; -1 after CloseMaster().
    int master() const { return master_; }

    // Path of the terminal side, e.g. "/dev/pts/3".
    const std::string& slavePath() const { return slavePath_; }

    // Hangs the line up: the terminal side then sees end of file / POLLHUP.
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // Reads until `count` bytes have arrived or `timeout` has passed in
    // total; returns what arrived (fewer bytes on time-out or hang-up).
    std::vector<uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout) const {
        std::vector<uint8_t> bytes;
        const auto deadline = Clock::now() + timeout;
        uint8_t buffer[4096];
        while (bytes.size() < count) {
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n > 0) {
                bytes.insert(bytes.end(), buffer, buffer + n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                break;  // hung up (EIO once the terminal side is closed)
            }
            if (!WaitFor(POLLIN, deadline)) {
                break;
            }
        }
        return bytes;
    }

    // Reads whatever arrives until nothing has come for `quiet`.
    std::vector<uint8_t> Drain(std::chrono::milliseconds quiet) const {
        std::vector<uint8_t> bytes;
        for (;;) {
            std::vector<uint8_t> more = Read(4096, quiet);
            if (more.empty()) {
                return bytes;
            }
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
    }

    // Writes all `len` bytes, waiting for room; false on error or if
    // `timeout` passes first.
    bool WriteAll(const void* data, std::size_t len,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const auto deadline = Clock::now() + timeout;
        std::size_t sent = 0;
        while (sent < len) {
            const ssize_t n = ::write(master_, bytes + sent, len - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitFor(POLLOUT, deadline)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    bool WriteAll(const std::vector<uint8_t>& bytes,
                  std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        return WriteAll(bytes.data(), bytes.size(), timeout);
    }

private:
    // Waits for `events` on the master until `deadline`; false on time-out.
    bool WaitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd pfd{master_, events, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return r > 0;
        }
    }

    int master_ = -1;
    std::string slavePath_;
};

}  // namespace halyx::test
