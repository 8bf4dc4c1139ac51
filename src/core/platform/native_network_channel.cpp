/*
 * Answers a channel call by asking the socket layer which local IPv4 address routes to the peer.
 * Arguments are checked before a route is looked up, and a bad peer or a failed lookup becomes an
 * error reply rather than an exception.
 */
#include "core/platform/native_network_channel.h"

#include <QVariantMap>

#include "core/platform/socket_route.h"

namespace kds {

namespace {
// The port only completes the socket address; no datagram is sent to it.
constexpr std::uint16_t kLookupPort = 22222;
} // namespace

NativeMethodReply handleNetworkMethodCall(const QString& method, const QVariant& arguments) {
    // The empty reply keeps its default kind, notImplemented.
    if (method != QLatin1String(kLocalAddressForPeerMethod)) return {};
    return localAddressForPeer(arguments);
}

NativeMethodReply localAddressForPeer(const QVariant& arguments) {
    std::optional<platform::IPv4Bytes> peer;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = arguments.toMap();
        const auto entry = map.constFind(QStringLiteral("peer"));
        if (entry != map.constEnd() && entry->typeId() == QMetaType::QString) {
            peer = platform::parseNumericIPv4(entry->toString().toStdString());
        }
    }
    // Arguments that are no map, a missing key, a non-string value and unparsable text all end
    // here with the same error.
    if (!peer) {
        return NativeMethodReply::error(QStringLiteral("invalid_peer"), QStringLiteral("A numeric IPv4 peer is required"));
    }
    const auto route = platform::localRouteTo(*peer, kLookupPort);
    if (route.errorCode != 0) {
        return NativeMethodReply::error(QStringLiteral("route_unavailable"), QString::number(route.errorCode));
    }
    return NativeMethodReply::success(QString::fromStdString(route.localAddress));
}

} // namespace kds
