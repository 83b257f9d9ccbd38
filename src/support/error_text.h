#pragma once

// The text of the last failure on the calling thread: why a port could not
// be opened, why a handshake failed. Each layer records the most specific
// reason it knows; the C interface hands it out.

#include <cstdint>
#include <string>

namespace halyx::internal {

// Replaces this thread's text.
void SetErrorText(std::string text);

// Replaces this thread's text with "`what`: `reason`" (e.g. "open
// /dev/ttyACM0" and "Permission denied (add your user to the dialout
// group)"), keeping the reason apart for ErrorReason.
void SetErrorText(const std::string& what, std::string reason);

// This thread's text; empty before the first failure.
const std::string& ErrorText();

// Why the last failure happened, without what failed: the reason given to
// the two-part SetErrorText, else the whole text.
const std::string& ErrorReason();

// Changes every time SetErrorText runs on this thread, so a caller can tell
// whether anything below it recorded a reason.
uint64_t ErrorTextSerial();

// The system's message for an errno value (POSIX) or a GetLastError value
// (Windows), without a trailing line break.
std::string SystemErrorMessage(int code);

}  // namespace halyx::internal
