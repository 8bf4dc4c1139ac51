/*
 * Decides whether a peer shares a network with this host or is the host itself. Each question
 * about a non-loopback peer lists the interfaces afresh, through the injected lister or the
 * platform, keeps the connected ones and compares IPv4 addresses with what is left. Nothing is
 * cached, so an answer follows a link change at the price of one listing per call.
 */
#include "core/platform/host_networks.h"

#include <QNetworkInterface>

#include <algorithm>
#include <utility>

namespace kds {
namespace {

// The IPv4 form of an address (an IPv4-mapped IPv6 one included).
std::optional<QHostAddress> ipv4Of(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) return std::nullopt;
    return QHostAddress(v4);
}

} // namespace

bool isConnectedInterface(const HostInterface& interface) {
    return interface.up && interface.running && !interface.loopback;
}

std::vector<HostInterface> connectedInterfaces(std::vector<HostInterface> listed) {
    std::erase_if(listed, [](const HostInterface& interface) { return !isConnectedInterface(interface); });
    return listed;
}

HostNetworks::HostNetworks() = default;

HostNetworks::HostNetworks(Lister lister) : _lister(std::move(lister)) {}

std::optional<std::vector<HostInterface>> HostNetworks::connected(std::string& error) const {
    // This path never returns none: `error` stays untouched, and an empty platform listing comes
    // back as an empty vector.
    if (!_lister) return connectedInterfaces(platformInterfaces());
    auto listed = _lister(error);
    if (!listed) return std::nullopt;
    return connectedInterfaces(std::move(*listed));
}

bool HostNetworks::isOnConnectedNetwork(const QHostAddress& peer) const {
    const auto v4 = ipv4Of(peer);
    if (!v4) return false;
    if (v4->isLoopback()) return true;
    std::string error;
    const auto interfaces = connected(error);
    if (!interfaces) return false;
    for (const HostInterface& interface : *interfaces) {
        for (const HostInterfaceAddress& entry : interface.addresses) {
            const QHostAddress own(entry.address);
            if (own.protocol() != QAbstractSocket::IPv4Protocol || entry.prefixLength < 0) continue;
            if (v4->isInSubnet(own, entry.prefixLength)) return true;
        }
    }
    return false;
}

std::optional<bool> HostNetworks::isOwnAddress(const QHostAddress& peer) const {
    const auto v4 = ipv4Of(peer);
    if (v4 && v4->isLoopback()) return true;
    std::string error;
    const auto interfaces = connected(error);
    // Tested before the peer's family, so a failed listing gives none even for a peer without an
    // IPv4 form, which otherwise gets false.
    if (!interfaces) return std::nullopt;
    if (!v4) return false;
    return std::any_of(interfaces->begin(), interfaces->end(), [&](const HostInterface& interface) {
        return std::any_of(interface.addresses.begin(), interface.addresses.end(),
                           [&](const HostInterfaceAddress& entry) {
                               const auto own = ipv4Of(QHostAddress(entry.address));
                               return own && *own == *v4;
                           });
    });
}

std::vector<HostInterface> HostNetworks::platformInterfaces() {
    std::vector<HostInterface> interfaces;
    for (const QNetworkInterface& listed : QNetworkInterface::allInterfaces()) {
        const auto flags = listed.flags();
        HostInterface interface{.name = listed.name().toStdString(),
                                .up = flags.testFlag(QNetworkInterface::IsUp),
                                .running = flags.testFlag(QNetworkInterface::IsRunning),
                                .loopback = flags.testFlag(QNetworkInterface::IsLoopBack),
                                .addresses = {}};
        for (const QNetworkAddressEntry& entry : listed.addressEntries()) {
            interface.addresses.push_back({entry.ip().toString(), entry.prefixLength()});
        }
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

} // namespace kds
