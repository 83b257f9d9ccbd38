// Arbitrary line speeds. Linux takes them through the termios2 interface,
// whose kernel headers cannot be mixed with <termios.h>, hence this separate
// file.
#include "transport/serial_custom_baud.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace halyx::internal {

#ifdef __linux__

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

#else

bool SetCustomBaud(int /*fd*/, int32_t /*baud*/) { return false; }

#endif

}  // namespace halyx::internal
