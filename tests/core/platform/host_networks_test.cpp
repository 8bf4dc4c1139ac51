/*
 * Checks how a host's interface list decides which networks count as connected, which peers lie on
 * them and which addresses are the host's own. A HostNetworks object can be given a callable that
 * returns the list, or nullopt with an error text; most tests feed it made-up lists, while the
 * last one reads the platform's own. The question about an own address has three answers: yes, no,
 * or nullopt when the list could not be read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/host_networks.h"

namespace kds {
namespace {

HostInterface interfaceOf(std::string name, bool up, bool running, bool loopback,
                          std::vector<HostInterfaceAddress> addresses) {
    // Designated initializers must follow the order in which the members are declared, so
    // reordering HostInterface breaks this line.
    return HostInterface{.name = std::move(name), .up = up, .running = running, .loopback = loopback,
                         .addresses = std::move(addresses)};
}

// A host with one interface of each kind, each on a network of its own.
std::vector<HostInterface> mixedHost() {
    // Only eth0 passes the connected test: lo and lo2 fail by the loopback flag, eth1 by both
    // other flags, wlan0 and tun0 by one each.
    return {
        interfaceOf("lo", true, true, true, {{"127.0.0.1", 8}, {"::1", 128}}),
        interfaceOf("eth0", true, true, false, {{"10.1.2.3", 24}, {"fe80::1%eth0", 64}}),
        interfaceOf("eth1", false, false, false, {{"10.5.0.1", 24}}), // down
        interfaceOf("wlan0", true, false, false, {{"10.6.0.1", 24}}), // up, no link
        interfaceOf("tun0", false, true, false, {{"10.7.0.1", 24}}),  // running but not up
        interfaceOf("lo2", true, true, true, {{"10.8.0.1", 24}}),     // another loopback
    };
}

HostNetworks fixedHost(std::vector<HostInterface> interfaces) {
    // The callable holds its own copy of the list because the returned object outlives this call,
    // and each listing hands out a fresh copy. The string it ignores is the slot for an error
    // text.
    return HostNetworks([interfaces](std::string&) { return std::optional(interfaces); });
}

TEST(HostNetworksTest, OnlyInterfacesUpAndRunningAndNotLoopbackAreConnected) {
    struct Case {
        bool up, running, loopback, connected;
    };
    // The first row is the only connected one. Rows two, three and five each flip one of its
    // flags, so a check that lost any one of the three conditions would fail here.
    const Case cases[] = {
        {true, true, false, true},   {true, false, false, false}, {false, true, false, false},
        {false, false, false, false}, {true, true, true, false},   {false, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConnectedInterface(interfaceOf("x", c.up, c.running, c.loopback, {})), c.connected)
            << "up " << c.up << ", running " << c.running << ", loopback " << c.loopback;
    }
    std::string error;
    const auto connected = fixedHost(mixedHost()).connected(error);
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->size(), 1u);
    EXPECT_EQ(connected->front().name, "eth0");
}

TEST(HostNetworksTest, APeerIsOnAConnectedNetworkOnlyThroughAnInterfaceUpAndRunning) {
    const HostNetworks host = fixedHost(mixedHost());
    struct Case {
        const char* peer;
        bool connected;
        bool own;
    };
    const Case cases[] = {
        {"10.1.2.77", true, false},         // eth0's network
        {"10.1.2.3", true, true},           // eth0 itself
        {"::ffff:10.1.2.78", true, false},  // IPv4-mapped
        {"127.0.0.1", true, true},          // this host
        {"127.200.0.9", true, true},        // all of 127/8 is this host
        {"10.5.0.9", false, false},         // behind the interface that is down
        {"10.5.0.1", false, false},         // the down interface's own address
        {"10.6.0.9", false, false},         // behind the one without a link
        {"10.7.0.9", false, false},         // behind the one running but not up
        {"10.8.0.9", false, false},         // behind a loopback interface's other address
        {"203.0.113.99", false, false},     // nowhere near
        {"::1", false, false},              // IPv6 counts for neither
        {"fe80::2", false, false},
    };
    for (const Case& c : cases) {
        const QHostAddress peer{QString::fromLatin1(c.peer)};
        EXPECT_EQ(host.isOnConnectedNetwork(peer), c.connected) << c.peer;
        // Comparing with a filled optional makes nullopt fail too: once the listing worked, the
        // answer must be a definite yes or no.
        EXPECT_EQ(host.isOwnAddress(peer), std::optional(c.own)) << c.peer;
    }
}

TEST(HostNetworksTest, AFailedListingIsNoNetworkButLoopbackIsStillThisHost) {
    const HostNetworks failing([](std::string& error) -> std::optional<std::vector<HostInterface>> {
        error = "no listing";
        return std::nullopt;
    });
    std::string error;
    EXPECT_FALSE(failing.connected(error).has_value());
    EXPECT_EQ(error, "no listing");
    EXPECT_FALSE(failing.isOnConnectedNetwork(QHostAddress("10.1.2.77")));
    // Without a list nobody can tell whether this address belongs to the host, so the answer is
    // unknown and not false.
    EXPECT_EQ(failing.isOwnAddress(QHostAddress("10.1.2.3")), std::nullopt);
    EXPECT_TRUE(failing.isOnConnectedNetwork(QHostAddress("127.0.0.1")));
    EXPECT_EQ(failing.isOwnAddress(QHostAddress("127.0.0.1")), std::optional(true));
}

TEST(HostNetworksTest, ThePlatformsLoopbackInterfaceIsListedButNotConnected) {
    const auto listed = HostNetworks::platformInterfaces();
    const auto loopback = std::find_if(listed.begin(), listed.end(), [](const HostInterface& i) { return i.loopback; });
    if (loopback == listed.end()) GTEST_SKIP() << "this host lists no loopback interface";
    std::string error;
    const auto connected = HostNetworks().connected(error);
    ASSERT_TRUE(connected.has_value());
    // An empty list passes as well, so the test also holds on a machine without a network link.
    for (const HostInterface& interface : *connected) {
        EXPECT_FALSE(interface.loopback) << interface.name;
        EXPECT_TRUE(interface.up && interface.running) << interface.name;
    }
}

} // namespace
} // namespace kds
