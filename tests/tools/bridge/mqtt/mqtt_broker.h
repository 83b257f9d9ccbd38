// A real MQTT broker (Debian's mosquitto) for the tests, on a free loopback
// port with a configuration of the test's own, and mosquitto_sub and
// mosquitto_pub as the independent client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace halyx::test {

inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
inline constexpr const char* kMosquittoSub = "/usr/bin/mosquitto_sub";
inline constexpr const char* kMosquittoPub = "/usr/bin/mosquitto_pub";
inline constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
inline constexpr const char* kOpenssl = "/usr/bin/openssl";

// A loopback TCP port nobody listens on now (the kernel's choice).
inline std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

inline bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A folder removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/halyx-mqtt-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file) << text;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

class Broker {
public:
    struct Account {
        std::string user;
        std::string password;
    };

    // Anonymous clients allowed unless an account is given; with `tls` the
    // listener speaks TLS only, with a certificate for 127.0.0.1 from a
    // certificate authority of the broker's own (CaFile()).
    explicit Broker(std::optional<Account> account = std::nullopt, bool tls = false) : port_(FreeLoopbackPort()) {
        // No Nagle delay on the broker's side either: latency figures are
        // the bridge's, not the broker's.
        std::string conf = "listener " + std::to_string(port_) +
                           " 127.0.0.1\npersistence false\nlog_dest none\nset_tcp_nodelay true\n";
        // Started as root, mosquitto would become user "mosquitto", who
        // cannot read the test's private folder.
        if (const passwd* me = ::getpwuid(::getuid())) conf += std::string("user ") + me->pw_name + "\n";
        if (account) {
            const std::string passwords = dir_.Write("passwords", "");
            const RunResult made = RunProgram(kMosquittoPasswd, {"-b", passwords, account->user, account->password});
            if (made.status != 0) throw std::runtime_error("mosquitto_passwd: " + made.err);
            conf += "allow_anonymous false\npassword_file " + passwords + "\n";
        } else {
            conf += "allow_anonymous true\n";
        }
        if (tls) {
            MakeCertificates();
            const std::string d = dir_.Path().string();
            conf += "cafile " + d + "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d + "/server.key\n";
        }
        conf_ = dir_.Write("mosquitto.conf", conf);
        Start();
    }

    std::string CaFile() const { return (dir_.Path() / "ca.crt").string(); }

    std::uint16_t Port() const { return port_; }

    // Stops the broker (what it held is lost: no persistence).
    void Kill() {
        if (process_) process_->Terminate(std::chrono::seconds(5));
        process_.reset();
    }
    // Starts it again on the same port.
    void Start() {
        process_ = std::make_unique<ChildProcess>(kMosquitto, std::vector<std::string>{"-c", conf_});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port_)) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("mosquitto did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Retained messages under `filter` as topic -> payload: what a client
    // that subscribes now is told. Waits `settle` for them to arrive.
    std::map<std::string, std::string> Retained(const std::string& filter,
                                                std::chrono::milliseconds settle = std::chrono::milliseconds(500)) const {
        const RunResult r = RunProgram(kMosquittoSub, SubArgs(filter, {"--retained-only", "-W", Seconds(settle)}),
                                       settle + std::chrono::seconds(5));
        std::map<std::string, std::string> out;
        std::size_t start = 0;
        while (start < r.out.size()) {
            std::size_t end = r.out.find('\n', start);
            if (end == std::string::npos) end = r.out.size();
            const std::string line = r.out.substr(start, end - start);
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
            start = end + 1;
        }
        return out;
    }

    // A subscriber running while the test goes on; its lines are
    // "TOPIC<tab>PAYLOAD".
    std::unique_ptr<ChildProcess> Subscribe(const std::string& filter) const {
        auto sub = std::make_unique<ChildProcess>(kMosquittoSub, SubArgs(filter, {}));
        return sub;
    }

    // Publishes one message (QoS 1); true when mosquitto_pub succeeded.
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false) const {
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port_), "-q", "1", "-t", topic, "-m", payload};
        if (retain) args.push_back("-r");
        if (tlsClient_) args.insert(args.end(), {"--cafile", CaFile()});
        if (account_) {
            args.insert(args.end(), {"-u", account_->user, "-P", account_->password});
        }
        return RunProgram(kMosquittoPub, args, std::chrono::seconds(10)).status == 0;
    }

    void UseAccount(Account account) { account_ = std::move(account); }
    // mosquitto_sub and mosquitto_pub speak TLS, trusting CaFile().
    void UseTls() { tlsClient_ = true; }

private:
    // An EC certificate authority and a server certificate it signed, valid
    // for the address 127.0.0.1, made with the openssl program.
    void MakeCertificates() const {
        const std::string d = dir_.Path().string() + "/";
        const std::string ext = dir_.Write("server.ext", "subjectAltName=IP:127.0.0.1\n");
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "ca.key", "-out", d + "ca.crt", "-days", "2", "-subj", "/CN=halyx test CA"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
            {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key", "-CAcreateserial",
             "-out", d + "server.crt", "-days", "2", "-extfile", ext},
        };
        for (const auto& step : steps) {
            const RunResult r = RunProgram(kOpenssl, step);
            if (r.status != 0) throw std::runtime_error("openssl " + step[0] + ": " + r.err);
        }
    }

    static std::string Seconds(std::chrono::milliseconds ms) {
        return std::to_string(std::max<long long>(1, (ms.count() + 999) / 1000));
    }

    std::vector<std::string> SubArgs(const std::string& filter, std::vector<std::string> extra) const {
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port_), "-q", "1",
                                         "-t", filter,      "-F", "%t\t%p"};
        if (account_) args.insert(args.end(), {"-u", account_->user, "-P", account_->password});
        if (tlsClient_) args.insert(args.end(), {"--cafile", CaFile()});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    TempDir dir_;
    std::uint16_t port_;
    std::string conf_;
    std::optional<Account> account_;
    bool tlsClient_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace halyx::test
