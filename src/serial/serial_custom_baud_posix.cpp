// Arbitrary line speeds. Linux takes them through the termios2 interface,
// whose kernel headers cannot be mixed with <termios.h>, hence this separate
// file.
#include "serial/serial_custom_baud.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

#include <cstring>

namespace halyx::internal {

#ifdef __linux__

using Settings = struct termios2;

bool SetCustomBaud(int fd, int32_t baud) {
    if (baud <= 0) {
        return false;
    }
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

namespace {
bool Read(int fd, Settings& settings) { return ::ioctl(fd, TCGETS2, &settings) == 0; }
bool Write(int fd, const Settings& settings) { return ::ioctl(fd, TCSETS2, &settings) == 0; }
}  // namespace

#else

using Settings = struct termios;

bool SetCustomBaud(int /*fd*/, int32_t /*baud*/) { return false; }

namespace {
bool Read(int fd, Settings& settings) { return ::tcgetattr(fd, &settings) == 0; }
bool Write(int fd, const Settings& settings) { return ::tcsetattr(fd, TCSANOW, &settings) == 0; }
}  // namespace

#endif

bool LineSnapshot::Take(int fd) {
    static_assert(sizeof(Settings) <= kStorageBytes && alignof(Settings) <= 8);
    Settings settings{};
    taken_ = Read(fd, settings);
    if (taken_) std::memcpy(storage_, &settings, sizeof settings);
    return taken_;
}

bool LineSnapshot::Restore(int fd) const {
    if (!taken_) return false;
    Settings settings{};
    std::memcpy(&settings, storage_, sizeof settings);
    return Write(fd, settings);
}

}  // namespace halyx::internal
