// halyx-sim: a virtual LED controller on a pseudo-terminal. See README.md.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "event_log.h"
#include "script_runner.h"
#include "sim_device.h"
#include "web_view.h"

namespace {

using namespace halyx::sim;

constexpr const char* kProgram = "halyx-sim";

// The whole file; false with the system's reason in `error` (a directory
// too, which a stream would read as empty).
bool ReadFile(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int code = fd < 0 ? errno : 0;
    std::string text;
    char buffer[4096];
    while (code == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            code = errno;
        }
    }
    if (fd >= 0) ::close(fd);
    if (code != 0) {
        error = "cannot read " + path + ": " + std::strerror(code);
        return false;
    }
    out = std::move(text);
    return true;
}

bool ParseVersion(const std::string& text, SimOptions& options) {
    unsigned major = 0, minor = 0, patch = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3 || major > 255 || minor > 255 ||
        patch > 255) {
        return false;
    }
    options.versionMajor = static_cast<uint8_t>(major);
    options.versionMinor = static_cast<uint8_t>(minor);
    options.versionPatch = static_cast<uint8_t>(patch);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"halyx-sim: a virtual LED controller on a pseudo-terminal"};
    app.set_version_flag("--version", std::string(kProgram) + " " + HALYX_VERSION_STRING);
    // Option errors are one line that names the program, as every other.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kProgram) + ": " + e.what() + " (see " + kProgram + " --help)\n";
    });
    SimOptions options;
    std::string configPath, linkPath, scriptPath, firmware = HALYX_VERSION_STRING, status = "Active", connection = "USB";
    bool logMode = false;
    bool noModules = false;
    uint32_t heartbeatMs = 1000;
    app.add_option("--config", configPath, "Configuration JSON file (default: the built-in sample)");
    app.add_option("--link", linkPath, "Also make a symbolic link to the terminal at this path");
    app.add_option("--id", options.deviceId, "Device identifier reported in the handshake (at most 23 bytes)")
        ->capture_default_str();
    app.add_option("--firmware", firmware, "Firmware version MAJOR.MINOR.PATCH")->capture_default_str();
    app.add_option("--status", status, "Device status: Booting, Active, Error, Fatal")->capture_default_str();
    app.add_option("--connection", connection, "Connection type in events: USB, WebUSB, I2C, CAN, UART")
        ->capture_default_str();
    app.add_option("--heartbeat-ms", heartbeatMs, "Heartbeat period in ms, 0 for none")->capture_default_str();
    app.add_flag("--no-module-data", noModules, "Send no sensor data");
    app.add_option("--script", scriptPath, "File of timed actions to run");
    app.add_option("--state-dump", options.stateDumpPath,
                   "Write the zone state as JSON to this file after each change, on SIGUSR1 and at exit");
    app.add_flag("--log", logMode, "Write one line per command and event even on a terminal");
    app.add_option("--unplug-ms", options.unplugMs, "Time unplugged for SIGUSR2 and --replug-every")
        ->capture_default_str();
    app.add_option("--replug-every", options.replugEveryMs,
                   "Unplug every MS milliseconds (for --unplug-ms), then come back on the same --link path");
    app.add_flag("--reenumerate", options.reenumerate,
                 "Restart also unplugs for its delay, as a USB device drops off the bus");
    std::string http;
    bool httpAllowRemote = false;
    app.add_option("--http", http, "Serve a live web page at [HOST:]PORT (HOST 127.0.0.1 unless given; PORT 0: any)");
    app.add_flag("--http-allow-remote", httpAllowRemote, "Let --http listen on an address other than loopback");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; every parse error is a
        // usage error (2).
        return app.exit(e) == 0 ? 0 : 2;
    }

    HttpAddress httpAddress;
    if (!http.empty() && !ParseHttpAddress(http, httpAddress)) {
        std::cerr << "halyx-sim: bad --http '" << http << "' (expected [HOST:]PORT)\n";
        return 2;
    }
    if (!http.empty() && !httpAllowRemote && !IsLoopbackHost(httpAddress.host)) {
        std::cerr << "halyx-sim: --http " << httpAddress.host
                  << " is not a loopback address; add --http-allow-remote\n";
        return 2;
    }

    if (!ParseVersion(firmware, options)) {
        std::cerr << "halyx-sim: bad --firmware '" << firmware << "'\n";
        return 2;
    }
    if (!ParseStatus(status, options.status)) {
        std::cerr << "halyx-sim: bad --status '" << status << "'\n";
        return 2;
    }
    if (!ParseConnectionType(connection, options.connectionType)) {
        std::cerr << "halyx-sim: bad --connection '" << connection << "'\n";
        return 2;
    }
    options.heartbeatMs = heartbeatMs;
    options.linkPath = linkPath;
    options.moduleData = !noModules;

    if (configPath.empty()) {
        options.configText = std::string(DefaultConfigText());
    } else {
        if (std::string error; !ReadFile(configPath, options.configText, error)) {
            std::cerr << kProgram << ": " << error << "\n";
            return 2;
        }
        options.configSource = "file";
    }
    std::optional<halyx::config::HalyxConfiguration> configuration;
    const std::string problem = CheckConfig(options.configText, configuration);
    if (!problem.empty()) {
        std::cerr << "halyx-sim: invalid configuration: " << problem << "\n";
        return 2;
    }

    std::vector<ScriptStep> steps;
    if (!scriptPath.empty()) {
        std::string text, error;
        if (!ReadFile(scriptPath, text, error)) {
            std::cerr << kProgram << ": " << error << "\n";
            return 2;
        }
        std::istringstream in(text);
        if (!ParseScript(in, steps, error)) {
            std::cerr << "halyx-sim: " << scriptPath << ": " << error << "\n";
            return 2;
        }
    }

    options.view = !logMode && ::isatty(STDOUT_FILENO) == 1;

    // Signals are taken synchronously by the main thread; every thread
    // started from here on inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGWINCH}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    EventLog log(options.view ? nullptr : stdout);
    SimDevice device(options, *configuration, log);
    std::string error;
    if (!device.Open(error)) {
        std::cerr << "halyx-sim: " << error << "\n";
        return 1;
    }
    // The link exists before the port is announced, so a reader of the
    // first line can use either name at once.
    if (const SimDevice::LinkOutcome linked = device.Link(error); linked != SimDevice::LinkOutcome::Made) {
        std::cerr << "halyx-sim: " << error << "\n";
        return linked == SimDevice::LinkOutcome::Refused ? 2 : 1;
    }
    // Always the first line, in both modes.
    std::printf("PORT %s\n", device.Port().c_str());
    std::fflush(stdout);
    if (!linkPath.empty()) log.Line("LINK " + linkPath);
    WebView web(device, log);
    if (!http.empty()) {
        if (!web.Start(httpAddress, error)) {
            std::cerr << "halyx-sim: " << error << "\n";
            return 1;
        }
        log.Line("HTTP " + web.Url());
    }

    device.Start();
    ScriptRunner script(std::move(steps), device);
    script.Start();

    std::string reason = "quit";
    while (!device.QuitRequested()) {
        timespec wait{0, 100 * 1000 * 1000};
        const int s = ::sigtimedwait(&signals, nullptr, &wait);
        if (s == SIGUSR1) {
            if (device.DumpState(stderr)) log.Line("STATE written");
        } else if (s == SIGUSR2) {
            device.RequestUnplug(std::chrono::milliseconds(0), options.unplugMs);
        } else if (s == SIGWINCH) {
            device.RedrawView();
        } else if (s == SIGINT || s == SIGTERM || s == SIGHUP) {
            reason = s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP";
            break;
        }
    }
    script.Stop();
    web.Stop();
    device.Shutdown();
    log.Line("EXIT reason=" + reason);
    return 0;
}
