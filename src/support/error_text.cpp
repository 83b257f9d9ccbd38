#include "support/error_text.h"

#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace halyx::internal {

namespace {
thread_local std::string tText;
thread_local std::string tReason;  // empty: the whole text is the reason
thread_local uint64_t tSerial = 0;
}  // namespace

void SetErrorText(std::string text) {
    tText = std::move(text);
    tReason.clear();
    ++tSerial;
}

void SetErrorText(const std::string& what, std::string reason) {
    tText = what + ": " + reason;
    tReason = std::move(reason);
    ++tSerial;
}

const std::string& ErrorText() { return tText; }

const std::string& ErrorReason() { return tReason.empty() ? tText : tReason; }

uint64_t ErrorTextSerial() { return tSerial; }

std::string SystemErrorMessage(int code) {
#ifdef _WIN32
    char buffer[512] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    std::string message = length > 0 ? std::string(buffer, length) : "error " + std::to_string(code);
#else
    std::string message = std::system_category().message(code);
#endif
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace halyx::internal
