#pragma once

// The text of the last failure on the calling thread: why a port could not
// be opened, why a handshake failed. Each layer records the most specific
// reason it knows; the C interface hands it out.

#include <cstdint>
#include <string>

namespace halyx::internal {

// Replaces this thread's text.
void SetErrorText(std::string text);

// This thread's text; empty before the first failure.
const std::string& ErrorText();

// Changes every time SetErrorText runs on this thread, so a caller can tell
// whether anything below it recorded a reason.
uint64_t ErrorTextSerial();

// The system's message for an errno value (POSIX) or a GetLastError value
// (Windows), without a trailing line break.
std::string SystemErrorMessage(int code);

}  // namespace halyx::internal
