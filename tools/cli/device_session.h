// A connected device for one command: creates the handle, connects, watches
// for error events the device reports, disconnects and destroys on exit.
#ifndef HALYX_CLI_DEVICE_SESSION_H
#define HALYX_CLI_DEVICE_SESSION_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "halyx/halyx.h"

namespace halyx::cli {

// Set by SIGINT/SIGTERM (Ctrl-C, Ctrl-Break or closing the console on
// Windows) once InstallStopHandler ran.
extern std::atomic<bool> g_stop_requested;
void InstallStopHandler();

// Prints "halyx: <what>: <SDK error text>" to standard error; returns 1.
int ReportError(const std::string& what, halyx_error code);
// Prints "halyx: <message>" to standard error; returns 1 (or `status`).
int ReportMessage(const std::string& message, int status = 1);

// One event as the SDK prints it.
std::string FormatEvent(const halyx_event& event);

class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Connects to `link.port`; on failure prints the error and returns false.
    bool Open(const LinkOptions& link);
    ts_base_t* handle() { return &handle_; }

    // Waits `link.check_ms` for Error/FatalError events caused by what was
    // just sent; prints each and returns 1 if there were any, else 0.
    int CheckDeviceErrors();

    // Seen since Open: number of HeartBeat events.
    int heartbeats() const { return heartbeats_.load(); }

private:
    static void OnEvent(halyx_event* event, void* user);

    ts_base_t handle_{};
    bool created_ = false;
    int check_ms_ = 0;
    std::atomic<int> heartbeats_{0};
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

}  // namespace halyx::cli

#endif  // HALYX_CLI_DEVICE_SESSION_H
