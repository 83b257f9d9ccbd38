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

    const std::string& Port() const { return port_; }

private:
    static std::vector<std::string> WithLog(std::vector<std::string> args) {
        args.insert(args.begin(), "--log");
        return args;
    }

    std::string port_;
};

}  // namespace halyx::test
