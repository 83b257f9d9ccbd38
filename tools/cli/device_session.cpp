#include "device_session.h"

#include "port_select.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

namespace halyx::cli {

std::atomic<bool> g_stop_requested{false};

#ifdef _WIN32
namespace {
// Ctrl-C, Ctrl-Break and closing the console window stop the command; the
// handler runs on a thread of its own, so it only sets the flag.
BOOL WINAPI HandleConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            g_stop_requested.store(true);
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

void InstallStopHandler() { ::SetConsoleCtrlHandler(HandleConsoleEvent, TRUE); }
#else
namespace {
extern "C" void HandleStopSignal(int) { g_stop_requested.store(true); }
}  // namespace

void InstallStopHandler() {
    struct sigaction action {};
    action.sa_handler = HandleStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
#endif

namespace {

// The library's account of the latest failure, unless it is only its
// generic "halyx_Function: code text", which says nothing more than the code.
std::string SpecificReason() {
    const char* text = halyx_GetLastErrorText();
    if (text == nullptr || text[0] == '\0') return "";
    const std::string_view reason(text);
    const auto colon = reason.find(": ");
    const std::string_view head = reason.substr(0, colon);
    const bool generic = colon != std::string_view::npos && (head.starts_with("halyx_") || head.starts_with("Halyx_")) &&
                         head.find(' ') == std::string_view::npos;
    return generic ? "" : std::string(reason);
}

const char* CodePhrase(halyx_error code) {
    switch (code) {
        case HALYX_ERR_INVALID_ARGUMENT: return "the library refused an argument";
        case HALYX_ERR_INVALID_HANDLE: return "there is no device handle";
        case HALYX_ERR_NOT_CONNECTED: return "the device is not connected";
        case HALYX_ERR_TIMEOUT: return "no answer in time";
        case HALYX_ERR_IO: return "the serial line failed";
        case HALYX_ERR_INTERNAL: return "internal error (out of memory?)";
        case HALYX_ERR_NOT_SUPPORTED: return "this device does not support it";
        case HALYX_ERR_PARSE: return "the configuration is not readable";
        default: return "unknown error";
    }
}

}  // namespace

std::string FailureReason(halyx_error code) {
    std::string reason = SpecificReason();
    return reason.empty() ? CodePhrase(code) : reason;
}

int ReportError(const std::string& what, halyx_error code) {
    const std::string reason = SpecificReason();
    if (reason.empty() && code == HALYX_ERR_TIMEOUT) return ReportMessage(what + " timed out");
    return ReportMessage(what + " failed: " + (reason.empty() ? std::string(CodePhrase(code)) : reason));
}

int ReportMessage(const std::string& message) {
    std::fprintf(stderr, "halyx: %s\n", message.c_str());
    return kExitFailure;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "halyx: %s\n", message.c_str());
    return kExitUsage;
}

DeviceSession::DeviceSession() {
    created_ = halyx_CreateTessaron(&handle_) == HALYX_OK;
}

DeviceSession::~DeviceSession() {
    if (created_) {
        halyx_Disconnect(&handle_);
        halyx_DestroyTessaron(&handle_);
    }
}

int DeviceSession::Open(const LinkOptions& link) {
    if (!created_) return ReportError("creating the device handle", HALYX_ERR_INTERNAL);
    port_ = link.port;
    if (port_.empty()) {
        if (const int found = ResolvePort(port_); found != kExitOk) return found;
    }
    check_ms_ = link.check_ms;
    baud_ = link.baud;
    halyx_AddEventHandler(&handle_, &DeviceSession::OnEvent, this);
    halyx_error rc = halyx_ConnectWithBaud(&handle_, port_.c_str(), link.baud);
    if (rc != HALYX_OK) return ReportMessage("cannot connect to " + port_ + ": " + FailureReason(rc));
    return kExitOk;
}

bool DeviceSession::Reconnect() {
    halyx_Disconnect(&handle_);
#ifndef _WIN32
    // While the device is away its port is usually gone too: no attempt,
    // and no "cannot open" line from the library for each one.
    std::error_code ec;
    if (!std::filesystem::exists(port_, ec)) return false;
#endif
    return halyx_ConnectWithBaud(&handle_, port_.c_str(), baud_) == HALYX_OK;
}

void DeviceSession::OnEvent(halyx_event* event, void* user) {
    auto* self = static_cast<DeviceSession*>(user);
    if (event->type == HALYX_EVENT_HEART_BEAT) {
        self->heartbeats_.fetch_add(1);
    } else if (event->type == HALYX_EVENT_ERROR || event->type == HALYX_EVENT_FATAL_ERROR) {
        // The record and its extra text live only during this call: copy both.
        DeviceError error{*event, event->extra != nullptr ? event->extra : "", event->extra != nullptr};
        error.event.extra = nullptr;
        std::lock_guard lock(self->mutex_);
        self->errors_.push_back(std::move(error));
    }
}

void DeviceSession::BeginCommand() {
    std::lock_guard lock(mutex_);
    errors_.clear();
}

int DeviceSession::CheckDeviceErrors() {
    if (check_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(check_ms_));
    std::vector<DeviceError> errors;
    {
        std::lock_guard lock(mutex_);
        errors.swap(errors_);
    }
    for (DeviceError& error : errors) {
        error.event.extra = error.has_extra ? error.extra.c_str() : nullptr;
        std::string line = EventText(error.event);
        const char* msg = error.event.type == HALYX_EVENT_ERROR ? error.event.error.msg : error.event.fatalError.msg;
        std::string explained = names_.Explain(std::string(msg, strnlen(msg, sizeof error.event.error.msg)) + " " +
                                               error.extra);
        if (!explained.empty()) line += " (" + explained + ")";
        std::fprintf(stderr, "halyx: device reported: %s\n", line.c_str());
    }
    return errors.empty() ? kExitOk : kExitFailure;
}

}  // namespace halyx::cli
