#pragma once
// An accepted connection that is still a bare descriptor: listeners that let a
// flooding address wait unread read its peer and close it without making a
// socket object first.
#include <QtGlobal>

#include <string>

namespace kds {

// The numeric text of the peer's address (an IPv4-mapped address as plain
// IPv4, as TCPServer::addressText gives it for a socket); empty when the
// descriptor has no peer.
std::string acceptedPeerAddress(qintptr descriptor);
void closeAcceptedDescriptor(qintptr descriptor);

} // namespace kds
