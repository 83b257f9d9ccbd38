#pragma once

#include <cstdint>

namespace halyx::internal {

// Sets input and output speed of the open terminal `fd` to `baud` bit/s,
// which need not be one of the standard rates, keeping its other settings.
// Returns false if the driver refuses it or the platform has no interface
// for arbitrary rates.
bool SetCustomBaud(int fd, int32_t baud);

}  // namespace halyx::internal
