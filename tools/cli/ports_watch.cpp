// ports --watch: the ports present, then each change, until Ctrl-C.
#include <cstdio>

#include "command_support.h"
#include "event_format.h"
#include "halyx/discovery.hpp"
#include "port_format.h"

namespace halyx::cli {

int RunPortsWatch(bool json) {
    // Lines come from the watcher's thread only, one change at a time.
    halyx::PortWatcher watcher([json](halyx::PortChange change, const halyx::PortInfo& port) {
        const char* what = change == halyx::PortChange::Added ? "added" : "removed";
        std::string line;
        if (json) {
            nlohmann::ordered_json record{{"change", what}};
            record.update(PortObject(port));
            line = JsonLine(record);
        } else {
            line = std::string(what) + " " + PortText(port);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (watcher.Result() != HALYX_OK) return ReportError("watch ports", watcher.Result());
    RunFor(0, std::chrono::milliseconds(50), [] { return true; });
    watcher.Stop();
    return kExitOk;
}

}  // namespace halyx::cli
