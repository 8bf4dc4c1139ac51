/*
 * Finds the local IPv4 address the system would use towards a peer, by connecting a UDP socket and
 * reading its own name back. Connecting a datagram socket sends nothing; it makes the system
 * choose a route and with it a source address. The Windows and POSIX versions run the same chain:
 * the first failing step stores its code, the later steps are skipped, and an opened socket is
 * still closed.
 */
#include "core/platform/socket_route.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>

namespace kds::platform {

std::optional<IPv4Bytes> parseNumericIPv4(const std::string& text) {
    in_addr address{};
    // c_str() is read only up to the first NUL, so text with more behind one would otherwise pass
    // on its leading part.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    IPv4Bytes bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

#ifdef _WIN32

LocalRoute localRouteTo(const IPv4Bytes& peer, std::uint16_t port) {
    WSADATA data{};
    const int startup = WSAStartup(MAKEWORD(2, 2), &data);
    // WSAStartup returns its error directly, and a failed start must not be paired with
    // WSACleanup.
    if (startup != 0) return {{}, startup};
    LocalRoute route;
    SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) route.errorCode = WSAGetLastError();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, peer.data(), peer.size());
    if (route.errorCode == 0 &&
        ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == SOCKET_ERROR) {
        route.errorCode = WSAGetLastError();
    }
    sockaddr_in local{};
    int length = sizeof(local);
    if (route.errorCode == 0 && ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) == SOCKET_ERROR) {
        route.errorCode = WSAGetLastError();
    }
    char text[22] = {};
    if (route.errorCode == 0) {
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr) route.errorCode = WSAGetLastError();
        else route.localAddress = text;
    }
    if (handle != INVALID_SOCKET) ::closesocket(handle);
    WSACleanup();
    return route;
}

#else

LocalRoute localRouteTo(const IPv4Bytes& peer, std::uint16_t port) {
    LocalRoute route;
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0) route.errorCode = errno;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, peer.data(), peer.size());
    if (route.errorCode == 0 && ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        route.errorCode = errno;
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (route.errorCode == 0 && ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        route.errorCode = errno;
    }
    char text[22] = {};
    if (route.errorCode == 0) {
        if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr) route.errorCode = errno;
        else route.localAddress = text;
    }
    // Each failure copied errno at once, so close() cannot overwrite the reported code.
    if (handle >= 0) ::close(handle);
    return route;
}

#endif

} // namespace kds::platform
