// Serial port backend for Windows: a COM port opened by name with synchronous
// I/O; reads return at once with whatever is buffered.
#include "support/error_text.h"
#include "serial/serial_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

namespace halyx::internal {
namespace {

// GetCommState expects the record's length field to hold the size of the
// 64-bit Windows DCB.
static_assert(sizeof(DCB) == 28, "unexpected DCB layout");

class Win32SerialPort final : public SerialPort {
public:
    // `found` and `foundTimeouts`: the port's settings before it was opened
    // (the driver keeps them for the next program), put back at close.
    Win32SerialPort(HANDLE handle, const DCB& found, const COMMTIMEOUTS* foundTimeouts)
        : handle_(handle), found_(found), haveTimeouts_(foundTimeouts != nullptr) {
        if (foundTimeouts != nullptr) foundTimeouts_ = *foundTimeouts;
    }

    ~Win32SerialPort() override {
        StopReader();
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::SetCommState(handle_, &found_);
            if (haveTimeouts_) ::SetCommTimeouts(handle_, &foundTimeouts_);
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

    // One synchronous WriteFile per at most 4 GiB - 1 bytes (its count is 32
    // bits); the port's 100 ms write time-out bounds each call. A failed or
    // short write gives up on the rest and reports false.
    bool Write(const uint8_t* data, std::size_t len) override {
        std::size_t sent = 0;
        do {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len - sent, MAXDWORD));
            DWORD written = 0;
            const BOOL ok = ::WriteFile(handle_, data == nullptr ? nullptr : data + sent, chunk, &written, nullptr);
            if (!ok || written != chunk) {
                return false;
            }
            sent += written;
        } while (sent < len);
        return true;
    }

    void StartReader() override {
        if (running_.load(std::memory_order_acquire)) {
            return;
        }
        running_.store(true, std::memory_order_release);
        try {
            reader_ = std::thread(&Win32SerialPort::ReaderLoop, this);
        } catch (...) {
            running_.store(false, std::memory_order_release);
            throw;
        }
    }

    void StopReader() override {
        running_.store(false, std::memory_order_release);
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(handle_, nullptr);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

protected:
    std::size_t ReadAvailable(uint8_t* buffer, std::size_t capacity) override {
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer, static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD)), &got,
                        nullptr)) {
            return 0;
        }
        return got;
    }

private:
    // Reads never block (see the time-outs set at open), so the loop sleeps
    // 1 ms after an empty read. A failed read means the port is gone
    // (device unplugged or reset): it is reported once and the loop ends, so
    // a dead handle is never polled again. A read cancelled by StopReader is
    // no failure.
    void ReaderLoop() {
        uint8_t buffer[kReadChunk];
        while (running_.load(std::memory_order_acquire)) {
            DWORD got = 0;
            if (!::ReadFile(handle_, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr)) {
                const DWORD error = ::GetLastError();
                if (!running_.load(std::memory_order_acquire)) return;
                if (error == ERROR_OPERATION_ABORTED) continue;
                ReportHangup();
                return;
            }
            if (got > 0) {
                Deliver(buffer, got);
            } else {
                ::Sleep(1);
            }
        }
    }

    HANDLE handle_;
    DCB found_;
    COMMTIMEOUTS foundTimeouts_{};
    bool haveTimeouts_;
    std::atomic<bool> running_{false};
    std::thread reader_;
};

}  // namespace

namespace {

// "open COM3: Access is denied (another program holds the port)"
void RecordFailure(const char* step, const char* path, DWORD error) {
    std::string text = SystemErrorMessage(static_cast<int>(error));
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        text += " (another program holds the port)";
    }
    SetErrorText(std::string(step) + " " + path, std::move(text));
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const char* path, int32_t baud) {
    HANDLE handle = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RecordFailure("open", path, ::GetLastError());
        return nullptr;
    }

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!::GetCommState(handle, &dcb)) {
        RecordFailure("configure", path, ::GetLastError());
        ::CloseHandle(handle);
        return nullptr;
    }
    const DCB found = dcb;
    COMMTIMEOUTS foundTimeouts{};
    const bool haveTimeouts = ::GetCommTimeouts(handle, &foundTimeouts) != 0;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle, &dcb)) {
        RecordFailure("configure", path, ::GetLastError());
        ::CloseHandle(handle);
        return nullptr;
    }

    ::EscapeCommFunction(handle, SETDTR);

    // Reads return at once with what is buffered; a write may take 100 ms.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteTimeoutMs);
    ::SetCommTimeouts(handle, &timeouts);

    // A clean start: nothing an earlier program left unread is taken for an
    // answer to this one. Only the input: output still queued is an earlier
    // program's last command on its way to the device.
    ::PurgeComm(handle, PURGE_RXCLEAR);

    try {
        return std::make_unique<Win32SerialPort>(handle, found, haveTimeouts ? &foundTimeouts : nullptr);
    } catch (...) {
        ::CloseHandle(handle);
        throw;
    }
}

}  // namespace halyx::internal
