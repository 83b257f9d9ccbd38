// A connected device for one command: creates the handle, connects, watches
// for error events the device reports, disconnects and destroys on exit.
#ifndef HALYX_CLI_DEVICE_SESSION_H
#define HALYX_CLI_DEVICE_SESSION_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "event_format.h"
#include "halyx/halyx.h"

namespace halyx::cli {

// Set by SIGINT/SIGTERM (Ctrl-C, Ctrl-Break or closing the console on
// Windows) once InstallStopHandler ran.
extern std::atomic<bool> g_stop_requested;
void InstallStopHandler();

// Why the library's latest call on this thread failed with `code`, in the
// user's words: the library's own account when it has a specific one (the
// system's reason for a port, the handshake's outcome, a size limit), else
// a phrase for the code. Never a C function's name.
std::string FailureReason(halyx_error code);

// Prints "halyx: <what> timed out" for a time-out without a more specific
// reason, else "halyx: <what> failed: <FailureReason>", to standard error;
// `what` is the activity ("reading the configuration"). Returns
// kExitFailure.
int ReportError(const std::string& what, halyx_error code);
// Prints "halyx: <message>" to standard error; returns kExitFailure.
int ReportMessage(const std::string& message);
// Prints "halyx: <message>" to standard error; returns kExitUsage.
int UsageError(const std::string& message);

// Thread contract: the command's thread calls every member; OnEvent runs on
// the library's reader thread and shares only the atomics and, under
// mutex_, the error list.
class DeviceSession {
public:
    DeviceSession();
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Connects to `link.port`, or when it is empty to the port that
    // ResolvePort picks. kExitOk when connected; otherwise prints why and
    // returns the exit status (kExitUsage when several devices were found).
    int Open(const LinkOptions& link);
    ts_base_t* handle() { return &handle_; }
    // Connects again to the port of Open (after the link dropped); true
    // when the device answered.
    bool Reconnect();
    // The port connected to (the one found when none was named).
    const std::string& port() const { return port_; }

    // Names the command is about to send, to explain the identifiers in the
    // device's error texts.
    SentNames& names() { return names_; }

    // Forgets the errors seen so far: only errors that arrive after this
    // command's own bytes count against it.
    void BeginCommand();

    // Waits `link.check_ms` for Error/FatalError events caused by what was
    // sent since BeginCommand; prints each and returns kExitFailure if there
    // were any, else kExitOk.
    int CheckDeviceErrors();

    // Seen since Open: number of HeartBeat events.
    int heartbeats() const { return heartbeats_.load(); }

private:
    struct DeviceError {
        halyx_event event;  // `extra` not used: see `extra`
        std::string extra;
        bool has_extra = false;
    };
    static void OnEvent(halyx_event* event, void* user);

    ts_base_t handle_{};
    bool created_ = false;
    int check_ms_ = 0;
    std::string port_;
    int baud_ = kDefaultBaud;
    std::atomic<int> heartbeats_{0};
    SentNames names_;
    std::mutex mutex_;
    std::vector<DeviceError> errors_;
};

}  // namespace halyx::cli

#endif  // HALYX_CLI_DEVICE_SESSION_H
