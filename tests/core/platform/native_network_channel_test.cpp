/*
 * Checks the native call that takes a peer's IPv4 address and answers with the local address used
 * to reach it. handleNetworkMethodCall selects the method by name, and localAddressForPeer gives
 * the answer; a reply is a success with a value, an error with a code and message, or not
 * implemented. The tests that depend on routes run in a network namespace of their own and are
 * skipped where it cannot be entered.
 */
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include "core/platform/native_network_channel.h"
#include "support/net_namespace.h"

using namespace kds;

namespace {

// Taking a QVariant lets a case pass a peer of the wrong type as well as a wrong text.
QVariantMap peer(const QVariant& value) { return QVariantMap{{QStringLiteral("peer"), value}}; }

} // namespace

TEST(NativeNetworkChannel, LoopbackPeerIsAnsweredWithTheLoopbackAddress) {
    const auto reply = handleNetworkMethodCall(QStringLiteral("localAddressForPeer"), peer(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(reply.kind, NativeMethodReply::Kind::success);
    EXPECT_EQ(reply.value, QStringLiteral("127.0.0.1"));
    // Any loopback peer is reached from the loopback address; other keys are ignored.
    QVariantMap withExtra = peer(QStringLiteral("127.5.6.7"));
    withExtra.insert(QStringLiteral("other"), 1);
    const auto second = localAddressForPeer(withExtra);
    EXPECT_EQ(second.kind, NativeMethodReply::Kind::success);
    EXPECT_EQ(second.value, QStringLiteral("127.0.0.1"));
}

TEST(NativeNetworkChannel, EveryPeerThatIsNotNumericIPv4IsInvalid) {
    const std::vector<std::pair<const char*, QVariant>> cases = {
        {"empty text", peer(QString())},
        {"host name", peer(QStringLiteral("localhost"))},
        {"IPv6", peer(QStringLiteral("::1"))},
        {"three parts", peer(QStringLiteral("10.0.1"))},
        {"one number as text", peer(QStringLiteral("2130706433"))},
        {"part above 255", peer(QStringLiteral("10.0.0.256"))},
        {"trailing blank", peer(QStringLiteral("127.0.0.1 "))},
        {"number instead of text", peer(2130706433)},
        {"no peer key", QVariantMap{{QStringLiteral("host"), QStringLiteral("127.0.0.1")}}},
        {"arguments not a map", QVariant(QStringLiteral("127.0.0.1"))},
        {"list of the address", QVariant(QVariantList{QStringLiteral("127.0.0.1")})},
        {"no arguments", QVariant()},
    };
    for (const auto& [name, arguments] : cases) {
        const auto reply = handleNetworkMethodCall(QStringLiteral("localAddressForPeer"), arguments);
        EXPECT_EQ(reply.kind, NativeMethodReply::Kind::error) << name;
        EXPECT_EQ(reply.code, QStringLiteral("invalid_peer")) << name;
        EXPECT_EQ(reply.message, QStringLiteral("A numeric IPv4 peer is required")) << name;
    }
}

TEST(NativeNetworkChannel, OtherMethodNamesAreNotImplemented) {
    // One letter too many, wrong case, empty, one letter too few: a prefix match or a compare that
    // ignores case would fail here. The peer is valid, so the name alone causes the refusal.
    for (const char* method : {"localAddressForPeers", "localaddressforpeer", "", "localAddressForPee"}) {
        const auto reply = handleNetworkMethodCall(QString::fromLatin1(method), peer(QStringLiteral("127.0.0.1")));
        EXPECT_EQ(reply.kind, NativeMethodReply::Kind::notImplemented) << method;
    }
}

TEST(NativeNetworkChannel, PeerWithoutRouteGivesTheConnectErrorCodeInDecimal) {
    // A namespace with nothing but loopback has no route to any other network.
    test::ScopedNetNamespace space;
    if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
    // The address is well formed, so it passes the argument check and the failure comes from the
    // missing route.
    const auto reply = localAddressForPeer(peer(QStringLiteral("10.1.2.3")));
    EXPECT_EQ(reply.kind, NativeMethodReply::Kind::error);
    EXPECT_EQ(reply.code, QStringLiteral("route_unavailable"));
    // The message carries the errno value as digits, not its description, so a caller can parse it
    // as a number.
    EXPECT_EQ(reply.message, QString::number(ENETUNREACH));
    // Calls are independent: the next one is answered normally.
    const auto loopback = localAddressForPeer(peer(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(loopback.kind, NativeMethodReply::Kind::success);
    EXPECT_EQ(loopback.value, QStringLiteral("127.0.0.1"));
}

TEST(NativeNetworkChannel, EachPeerGetsTheAddressOfTheInterfaceThatFacesIt) {
    test::ScopedNetNamespace space;
    if (!space.entered()) GTEST_SKIP() << "needs a private network namespace: " << space.skippedReason();
    // Two networks on two interfaces of one host, as at a station with two cards.
    ASSERT_TRUE(space.ip("link add kdsa type veth peer name kdsa-peer") &&
                space.ip("link add kdsb type veth peer name kdsb-peer"));
    ASSERT_TRUE(space.ip("addr add 192.0.2.10/24 dev kdsa") && space.ip("addr add 198.51.100.20/24 dev kdsb"));
    // A veth end has a link only while its other end is up, so both ends of each pair are brought
    // up.
    for (const char* link : {"kdsa", "kdsa-peer", "kdsb", "kdsb-peer"}) ASSERT_TRUE(space.ip(std::string("link set ") + link + " up"));
    EXPECT_EQ(localAddressForPeer(peer(QStringLiteral("192.0.2.77"))).value, QStringLiteral("192.0.2.10"));
    EXPECT_EQ(localAddressForPeer(peer(QStringLiteral("198.51.100.5"))).value, QStringLiteral("198.51.100.20"));
}
