// The status page: GET /status answers the status document as JSON. Bound
// to 127.0.0.1 only: the counters and device names are not for the network.
//
// Thread contract: Start and Stop from the controlling thread; the
// document function runs on the server's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace halyx::bridge {

class StatusServer {
public:
    static constexpr const char* kAddress = "127.0.0.1";

    explicit StatusServer(std::function<nlohmann::json()> document);
    ~StatusServer();

    // Binds `port` (0: any free port); false with `error` when it cannot.
    bool Start(uint16_t port, std::string& error);
    uint16_t Port() const { return port_; }
    void Stop();

private:
    std::function<nlohmann::json()> document_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    uint16_t port_ = 0;
};

}  // namespace halyx::bridge
