#pragma once
// The station's end of a loopback TCP connection, found among this process's
// own descriptors, so a test reads the options a listener set on a socket it
// accepted without reaching into the listener.
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace kds::test {

namespace detail {
inline std::optional<std::uint16_t> portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return std::nullopt;
}
} // namespace detail

// TCP_NODELAY of the TCP socket in this process whose own port is `localPort`
// and whose peer's port is `peerPort`; none while there is no such socket.
inline std::optional<bool> noDelayOfAccepted(std::uint16_t localPort, std::uint16_t peerPort) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    std::optional<bool> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(dir)) continue;
        sockaddr_storage own{}, peer{};
        socklen_t ownLength = sizeof own, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
        if (detail::portOf(own) != localPort || detail::portOf(peer) != peerPort) continue;
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) continue;
        found = value != 0;
        break;
    }
    ::closedir(dir);
    return found;
}

} // namespace kds::test
