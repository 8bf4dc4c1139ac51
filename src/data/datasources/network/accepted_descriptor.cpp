/*
 * Works on a raw socket descriptor through the system's socket calls, using QHostAddress only to
 * format the peer's address.
 */
#include "data/datasources/network/accepted_descriptor.h"

#include <QHostAddress>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kds {

std::string acceptedPeerAddress(qintptr descriptor) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool isV4 = false;
    // isV4 is also set for an IPv4-mapped IPv6 address, so a peer seen through a dual-stack socket
    // gives the same text as over IPv4.
    const auto v4 = address.toIPv4Address(&isV4);
    if (isV4) address = QHostAddress(v4);
    return address.toString().toStdString();
}

void closeAcceptedDescriptor(qintptr descriptor) {
#if defined(_WIN32)
    ::closesocket(static_cast<SOCKET>(descriptor));
#else
    ::close(static_cast<int>(descriptor));
#endif
}

} // namespace kds
