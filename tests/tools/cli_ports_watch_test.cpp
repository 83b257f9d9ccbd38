// `halyx ports --watch` as a process: the ports present, then a line (or a
// JSON object) per change while a simulator comes and goes, until SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "tools/sim_process.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;

TEST(CliPortsWatch, PrintsOneLinePerChangeUntilStopped) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::optional<SimProcess> present(std::in_place, std::vector<std::string>{"--heartbeat-ms", "0"});
        std::vector<std::string> args{"ports", "--watch"};
        if (json) args.push_back("--json");
        ChildProcess cli(HALYX_CLI_PATH, args);
        const std::string port = present->Port();
        const std::string added =
            json ? "\"change\":\"added\",\"name\":\"" + port + "\"" : "added " + port + " kind=pty";
        const std::string removed =
            json ? "\"change\":\"removed\",\"name\":\"" + port + "\"" : "removed " + port + " kind=pty";
        ASSERT_TRUE(cli.WaitForLine(added, 10s)) << cli.Output();
        present.reset();
        ASSERT_TRUE(cli.WaitForLine(removed, 10s)) << cli.Output();
        EXPECT_EQ(cli.Terminate(5s), 0);
        if (json) {
            std::istringstream lines(cli.Output());
            for (std::string line; std::getline(lines, line);) {
                const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
                ASSERT_TRUE(record.is_object()) << line;
                EXPECT_TRUE(record["change"] == "added" || record["change"] == "removed") << line;
                EXPECT_TRUE(record.contains("kind") && record.contains("usb")) << line;
            }
        }
    }
}

TEST(CliPortsWatch, ProbeAndWatchDoNotGoTogether) {
    const RunResult r = RunProgram(HALYX_CLI_PATH, {"ports", "--watch", "--probe"});
    EXPECT_EQ(r.status, 2) << r.err;
}

}  // namespace
}  // namespace halyx::test
