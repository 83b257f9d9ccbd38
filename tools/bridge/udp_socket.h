// A UDP socket (IPv4): bound to an address and port, optionally a member of
// a multicast group, read without blocking.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halyx::bridge {

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds `address` ("a.b.c.d") and `port` (0: any free port). `shared`
    // lets other sockets bind the same port (multicast groups).
    static std::optional<UdpSocket> Bind(const std::string& address, uint16_t port, bool shared, std::string& error);

    // Joins `group` on the interface that has `interfaceAddress` (0.0.0.0:
    // the one the routing table picks).
    bool Join(const std::array<uint8_t, 4>& group, const std::string& interfaceAddress, std::string& error);

    int Fd() const { return fd_; }
    uint16_t LocalPort() const;

    // One datagram into `buffer`: its length, or nothing when none waits.
    // A datagram longer than the buffer is cut (`truncated` set).
    std::optional<std::size_t> Receive(std::span<uint8_t> buffer, sockaddr_in& from, bool& truncated);
    bool SendTo(std::span<const uint8_t> data, const sockaddr_in& to);

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace halyx::bridge
