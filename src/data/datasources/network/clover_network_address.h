#pragma once
// The local IPv4 address that faces a peer, as the printer search reply must
// name it. Asks the platform's network channel ("localAddressForPeer") and
// accepts only a usable unicast IPv4 answer.
#include <QHostAddress>

#include <functional>

#include "core/async/task.h"
#include "core/platform/native_network_channel.h"

namespace kds {

class CloverNetworkAddress {
public:
    // The channel call; the platform's handler unless a test gives another.
    using MethodCall = std::function<NativeMethodReply(const QString& method, const QVariant& arguments)>;

    // Fails with ArgumentError "IPv4 required" (argument "peer") for a peer
    // that is not IPv4, with NativeChannelError for an error reply, and with
    // StateError "No local IPv4 route to <peer>" for an answer that is not a
    // unicast IPv4 address (none, IPv6, multicast, 0.0.0.0, 255.255.255.255).
    static Task<QHostAddress> forPeer(QHostAddress peer, MethodCall call = {});
};

} // namespace kds
