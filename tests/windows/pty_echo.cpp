// Echo peer for the Windows serial tests run under Wine: opens a
// pseudo-terminal in raw mode, prints "PORT <slave path>" on the first line
// of standard output, then sends back every byte it receives until it is
// terminated. The Wine test script maps a COM port onto the slave path.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const char* slavePath = ptsname(master);
    if (slavePath == nullptr) {
        std::perror("ptsname");
        return 1;
    }
    // Holding the slave open keeps the master readable (no hang-up) while
    // the program under test closes and reopens the port between tests.
    const int slave = open(slavePath, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        std::perror("open slave");
        return 1;
    }
    termios raw{};
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    std::printf("PORT %s\n", slavePath);
    std::fflush(stdout);

    unsigned char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) {
            std::perror("poll");
            return 1;
        }
        if (ready <= 0 || (p.revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            continue;
        }
        ssize_t sent = 0;
        while (sent < got) {
            const ssize_t n = write(master, buffer + sent, static_cast<size_t>(got - sent));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                std::perror("write");
                return 1;
            }
            sent += n;
        }
    }
}
