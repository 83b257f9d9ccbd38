// Why the last call failed, for C++ callers.
//
//     if (device.Connect("/dev/ttyACM0") != HALYX_OK) {
//         std::cerr << halyx::LastErrorText() << "\n";
//     }
#ifndef HALYX_ERRORS_HPP
#define HALYX_ERRORS_HPP

#include <string>

#include "halyx/halyx.h"

namespace halyx {

// A copy of the text of the last failure on the calling thread (see
// halyx_GetLastErrorText); empty before the first failure.
inline std::string LastErrorText() { return halyx_GetLastErrorText(); }

}  // namespace halyx

#endif  // HALYX_ERRORS_HPP
