// halyx-bridge: every connected LED controller becomes a network LED node
// (DDP, E1.31/sACN, Art-Net). See README.md.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "bridge.h"
#include "command_line.h"
#include "status_table.h"

namespace {

using namespace halyx::bridge;

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine command = ParseCommandLine(argc, argv);
    switch (command.mode) {
        case CommandLine::Mode::kExit: return command.exitCode;
        case CommandLine::Mode::kPrintExample: std::fputs(ConfigExample().data(), stdout); return kExitOk;
        case CommandLine::Mode::kStatus: return PrintStatus(command.config.ports.status);
        case CommandLine::Mode::kRun: break;
    }

    // Signals are taken by one thread; every thread started from here on
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Log log(stderr, command.verbose);
    log.TakeLibraryLog();
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<int> caught{0};
    std::thread waiter([&] {
        const timespec step{0, 100 * 1000 * 1000};
        while (!done) {
            const int s = ::sigtimedwait(&signals, nullptr, &step);
            if (s > 0) {
                caught = s;
                stop = true;
                stop.notify_all();
                return;
            }
        }
    });

    int status = kExitOk;
    {
        Bridge bridge(command.config, log);
        if (bridge.Start(stop)) {
            stop.wait(false);
        } else if (!stop) {
            status = kExitFailure;
        }
        bridge.Stop();
    }
    done = true;
    waiter.join();
    log.Line(std::string("EXIT reason=") + (caught != 0 ? SignalName(caught) : "error"));
    halyx_SetLogHandler(nullptr, nullptr);
    return status;
}
