#include "udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halyx::bridge {
namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<UdpSocket> UdpSocket::Bind(const std::string& address, uint16_t port, bool shared,
                                         std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "bad address " + address;
        return std::nullopt;
    }
    UdpSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.fd_ < 0) {
        error = Reason("socket");
        return std::nullopt;
    }
    const int on = 1;
    if (shared && ::setsockopt(socket.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        error = Reason("SO_REUSEADDR");
        return std::nullopt;
    }
    if (::bind(socket.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = Reason("bind " + address + ":" + std::to_string(port));
        return std::nullopt;
    }
    return socket;
}

bool UdpSocket::Join(const std::array<uint8_t, 4>& group, const std::string& interfaceAddress, std::string& error) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, group.data(), group.size());
    if (::inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface) != 1) {
        error = "bad address " + interfaceAddress;
        return false;
    }
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        error = Reason("join multicast group");
        return false;
    }
    return true;
}

uint16_t UdpSocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

std::optional<std::size_t> UdpSocket::Receive(std::span<uint8_t> buffer, sockaddr_in& from, bool& truncated) {
    for (;;) {
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        truncated = static_cast<std::size_t>(n) > buffer.size();
        return std::min(static_cast<std::size_t>(n), buffer.size());
    }
}

bool UdpSocket::SendTo(std::span<const uint8_t> data, const sockaddr_in& to) {
    return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(data.size());
}

}  // namespace halyx::bridge
