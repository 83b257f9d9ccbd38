#pragma once

// What the port watcher needs from the operating system: the ports present
// now, whether a port's device node is ready to be opened, and a wait for
// the system to announce a change. The system backends
// (port_monitor_posix.cpp: libudev's monitor and inotify;
// port_monitor_win32.cpp: configuration manager notifications) implement it;
// tests drive the watcher with a monitor of their own.

#include <memory>
#include <string>
#include <vector>

#include "serial/port_list.h"

namespace halyx::internal {

// Why a wait ended.
enum class MonitorWake {
    Changed,      // the system announced a change: list again
    TimedOut,     // the time given to Wait passed
    Interrupted,  // Interrupt was called
    Failed,       // the monitor cannot watch any more
};

// What the system said about device nodes during a wait.
struct NodeChanges {
    // A node appeared or changed (it may be no port, or not ready yet).
    bool appeared = false;
    // The nodes that went away (a node may go and come back between two
    // listings); some may be missing: the listing stays the authority.
    std::vector<std::string> removed;
};

// Threads: List, Ready and Wait are called by one thread, the watcher's;
// Interrupt may be called from any thread at any time.
class IPortMonitor {
public:
    virtual ~IPortMonitor() = default;

    // The ports present now, as ListSerialPorts gives them; false when the
    // system's listing failed (`out` is then not to be trusted as complete).
    virtual bool List(std::vector<PortRecord>& out) = 0;

    // True when the port's device node exists and this process may open it:
    // a USB port is announced before its node has its final permissions.
    // Must not open the port (that would raise and drop the control lines
    // of a device that may be in use, or reset one that resets on them).
    virtual bool Ready(const PortRecord& port) = 0;

    // Blocks until the system announces a change, `timeoutMs` passes
    // (negative: no limit) or Interrupt is called. For Changed, `changes`
    // gets what the system said since the previous wait.
    virtual MonitorWake Wait(int timeoutMs, NodeChanges& changes) = 0;

    // Makes the wait in progress, and every later one, return Interrupted.
    virtual void Interrupt() = 0;
};

#ifdef __linux__
// What the Linux monitor listens to.
struct LinuxMonitorSources {
    bool udev = false;                     // udev's announcements of tty devices
    std::vector<std::string> directories;  // watched with inotify; may come and go
};

// The system monitor's sources: /dev/pts, and udev where its daemon runs,
// else /dev and /dev/serial/by-id.
LinuxMonitorSources SystemMonitorSources();

// A monitor of the given sources; null with `error` when one cannot be set up.
std::unique_ptr<IPortMonitor> MakeLinuxPortMonitor(const LinuxMonitorSources& sources, std::string& error);
#endif

// The system's monitor, or null with `error` saying why when the system
// offers none or it cannot be set up.
std::unique_ptr<IPortMonitor> MakeSystemPortMonitor(std::string& error);

}  // namespace halyx::internal
