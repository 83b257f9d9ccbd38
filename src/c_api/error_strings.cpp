// Texts of the result codes and the library version.

#include "halyx/halyx.h"

extern "C" {

HALYX_API const char* Halyx_ErrorString(halyx_error code) {
    switch (code) {
        case HALYX_OK: return "OK";
        case HALYX_ERR_INVALID_ARGUMENT: return "Invalid argument";
        case HALYX_ERR_INVALID_HANDLE: return "Invalid handle";
        case HALYX_ERR_NOT_CONNECTED: return "Not connected";
        case HALYX_ERR_TIMEOUT: return "Timeout";
        case HALYX_ERR_IO: return "I/O error";
        case HALYX_ERR_INTERNAL: return "Internal error";
        case HALYX_ERR_NOT_SUPPORTED: return "Not supported";
        case HALYX_ERR_PARSE: return "Parse error";
        default: return "Unknown error";
    }
}

// The numbers the library was built with (halyx/version.h, generated from
// the project version), whatever header version the caller was compiled with.
HALYX_API const char* halyx_GetVersion(void) { return HALYX_VERSION_STRING; }
HALYX_API int32_t halyx_GetVersionMajor(void) { return HALYX_VERSION_MAJOR; }
HALYX_API int32_t halyx_GetVersionMinor(void) { return HALYX_VERSION_MINOR; }
HALYX_API int32_t halyx_GetVersionPatch(void) { return HALYX_VERSION_PATCH; }

}  // extern "C"
