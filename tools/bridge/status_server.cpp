#include "status_server.h"

#include <httplib.h>

namespace halyx::bridge {
namespace {

constexpr std::size_t kMaxRequestBytes = 4096;
constexpr time_t kSocketTimeoutSeconds = 2;

}  // namespace

StatusServer::StatusServer(std::function<nlohmann::json()> document)
    : document_(std::move(document)), server_(std::make_unique<httplib::Server>()) {}

StatusServer::~StatusServer() { Stop(); }

bool StatusServer::Start(uint16_t port, std::string& error) {
    server_->set_payload_max_length(kMaxRequestBytes);
    server_->set_read_timeout(kSocketTimeoutSeconds);
    server_->set_write_timeout(kSocketTimeoutSeconds);
    server_->Get("/status", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(document_().dump(2) + "\n", "application/json");
    });
    const int bound = port == 0 ? server_->bind_to_any_port(kAddress) : (server_->bind_to_port(kAddress, port) ? port : -1);
    if (bound < 0) {
        error = "status: cannot listen on " + std::string(kAddress) + ":" + std::to_string(port);
        return false;
    }
    port_ = static_cast<uint16_t>(bound);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void StatusServer::Stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

}  // namespace halyx::bridge
