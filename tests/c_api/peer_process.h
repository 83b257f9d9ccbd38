// Starts the pseudo-terminal device peer (tests/support/device_peer_main.cpp)
// as a child process and talks to it over pipes. Needs no private header,
// so tests that link only the shared library can use it.
//
//     PeerProcess peer;                       // waits for its "PTY" line
//     halyx_Connect(&handle, peer.Port());
//     peer.Command("event 8 04");             // waits for "OK"
//     auto commands = peer.WaitForTransmissions(3, 1);   // type 3: Command
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace halyx::test {

struct PeerTransmission {
    int type = 0;
    std::vector<uint8_t> payload;
};

class PeerProcess {
public:
    static constexpr int kCommand = 3;  // transmission type of commands

    explicit PeerProcess(std::chrono::milliseconds startTimeout = std::chrono::seconds(10)) {
        ::signal(SIGPIPE, SIG_IGN);  // a dead peer must fail a test, not end it
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char* argv[] = {const_cast<char*>(HALYX_DEVICE_PEER_PATH), nullptr};
        const int rc = ::posix_spawn(&pid_, HALYX_DEVICE_PEER_PATH, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (rc != 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            throw std::runtime_error("cannot start the device peer");
        }
        input_ = toChild[1];
        ::fcntl(input_, F_SETFD, FD_CLOEXEC);
        ::fcntl(fromChild[0], F_SETFD, FD_CLOEXEC);
        reader_ = std::thread([this, fd = fromChild[0]] { ReadLoop(fd); });

        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, startTimeout, [&] { return !port_.empty() || ended_; }) || port_.empty()) {
            lock.unlock();
            Stop();
            throw std::runtime_error("the device peer announced no terminal");
        }
    }

    ~PeerProcess() { Stop(); }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Terminal path to open as the serial port.
    const char* Port() const { return port_.c_str(); }

    // Sends one input line and waits for its answer; true for "OK". Lines
    // are answered in order; call from one thread at a time.
    bool Command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        const std::size_t expected = answers_.size() + 1;
        lock.unlock();
        const std::string text = line + "\n";
        if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        lock.lock();
        cv_.wait_for(lock, timeout, [&] { return answers_.size() >= expected || ended_; });
        return answers_.size() >= expected && answers_[expected - 1] == "OK";
    }

    // Waits until `count` transmissions of `type` have arrived since the
    // last Clear() and returns all of that type received so far.
    std::vector<PeerTransmission> WaitForTransmissions(std::size_t count, int type = kCommand,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return CountOf(type) >= count || ended_; });
        std::vector<PeerTransmission> out;
        for (const PeerTransmission& t : received_) {
            if (t.type == type) out.push_back(t);
        }
        return out;
    }

    // Transmissions of `type` that arrive within `quiet` (for checking that
    // nothing was sent).
    std::vector<PeerTransmission> Settle(int type = kCommand,
                                         std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
        std::this_thread::sleep_for(quiet);
        return WaitForTransmissions(0, type, std::chrono::milliseconds(0));
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

    // Ends the peer (closing its input) and reaps it.
    void Stop() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            // The peer ends on end of input; a stuck one is killed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }

private:
    std::size_t CountOf(int type) const {
        std::size_t n = 0;
        for (const PeerTransmission& t : received_) n += t.type == type ? 1 : 0;
        return n;
    }

    static std::vector<uint8_t> FromHex(const std::string& hex) {
        std::vector<uint8_t> out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    void HandleLine(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (line.rfind("PTY ", 0) == 0) {
            port_ = line.substr(4);
        } else if (line.rfind("RX ", 0) == 0) {
            const std::size_t space = line.find(' ', 3);
            PeerTransmission t;
            t.type = std::stoi(line.substr(3, space - 3));
            if (space != std::string::npos) t.payload = FromHex(line.substr(space + 1));
            received_.push_back(std::move(t));
        } else {
            answers_.push_back(line);
        }
        cv_.notify_all();
    }

    void ReadLoop(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t newline;
            while ((newline = pending.find('\n')) != std::string::npos) {
                HandleLine(pending.substr(0, newline));
                pending.erase(0, newline + 1);
            }
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string port_;
    std::vector<std::string> answers_;
    std::vector<PeerTransmission> received_;
    bool ended_ = false;
};

}  // namespace halyx::test
