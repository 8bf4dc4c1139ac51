/*
 * Passes the peer's address to a channel call and checks the reply before returning it as the
 * local address; whatever is not a usable IPv4 answer ends in an exception.
 */
#include "data/datasources/network/clover_network_address.h"

#include <QVariantMap>

#include "core/errors.h"

namespace kds {

namespace {
bool isUsableLocalAddress(const QHostAddress& address) {
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol) return false;
    const quint32 value = address.toIPv4Address();
    return !address.isMulticast() && value != 0 && value != 0xFFFFFFFFu;
}
} // namespace

// The peer is taken by value, so the coroutine holds its own copy.
Task<QHostAddress> CloverNetworkAddress::forPeer(QHostAddress peer, MethodCall call) {
    if (peer.protocol() != QAbstractSocket::IPv4Protocol) throw ArgumentError("IPv4 required", "peer", peer.toString().toStdString());
    // An IPv4-mapped form arrives as plain IPv4 here; toString gives dotted decimal.
    const QString peerText = QHostAddress(peer.toIPv4Address()).toString();
    // Calling an empty std::function would throw, so the default is filled in first.
    if (!call) call = handleNetworkMethodCall;
    const NativeMethodReply reply =
        call(QLatin1String(kLocalAddressForPeerMethod), QVariantMap{{QStringLiteral("peer"), peerText}});
    if (reply.kind == NativeMethodReply::Kind::error) throw NativeChannelError(reply.code, reply.message);
    // A reply of any further kind, or a success with an unusable address, falls through to the
    // StateError.
    if (reply.kind == NativeMethodReply::Kind::success) {
        const QHostAddress local(reply.value);
        if (isUsableLocalAddress(local)) co_return local;
    }
    throw StateError("No local IPv4 route to " + peerText.toStdString());
}

} // namespace kds
