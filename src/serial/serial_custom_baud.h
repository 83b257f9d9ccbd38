#pragma once

#include <cstdint>

namespace halyx::internal {

// Sets input and output speed of the open terminal `fd` to `baud` bit/s,
// which need not be one of the standard rates, keeping its other settings.
// Returns false if the driver refuses it or the platform has no interface
// for arbitrary rates.
bool SetCustomBaud(int fd, int32_t baud);

// The complete line settings of an open terminal, taken to be put back
// later exactly as they were: on Linux through termios2, so that a speed
// outside the standard table survives too.
class LineSnapshot {
public:
    // Reads the settings of `fd`; false (and nothing to put back) if the
    // descriptor is no terminal.
    bool Take(int fd);
    // Applies the settings taken, at once; false if there are none or the
    // driver refuses them.
    bool Restore(int fd) const;

private:
    static constexpr unsigned kStorageBytes = 128;  // fits struct termios / termios2
    bool taken_ = false;
    alignas(8) unsigned char storage_[kStorageBytes] = {};
};

}  // namespace halyx::internal
