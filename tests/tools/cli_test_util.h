// Helpers for the tests of the `halyx` tool and the demo program: a running
// halyx-sim whose log lines are collected, and a way to run a program and
// capture its exit status and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace halyx::test {

using namespace std::chrono_literals;

// halyx-sim --log with extra arguments; killed on destruction.
class LoggedSim {
public:
    explicit LoggedSim(std::vector<std::string> args = {}) {
        ::signal(SIGPIPE, SIG_IGN);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> all = {HALYX_SIM_PATH, "--log"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        int rc = ::posix_spawn(&pid_, HALYX_SIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start halyx-sim");
        }
        reader_ = std::thread([this, fd = out[0]] { ReadLoop(fd); });
        std::string first;
        if (!WaitForLine("PORT ", 10s, &first)) throw std::runtime_error("halyx-sim announced no port");
        port_ = first.substr(first.find("PORT ") + 5);
    }

    ~LoggedSim() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (reader_.joinable()) reader_.join();
    }

    LoggedSim(const LoggedSim&) = delete;
    LoggedSim& operator=(const LoggedSim&) = delete;

    const std::string& Port() const { return port_; }

    bool WaitForLine(const std::string& part, std::chrono::milliseconds timeout, std::string* line = nullptr) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return Find(part, line) || ended_; });
        return Find(part, line);
    }

    std::string AllLines() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    bool Find(const std::string& part, std::string* line) const {
        for (const auto& l : lines_) {
            if (l.find(part) != std::string::npos) {
                if (line) *line = l;
                return true;
            }
        }
        return false;
    }

    void ReadLoop(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            std::lock_guard lock(mutex_);
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    std::string port_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::thread reader_;
};

struct RunResult {
    int status = -1;  // exit status; -1 when killed or timed out
    std::string out;
    std::string err;
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs `program` with `args`, output captured through temporary files; the
// child is killed after `timeout` (a hang guard only).
inline RunResult Run(const std::string& program, std::vector<std::string> args,
                     std::chrono::milliseconds timeout = 30s) {
    char out_name[] = "/tmp/halyx-cli-out-XXXXXX";
    char err_name[] = "/tmp/halyx-cli-err-XXXXXX";
    int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp");
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    RunResult result;
    if (rc == 0) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    result.out = ReadWhole(out_name);
    result.err = ReadWhole(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

}  // namespace halyx::test
