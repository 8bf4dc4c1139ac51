#pragma once
// The host's networks, with one meaning everywhere the station asks: the
// networks of the interfaces that are up (IFF_UP) and running (IFF_RUNNING:
// they have a link), loopback interfaces left out. An interface that is down
// or has lost its link keeps its address for a while, but no peer reaches the
// station through it, so it is no network the station is connected to.
// Station discovery (whom to believe, the network identity it rebinds on),
// the printer search (whom to answer) and the settings page (which address
// the station card shows) all read the host through this one reader.
//
// A loopback address is this host itself: it counts as connected whatever
// the listing says.
#include <QHostAddress>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kds {

// One address of one interface, as the platform lists it.
struct HostInterfaceAddress {
    QString address;       // numeric text; an IPv6 one may carry its "%scope"
    int prefixLength = -1; // -1 when the platform does not tell
};

// One interface of the host, as the platform lists it.
struct HostInterface {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    std::vector<HostInterfaceAddress> addresses;
};

// The one meaning: up and running, and not loopback.
bool isConnectedInterface(const HostInterface& interface);
// The interfaces of `listed` that are connected, in their order.
std::vector<HostInterface> connectedInterfaces(std::vector<HostInterface> listed);

class HostNetworks {
public:
    // The host's interfaces, every one, in the platform's order; none when
    // the listing failed (the reason goes to `error`).
    using Lister = std::function<std::optional<std::vector<HostInterface>>(std::string& error)>;

    // The platform's interfaces (QNetworkInterface).
    HostNetworks();
    // An empty `lister` reads the platform's interfaces (tests give a fixed list).
    explicit HostNetworks(Lister lister);

    // The connected interfaces, read afresh; none when the listing failed.
    std::optional<std::vector<HostInterface>> connected(std::string& error) const;
    // True for a loopback address and for an IPv4 address (an IPv4-mapped
    // IPv6 one included) inside the network of an IPv4 address of a
    // connected interface; false when the listing failed.
    bool isOnConnectedNetwork(const QHostAddress& peer) const;
    // True for a loopback address and for an IPv4 address of a connected
    // interface; none when the listing failed.
    std::optional<bool> isOwnAddress(const QHostAddress& peer) const;

    // Every interface the platform lists, with its flags and addresses.
    static std::vector<HostInterface> platformInterfaces();

private:
    Lister _lister;
};

} // namespace kds
