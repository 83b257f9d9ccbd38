// Error texts and the application's control over the library's log.

#include "c_api/boundary.h"
#include "support/error_text.h"
#include "support/logger.h"

namespace {

static_assert(HALYX_LOG_VERBOSE == halyx::internal::kLogVerbose && HALYX_LOG_FATAL == halyx::internal::kLogFatal &&
              HALYX_LOG_NONE == halyx::internal::kLogNone);

}  // namespace

extern "C" {

HALYX_API const char* halyx_GetLastErrorText(void) { return halyx::internal::ErrorText().c_str(); }

HALYX_API halyx_error halyx_SetLogHandler(halyx_log_fn fn, void* user) {
    return halyx::internal::GuardCode(__func__, [&]() -> halyx_error {
        halyx::internal::SetLogSink(fn, user);
        return HALYX_OK;
    });
}

HALYX_API halyx_error halyx_SetLogLevel(halyx_log_level level) {
    return halyx::internal::GuardCode(__func__, [&]() -> halyx_error {
        if (level < HALYX_LOG_VERBOSE || level > HALYX_LOG_NONE) return HALYX_ERR_INVALID_ARGUMENT;
        halyx::internal::SetLogThreshold(level);
        return HALYX_OK;
    });
}

}  // extern "C"
