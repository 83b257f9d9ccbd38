// Serial port backend for POSIX systems (Linux, macOS).
#include "support/error_text.h"
#include "serial/serial_custom_baud.h"
#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace halyx::internal {
namespace {

void CloseFd(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            CloseFd(std::exchange(fd_, std::exchange(other.fd_, -1)));
        }
        return *this;
    }
    ~UniqueFd() { CloseFd(fd_); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

#ifndef __linux__
bool SetNonBlockingCloexec(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}
#endif

// Wakes the reader thread out of poll(): readable once notified, until
// drained.
class WakeSignal {
public:
    bool Create() {
#ifdef __linux__
        read_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        return read_.valid();
#else
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        read_ = UniqueFd(fds[0]);
        write_ = UniqueFd(fds[1]);
        return SetNonBlockingCloexec(fds[0]) && SetNonBlockingCloexec(fds[1]);
#endif
    }

    int fd() const { return read_.get(); }

    void Notify() {
#ifdef __linux__
        const uint64_t one = 1;
        ssize_t n;
        do {
            n = ::write(read_.get(), &one, sizeof one);
        } while (n < 0 && errno == EINTR);
#else
        const char one = 1;
        ssize_t n;
        do {
            n = ::write(write_.get(), &one, sizeof one);
        } while (n < 0 && errno == EINTR);
#endif
        // EAGAIN means a notification is already pending, which is enough.
    }

    void Drain() {
        uint64_t sink[8];
        ssize_t n;
        do {
            n = ::read(read_.get(), sink, sizeof sink);
        } while (n > 0 || (n < 0 && errno == EINTR));
    }

private:
    UniqueFd read_;
#ifndef __linux__
    UniqueFd write_;
#endif
};

// The termios constant for a standard rate, or B0 if `baud` is not one.
speed_t StandardSpeed(int32_t baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
#ifdef B57600
        case 57600: return B57600;
#endif
#ifdef B115200
        case 115200: return B115200;
#endif
#ifdef B230400
        case 230400: return B230400;
#endif
#ifdef B460800
        case 460800: return B460800;
#endif
#ifdef B500000
        case 500000: return B500000;
#endif
#ifdef B576000
        case 576000: return B576000;
#endif
#ifdef B921600
        case 921600: return B921600;
#endif
#ifdef B1000000
        case 1000000: return B1000000;
#endif
#ifdef B1152000
        case 1152000: return B1152000;
#endif
#ifdef B1500000
        case 1500000: return B1500000;
#endif
#ifdef B2000000
        case 2000000: return B2000000;
#endif
#ifdef B2500000
        case 2500000: return B2500000;
#endif
#ifdef B3000000
        case 3000000: return B3000000;
#endif
#ifdef B3500000
        case 3500000: return B3500000;
#endif
#ifdef B4000000
        case 4000000: return B4000000;
#endif
        default: return B0;
    }
}

// Raw 8N1 without flow control, reads returning at once, at `baud` bit/s.
bool ConfigureLine(int fd, int32_t baud) {
    struct termios settings {};
    if (::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
#ifdef CRTSCTS
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;

    const speed_t standard = StandardSpeed(baud);
    if (standard != B0) {
        if (::cfsetispeed(&settings, standard) != 0 || ::cfsetospeed(&settings, standard) != 0) {
            return false;
        }
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return false;
    }
    return standard != B0 || SetCustomBaud(fd, baud);
}

// The line settings a port had when it was opened, put back when it is
// closed, speed included: probing or using a port leaves it as the next
// program expects it (a console keeps its echo, line editing and speed).
// Destroyed before the descriptor is closed.
class SavedLine {
public:
    // Reads the settings of `fd`; nothing is put back if they cannot be read.
    explicit SavedLine(int fd) : fd_(fd) { snapshot_.Take(fd); }
    ~SavedLine() {
        // Bytes still queued go out at the speed they were written for
        // (bounded: a stalled line is not waited for).
        WaitForOutput();
        snapshot_.Restore(fd_);
    }

    SavedLine(const SavedLine&) = delete;
    SavedLine& operator=(const SavedLine&) = delete;

private:
    static constexpr auto kOutputWait = std::chrono::milliseconds(500);

    void WaitForOutput() const {
#ifdef TIOCOUTQ
        const auto deadline = std::chrono::steady_clock::now() + kOutputWait;
        int queued = 0;
        while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
#endif
    }

    int fd_;
    LineSnapshot snapshot_;
};

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(UniqueFd fd, std::unique_ptr<SavedLine> saved, WakeSignal wake)
        : fd_(std::move(fd)), saved_(std::move(saved)), wake_(std::move(wake)) {}

    ~PosixSerialPort() override {
        StopReader();
        ::ioctl(fd_.get(), TIOCNXCL);
    }

    bool Write(const uint8_t* data, std::size_t len) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        std::size_t sent = 0;
        do {
            const ssize_t n = ::write(fd_.get(), data == nullptr ? nullptr : data + sent, len - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitWritable(deadline)) {
                    return false;
                }
                continue;
            } else {
                return len == 0 && n == 0;  // error, or nothing accepted
            }
            if (sent < len && std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        } while (sent < len);
        return true;
    }

    void StartReader() override {
        if (running_.load(std::memory_order_acquire)) {
            return;
        }
        wake_.Drain();
        running_.store(true, std::memory_order_release);
        try {
            reader_ = std::thread(&PosixSerialPort::ReaderLoop, this);
        } catch (...) {
            running_.store(false, std::memory_order_release);
            throw;
        }
    }

    void StopReader() override {
        running_.store(false, std::memory_order_release);
        if (reader_.joinable()) {
            wake_.Notify();
            reader_.join();
        }
        wake_.Drain();
    }

protected:
    std::size_t ReadAvailable(uint8_t* buffer, std::size_t capacity) override {
        ssize_t n;
        do {
            n = ::read(fd_.get(), buffer, capacity);
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    // Waits until the port accepts more bytes; false on time-out or error.
    bool WaitWritable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd pfd{fd_.get(), POLLOUT, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return r > 0 && (pfd.revents & POLLOUT) != 0;
        }
    }

    // Blocks in poll() on the port and the wake-up descriptor, delivering
    // each chunk as it arrives. A hung-up or failed port (end of file, a read
    // error, POLLHUP / POLLERR with nothing left to read) is reported once
    // and never read again: the loop then only waits for the stop request,
    // so a dead descriptor costs no CPU.
    void ReaderLoop() {
        uint8_t buffer[kReadChunk];
        while (running_.load(std::memory_order_acquire)) {
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) {
                continue;  // stop request: `running_` decides
            }
            if (fds[0].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n > 0) {
                Deliver(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
            } else {
                break;  // end of file or I/O error: hung up
            }
        }
        if (!running_.load(std::memory_order_acquire)) return;
        ReportHangup();
        WaitForStop();
    }

    void WaitForStop() {
        while (running_.load(std::memory_order_acquire)) {
            pollfd wake{wake_.fd(), POLLIN, 0};
            ::poll(&wake, 1, -1);
        }
    }

    UniqueFd fd_;
    std::unique_ptr<SavedLine> saved_;  // before fd_ closes
    WakeSignal wake_;
    std::atomic<bool> running_{false};
    std::thread reader_;
};

}  // namespace

namespace {

// "open /dev/ttyACM0: Permission denied (add your user to the dialout group)"
void RecordFailure(const char* step, const char* path, int error) {
    std::string text = SystemErrorMessage(error);
    switch (error) {
        case EACCES:
        case EPERM:
#ifdef __linux__
            text += " (add your user to the dialout group)";
#else
            text += " (no permission to use the port)";
#endif
            break;
        case EBUSY: text += " (another program holds the port)"; break;
        case ENOTTY: text += " (not a serial port)"; break;
        default: break;
    }
    SetErrorText(std::string(step) + " " + path, std::move(text));
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const char* path, int32_t baud) {
    UniqueFd fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        RecordFailure("open", path, errno);
        return nullptr;
    }
    // Exclusive use among programs of this library whoever runs them: the
    // superuser passes TIOCEXCL below, not this lock. Taken before anything
    // is changed, so a refused opener leaves the holder's line alone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        RecordFailure("open", path, EBUSY);
        return nullptr;
    }
    auto saved = std::make_unique<SavedLine>(fd.get());
    errno = 0;
    if (!ConfigureLine(fd.get(), baud)) {
        RecordFailure("configure", path, errno != 0 ? errno : EINVAL);
        return nullptr;
    }
    // Exclusive use: further opens of the device fail while we hold it.
    if (::ioctl(fd.get(), TIOCEXCL) != 0) {
        RecordFailure("lock", path, errno);
        return nullptr;
    }
    // Raise DTR and RTS; pseudo-terminals and some adapters refuse the
    // modem-control request, which is harmless.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd.get(), TIOCMBIS, &lines);
    // A clean start: nothing an earlier program left unread is taken for an
    // answer to this one. Only the input: output still queued is an earlier
    // program's last command on its way to the device.
    ::tcflush(fd.get(), TCIFLUSH);

    WakeSignal wake;
    if (!wake.Create()) {
        RecordFailure("wake-up descriptor for", path, errno);
        ::ioctl(fd.get(), TIOCNXCL);
        return nullptr;
    }
    return std::make_unique<PosixSerialPort>(std::move(fd), std::move(saved), std::move(wake));
}

}  // namespace halyx::internal
