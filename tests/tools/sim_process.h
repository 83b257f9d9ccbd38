// halyx-sim --log as a child process, with the port it announced.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace halyx::test {

class SimProcess : public ChildProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}) : ChildProcess(HALYX_SIM_PATH, WithLog(std::move(args))) {
        std::string first;
        if (!WaitForLine("PORT ", std::chrono::seconds(10), &first)) {
            throw std::runtime_error("halyx-sim announced no port");
        }
        port_ = first.substr(first.find("PORT ") + 5);
    }

    // Asked to quit rather than killed, so that it takes its --link away
    // before its terminal closes: a killed one leaves the link naming a
    // terminal that another test's simulator may get next, and a host
    // still following the link would then talk to that one.
    ~SimProcess() { Terminate(std::chrono::seconds(5)); }

    const std::string& Port() const { return port_; }

private:
    static std::vector<std::string> WithLog(std::vector<std::string> args) {
        args.insert(args.begin(), "--log");
        return args;
    }

    std::string port_;
};

}  // namespace halyx::test
