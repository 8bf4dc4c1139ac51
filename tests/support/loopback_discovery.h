#pragma once
// Discovery options for tests in the root network namespace: bound to
// loopback on a free port, no multicast group, and datagrams only to
// 127.0.0.1 (on `peerPort`; with none, nothing is sent at all). Tests never
// send multicast or broadcast outside a namespace of their own.
#include <cstdint>
#include <optional>

#include "data/datasources/network/udp_discovery.h"

namespace kds::test {

inline UDPDiscovery::Options loopbackDiscoveryOptions(std::optional<std::uint16_t> peerPort = std::nullopt) {
    UDPDiscovery::Options options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    options.multicastGroup.reset();
    options.targets.clear();
    if (peerPort) {
        options.targets = {"127.0.0.1"};
        options.targetPort = *peerPort;
    }
    return options;
}

} // namespace kds::test
