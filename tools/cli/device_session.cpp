#include "device_session.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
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

int ReportError(const std::string& what, halyx_error code) {
    std::fprintf(stderr, "halyx: %s: %s\n", what.c_str(), Halyx_ErrorString(code));
    return 1;
}

int ReportMessage(const std::string& message, int status) {
    std::fprintf(stderr, "halyx: %s\n", message.c_str());
    return status;
}

std::string FormatEvent(const halyx_event& event) {
    char small[256];
    int32_t needed = halyx_snprintf_event(small, sizeof small, &event);
    if (needed < 0) return "(unprintable event)";
    if (static_cast<size_t>(needed) < sizeof small) return small;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    int32_t written = halyx_snprintf_event(text.data(), text.size(), &event);
    text.resize(written >= 0 && static_cast<size_t>(written) < text.size() ? static_cast<size_t>(written)
                                                                             : std::strlen(text.c_str()));
    return text;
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

bool DeviceSession::Open(const LinkOptions& link) {
    if (!created_) {
        ReportError("create device", HALYX_ERR_INTERNAL);
        return false;
    }
    check_ms_ = link.check_ms;
    halyx_AddEventHandler(&handle_, &DeviceSession::OnEvent, this);
    halyx_error rc = halyx_ConnectWithBaud(&handle_, link.port.c_str(), link.baud);
    if (rc != HALYX_OK) {
        ReportError("cannot connect to " + link.port, rc);
        return false;
    }
    return true;
}

void DeviceSession::OnEvent(halyx_event* event, void* user) {
    auto* self = static_cast<DeviceSession*>(user);
    if (event->type == HALYX_EVENT_HEART_BEAT) {
        self->heartbeats_.fetch_add(1);
    } else if (event->type == HALYX_EVENT_ERROR || event->type == HALYX_EVENT_FATAL_ERROR) {
        std::string line = FormatEvent(*event);
        std::lock_guard lock(self->mutex_);
        self->errors_.push_back(std::move(line));
    }
}

int DeviceSession::CheckDeviceErrors() {
    if (check_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(check_ms_));
    std::vector<std::string> errors;
    {
        std::lock_guard lock(mutex_);
        errors.swap(errors_);
    }
    for (const auto& line : errors) std::fprintf(stderr, "halyx: device reported: %s\n", line.c_str());
    return errors.empty() ? 0 : 1;
}

}  // namespace halyx::cli
