// Port changes on Linux: libudev's monitor for tty devices where a udev
// daemon runs, and inotify on the device directories for what udev does not
// announce: pseudo-terminals always (/dev/pts), and every node where no
// daemon runs (containers: /dev and /dev/serial/by-id). One wait covers all
// of them and a descriptor that Interrupt makes readable.
#include "serial/port_monitor.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "serial/port_list_guard.h"

namespace halyx::internal {

#ifdef __linux__
namespace {

constexpr const char* kUdevControl = "/run/udev/control";
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;

class LinuxPortMonitor final : public IPortMonitor {
public:
    ~LinuxPortMonitor() override {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (udev_ != nullptr) udev_unref(udev_);
        if (inotify_ >= 0) ::close(inotify_);
        if (interrupt_ >= 0) ::close(interrupt_);
    }

    bool Open(const LinuxMonitorSources& sources, std::string& error) {
        interrupt_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (interrupt_ < 0) return Fail("eventfd", error);
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0) return Fail("inotify_init1", error);
        for (const std::string& directory : sources.directories) watches_.push_back(Watch{directory, -1});
        AddMissingWatches();
        if (sources.udev) {
            udev_ = udev_new();
            if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (monitor_ == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
                udev_monitor_enable_receiving(monitor_) < 0) {
                error = "cannot listen to udev's device announcements";
                return false;
            }
        }
        return true;
    }

    bool List(std::vector<PortRecord>& out) override { return ListSerialPortsInTurn(out); }

    bool Ready(const PortRecord& port) override {
        struct stat info {};
        return ::stat(port.name.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
               ::access(port.name.c_str(), R_OK | W_OK) == 0;
    }

    MonitorWake Wait(int timeoutMs, NodeChanges& changes) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            // A directory that did not exist (or went away) may be there now.
            AddMissingWatches();
            pollfd fds[3] = {{interrupt_, POLLIN, 0}, {inotify_, POLLIN, 0}, {-1, POLLIN, 0}};
            if (monitor_ != nullptr) fds[2].fd = udev_monitor_get_fd(monitor_);
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            const int ready = ::poll(fds, 3, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return MonitorWake::Failed;
            }
            if (fds[0].revents != 0) return MonitorWake::Interrupted;
            if (ready == 0) return MonitorWake::TimedOut;
            if ((fds[1].revents & POLLNVAL) != 0 || (fds[2].revents & POLLNVAL) != 0) return MonitorWake::Failed;
            bool changed = false;
            if (fds[1].revents != 0) changed |= ReadInotify(changes);
            // An error on udev's socket is an overflow: announcements were
            // lost, so the listing has to be read again anyway.
            if (fds[2].revents != 0) changed |= ReadUdev(changes) || (fds[2].revents & POLLERR) != 0;
            if (changed) return MonitorWake::Changed;
        }
    }

    void Interrupt() override {
        const uint64_t one = 1;
        // Only fails when the counter is full, which leaves it readable.
        [[maybe_unused]] const ssize_t written = ::write(interrupt_, &one, sizeof one);
    }

private:
    struct Watch {
        std::string directory;
        int descriptor = -1;
    };

    static bool Fail(const char* what, std::string& error) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    void AddMissingWatches() {
        for (Watch& watch : watches_) {
            if (watch.descriptor < 0) {
                watch.descriptor = ::inotify_add_watch(inotify_, watch.directory.c_str(), kDirectoryEvents);
            }
        }
    }

    // Reads every queued inotify event; true when one may change the listing.
    bool ReadInotify(NodeChanges& changes) {
        alignas(inotify_event) char buffer[4096];
        bool changed = false;
        for (;;) {
            const ssize_t count = ::read(inotify_, buffer, sizeof buffer);
            if (count <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= count;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const ssize_t size = static_cast<ssize_t>(sizeof event + event.len);
                if (at + size > count) break;
                const char* name = buffer + at + sizeof event;
                at += size;
                changed = true;  // also a queue overflow: the listing sorts it out
                if ((event.mask & IN_IGNORED) != 0) {
                    for (Watch& watch : watches_) {
                        if (watch.descriptor == event.wd) watch.descriptor = -1;
                    }
                    continue;
                }
                if ((event.mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB)) != 0) changes.appeared = true;
                if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) == 0 || event.len == 0) continue;
                for (const Watch& watch : watches_) {
                    if (watch.descriptor != event.wd) continue;
                    // The name is padded with zeros to its length.
                    changes.removed.push_back(watch.directory + "/" + std::string(name, strnlen(name, event.len)));
                }
            }
        }
        return changed;
    }

    bool ReadUdev(NodeChanges& changes) {
        bool changed = false;
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            changed = true;
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            if (action != nullptr && std::strcmp(action, "remove") == 0) {
                if (node != nullptr) changes.removed.emplace_back(node);
            } else {
                changes.appeared = true;
            }
            udev_device_unref(device);
        }
        return changed;
    }

    int interrupt_ = -1;
    int inotify_ = -1;
    std::vector<Watch> watches_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

}  // namespace

LinuxMonitorSources SystemMonitorSources() {
    LinuxMonitorSources sources;
    sources.directories.push_back("/dev/pts");
    if (::access(kUdevControl, F_OK) == 0) {
        sources.udev = true;
    } else {
        sources.directories.push_back("/dev");
        sources.directories.push_back("/dev/serial/by-id");
    }
    return sources;
}

std::unique_ptr<IPortMonitor> MakeLinuxPortMonitor(const LinuxMonitorSources& sources, std::string& error) {
    auto monitor = std::make_unique<LinuxPortMonitor>();
    if (!monitor->Open(sources, error)) return nullptr;
    return monitor;
}

std::unique_ptr<IPortMonitor> MakeSystemPortMonitor(std::string& error) {
    return MakeLinuxPortMonitor(SystemMonitorSources(), error);
}

#else

std::unique_ptr<IPortMonitor> MakeSystemPortMonitor(std::string& error) {
    error = "watching ports is not supported on this system";
    return nullptr;
}

#endif  // __linux__

}  // namespace halyx::internal
