#pragma once

// Keeps C++ exceptions from crossing the C boundary: each exported function
// runs its body through one of these and turns an escaping exception into a
// result code (HALYX_ERR_INTERNAL: internal error or allocation failure) or a
// fallback value.

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "halyx/halyx.h"
#include "support/error_text.h"
#include "support/logger.h"

namespace halyx::internal {

// Records `function: reason` as this thread's error text; never throws.
inline void RecordErrorText(const char* function, const char* reason) noexcept {
    try {
        halyx::internal::SetErrorText(std::string(function) + ": " + reason);
    } catch (...) {
        // No memory for the text: the previous one stays.
    }
}

// Logs an exception that reached the boundary.
inline void LogBoundaryException(const char* function) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        halyx::internal::GetLogger().LogError("CApi", "%s: out of memory", function);
        RecordErrorText(function, "out of memory");
    } catch (const std::exception& e) {
        halyx::internal::GetLogger().LogError("CApi", "%s: %s", function, e.what());
        RecordErrorText(function, e.what());
    } catch (...) {
        halyx::internal::GetLogger().LogError("CApi", "%s: unknown exception", function);
        RecordErrorText(function, "unknown exception");
    }
}

// Runs `body` (returning halyx_error); an exception gives HALYX_ERR_INTERNAL.
// A failure whose reason nothing below recorded gets "function: code text"
// as this thread's error text.
template <class F>
halyx_error GuardCode(const char* function, F&& body) noexcept {
    const uint64_t serial = halyx::internal::ErrorTextSerial();
    try {
        const halyx_error result = std::forward<F>(body)();
        if (result != HALYX_OK && halyx::internal::ErrorTextSerial() == serial) {
            RecordErrorText(function, Halyx_ErrorString(result));
        }
        return result;
    } catch (...) {
        LogBoundaryException(function);
        return HALYX_ERR_INTERNAL;
    }
}

// Runs `body` (returning T); an exception gives `fallback`.
template <class T, class F>
T GuardValue(const char* function, T fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        LogBoundaryException(function);
        return fallback;
    }
}

// Runs `body` (returning nothing); an exception is logged and dropped.
template <class F>
void GuardVoid(const char* function, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        LogBoundaryException(function);
    }
}

}  // namespace halyx::internal
