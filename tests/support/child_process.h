// Programs run as child processes by the tests: one whose standard output is
// read line by line while it runs (ChildProcess), and one run to completion
// with both output streams captured (RunProgram).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace halyx::test {

// The argument vector posix_spawn takes: the program, then its arguments,
// then a null pointer.
class SpawnArgs {
public:
    SpawnArgs(const std::string& program, std::vector<std::string> args) : strings_(std::move(args)) {
        strings_.insert(strings_.begin(), program);
        for (std::string& text : strings_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    char* const* Pointers() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Waits up to `timeout` for the child `pid` to end: its exit code (-1 when
// a signal ended it), or nothing while it is still running.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// `program` started with `args`, its standard output collected line by line
// on a thread of its own. Killed on destruction if still running.
class ChildProcess {
public:
    ChildProcess(const std::string& program, std::vector<std::string> args) {
        ::signal(SIGPIPE, SIG_IGN);
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        SpawnArgs argv(program, std::move(args));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.Pointers(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + program);
        }
        reader_ = std::thread([this, fd = out[0]] { ReadLoop(fd); });
    }

    ~ChildProcess() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits for a line containing `part` among all lines so far; false when
    // none came within `timeout` or the output ended without one.
    bool WaitForLine(const std::string& part, std::chrono::milliseconds timeout, std::string* line = nullptr) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return Find(part, line) || ended_; });
        return Find(part, line);
    }

    std::size_t CountLines(const std::string& part) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }

    // Everything printed so far, each line ended by a newline.
    std::string Output() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

    // Waits for the process to end: its exit code, or -1 when it was killed
    // by a signal or is still running after `timeout`. Once it has ended,
    // Output() holds all it printed.
    int Wait(std::chrono::milliseconds timeout) {
        if (!exited_) {
            const std::optional<int> code = WaitForExit(pid_, timeout);
            if (!code) return -1;
            exited_ = true;
            exit_code_ = *code;
        }
        if (reader_.joinable()) reader_.join();
        return exit_code_;
    }

    // Asks the process to end (SIGTERM) and waits for it as Wait() does.
    int Terminate(std::chrono::milliseconds timeout) {
        if (!exited_) ::kill(pid_, SIGTERM);
        return Wait(timeout);
    }

private:
    bool Find(const std::string& part, std::string* line) const {
        for (const std::string& l : lines_) {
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
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                lines_.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);  // a last line without its newline
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_code_ = -1;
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

// Runs `program` with `args` to its end, output captured through temporary
// files; the child is killed after `timeout` (a hang guard only).
inline RunResult RunProgram(const std::string& program, std::vector<std::string> args,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    char out_name[] = "/tmp/halyx-test-out-XXXXXX";
    char err_name[] = "/tmp/halyx-test-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp");
    SpawnArgs argv(program, std::move(args));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.Pointers(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fd);
    ::close(err_fd);
    RunResult result;
    if (rc == 0) {
        if (const std::optional<int> code = WaitForExit(pid, timeout)) {
            result.status = *code;
        } else {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    result.out = ReadWhole(out_name);
    result.err = ReadWhole(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

}  // namespace halyx::test
