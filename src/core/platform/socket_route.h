#pragma once
// The operating system's own route choice for one IPv4 peer, behind one small
// interface: a Winsock version on Windows, a BSD-socket version elsewhere.
// The local address comes from a UDP socket connected to the peer (which
// sends nothing) and read back with getsockname, so it is the address the
// system would really send from, also on a host with several interfaces.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kds::platform {

using IPv4Bytes = std::array<std::uint8_t, 4>;

// The platform's strict presentation-to-address conversion: four decimal
// parts separated by dots; no host names, no IPv6, no shortened forms.
std::optional<IPv4Bytes> parseNumericIPv4(const std::string& text);

struct LocalRoute {
    std::string localAddress; // dotted decimal, set when errorCode is 0
    long long errorCode = 0;  // the socket library's error code otherwise
};

// The local address a UDP datagram to peer:port would leave from.
LocalRoute localRouteTo(const IPv4Bytes& peer, std::uint16_t port);

} // namespace kds::platform
