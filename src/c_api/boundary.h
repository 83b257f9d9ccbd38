#pragma once

// Keeps C++ exceptions from crossing the C boundary: each exported function
// runs its body through one of these and turns an escaping exception into a
// result code (6, internal error / allocation failure) or a fallback value.

#include <exception>
#include <new>
#include <utility>

#include "halyx/halyx.h"
#include "transport/logger.h"

namespace halyx_c_sdk::internal {

// Logs an exception that reached the boundary.
inline void LogBoundaryException(const char* function) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        halyx::internal::GetLogger().LogError("CApi", "%s: out of memory", function);
    } catch (const std::exception& e) {
        halyx::internal::GetLogger().LogError("CApi", "%s: %s", function, e.what());
    } catch (...) {
        halyx::internal::GetLogger().LogError("CApi", "%s: unknown exception", function);
    }
}

// Runs `body` (returning halyx_error); an exception gives 6.
template <class F>
halyx_error GuardCode(const char* function, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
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

}  // namespace halyx_c_sdk::internal
