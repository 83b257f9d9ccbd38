// Port listing of pseudo-terminals on a real system: the ones that serve as
// serial links are listed, the ones a session runs on are not (a probe would
// write into someone's terminal).
#include "serial/port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/pty.h"

namespace halyx::internal {
namespace {

const PortRecord* Find(const std::vector<PortRecord>& ports, const std::string& name) {
    const auto it = std::find_if(ports.begin(), ports.end(), [&](const PortRecord& p) { return p.name == name; });
    return it != ports.end() ? &*it : nullptr;
}

TEST(PortListPty, FreePseudoTerminalIsListedWithoutUsbIdentity) {
    test::PtyPair pty;
    std::vector<PortRecord> ports;
    ASSERT_TRUE(ListSerialPorts(ports));
    const PortRecord* port = Find(ports, pty.slavePath());
    ASSERT_NE(port, nullptr) << pty.slavePath() << " not listed";
    EXPECT_EQ(port->kind, PortKind::PseudoTerminal);
    EXPECT_EQ(port->alias, "");
    EXPECT_EQ(port->vendorId, 0);
    EXPECT_EQ(port->productId, 0);
    EXPECT_EQ(port->interfaceNumber, -1);
    EXPECT_EQ(port->serialNumber, "");
    EXPECT_EQ(port->product, "");
}

TEST(PortListPty, SessionTerminalIsLeftOut) {
    test::PtyPair free;
    test::PtyPair session;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session whose first terminal opened becomes its controlling
        // terminal, as a shell's does. Only async-signal-safe calls here.
        ::close(ready[0]);
        ::close(release[1]);
        if (::setsid() < 0 || ::open(session.slavePath().c_str(), O_RDWR) < 0) ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        char wait;
        (void)::read(release[0], &wait, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;

    std::vector<PortRecord> ports;
    const bool listed = ListSerialPorts(ports);
    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(started) << "child could not take the terminal";
    ASSERT_TRUE(listed);
    EXPECT_EQ(Find(ports, session.slavePath()), nullptr) << "a session's terminal was listed";
    EXPECT_NE(Find(ports, free.slavePath()), nullptr);
}

// A made-up /sys/class/tty naming two pseudo-terminals as consoles: one
// directly, one as the virtual terminal in front of tty0.
TEST(PortListConsoles, ConsolesAreFoundByDeviceNumberThroughLinks) {
    test::PtyPair serialConsole, inFront, other;
    namespace fs = std::filesystem;
    const fs::path sys = fs::temp_directory_path() / ("halyx-sysfs-" + std::to_string(::getpid()));
    auto write = [&](const std::string& file, const std::string& text) {
        fs::create_directories((sys / file).parent_path());
        std::ofstream(sys / file) << text;
    };
    auto numbers = [](const test::PtyPair& pty) {
        struct stat info {};
        EXPECT_EQ(::stat(pty.slavePath().c_str(), &info), 0);
        return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)) + "\n";
    };
    write("console/active", "tty0 ttyFAKE\n");
    write("tty0/active", "ttyVT\n");
    write("tty0/dev", "4:0\n");
    write("ttyFAKE/dev", numbers(serialConsole));
    write("ttyVT/dev", numbers(inFront));
    const fs::path link = sys / "by-id-link";
    fs::create_symlink(serialConsole.slavePath(), link);

    const std::vector<DeviceNumber> consoles = KernelConsoles(sys.string());
    EXPECT_TRUE(IsKernelConsole(serialConsole.slavePath(), consoles));
    EXPECT_TRUE(IsKernelConsole(inFront.slavePath(), consoles));
    EXPECT_TRUE(IsKernelConsole(link.string(), consoles));
    EXPECT_FALSE(IsKernelConsole(other.slavePath(), consoles));
    EXPECT_FALSE(IsKernelConsole("/dev/null", consoles));
    EXPECT_FALSE(IsKernelConsole("/nonexistent/tty", consoles));
    // /dev/console itself, whatever the list says.
    EXPECT_NE(std::find(consoles.begin(), consoles.end(), DeviceNumber{5, 1}), consoles.end());
    fs::remove_all(sys);

    // The listing marks the consoles of the running system and nothing else.
    std::vector<PortRecord> ports;
    ASSERT_TRUE(ListSerialPorts(ports));
    const std::vector<DeviceNumber> system = KernelConsoles();
    for (const PortRecord& port : ports) EXPECT_EQ(port.console, IsKernelConsole(port.name, system)) << port.name;
    const PortRecord* free = Find(ports, other.slavePath());
    ASSERT_NE(free, nullptr);
    EXPECT_FALSE(free->console);
}

}  // namespace
}  // namespace halyx::internal
