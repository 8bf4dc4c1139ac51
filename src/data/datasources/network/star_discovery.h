#pragma once
// The Star printer search responder on UDP port 22222: Clover finds network
// printers with a broadcast query, and each station answers with the
// identification block of a Star SP700 that carries this station's address,
// so that Clover lists the display and prints to its print port.
//
// Query (exactly 28 bytes, anything else is ignored):
//   0  "STR_BCAST"   9  7 x 00   16 "RQ1.0.0"   23 00   24 00   25 1C
//   26..27 any value
// Reply (302 bytes, to the query's source address and port): the fixed block
// built by response(), with the hardware address at 78..83 and the local IPv4
// address facing the querying device at 88..91 (most significant byte first).
// The hardware address is the first 6 bytes of SHA-256(device id as UTF-8),
// the first byte AND 0xFC OR 0x02 (locally administered, unicast).
//
// The reply is eleven times the size of the query and a query's source can be
// forged, so the responder only answers sources on a directly connected IPv4
// network of this station (loopback counts), at most 5 replies per second per
// source address and port (an address alone is forgeable) and 50 per second
// in all. The 50 are shared out: every address asking gets an equal share
// (one share is kept for an address that starts to ask), and within an
// address every port asking an equal share of the address's, so neither a
// host on many ports nor a crowd of hosts silences a device that asks now
// and then. Other queries are dropped, with at most one log line a
// minute that counts them. A reply the system refuses to send (a source on
// the station's network that does not exist, a full send queue) goes to
// onError the first time and then at most once a minute, with the count of
// failures since the last report.
#include <QByteArray>
#include <QHostAddress>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/async/task.h"

class QNetworkDatagram;
class QUdpSocket;

namespace kds {

class Clock;

class StarDiscovery {
public:
    // The local IPv4 address that faces a peer (CloverNetworkAddress::forPeer).
    using ForPeer = std::function<Task<QHostAddress>(QHostAddress peer)>;
    // Receives the error of a failed reply.
    using ErrorHandler = std::function<void(std::exception_ptr error)>;
    // Whether a query's source may be answered.
    using SourceCheck = std::function<bool(const QHostAddress& source)>;

    static constexpr quint16 defaultPort = 22222;
    static constexpr qsizetype queryLength = 28;
    static constexpr qsizetype responseLength = 302;
    static constexpr int maxRepliesPerSecond = 5;
    static constexpr int maxRepliesPerSecondInAll = 50;
    // Sources (address and port) remembered by the rate limit and its shares;
    // beyond this, those not answered in the last second are forgotten, and
    // when all were, queries from new sources are dropped.
    static constexpr std::size_t maxTrackedSources = 4096;

    struct Options {
        QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
        // Empty: isOnConnectedNetwork.
        SourceCheck isAllowedSource;
        // Time of the rate limit and the drop log; the system clock when null.
        const Clock* clock = nullptr;
    };

    // A stopped responder; `port` 0 picks a free port (tests).
    StarDiscovery(std::string deviceId, quint16 port, ForPeer forPeer, ErrorHandler onError);
    StarDiscovery(std::string deviceId, quint16 port, ForPeer forPeer, ErrorHandler onError, Options options);
    ~StarDiscovery();
    StarDiscovery(const StarDiscovery&) = delete;
    StarDiscovery& operator=(const StarDiscovery&) = delete;

    // Binds the UDP socket (no address or port sharing) and starts answering.
    // Fails with StateError "Discovery already started" when started, and
    // with a StateError naming the port when the bind fails.
    Task<> start();

    bool isStarted() const;
    // The bound port while started, else the configured one.
    quint16 port() const;
    // Queries dropped by the source check or the rate limit so far.
    std::uint64_t droppedQueries() const;
    // Replies the system refused to send so far.
    std::uint64_t failedReplies() const;

    static bool isQuery(const QByteArray& datagram);
    // Fails with ArgumentError "IPv4 required" for an address that is not IPv4.
    static QByteArray response(const QHostAddress& localAddress, const std::string& deviceId);
    static std::array<std::uint8_t, 6> hardwareAddress(const std::string& deviceId);
    // True for an IPv4 source that HostNetworks counts as on a connected
    // network: loopback, or inside the network of an IPv4 address of an
    // interface that is up and running (the list is re-read every 10 s).
    static bool isOnConnectedNetwork(const QHostAddress& source);

private:
    struct Shared;
    void _onReadyRead();
    static Task<> _reply(std::shared_ptr<Shared> shared, QUdpSocket* socket, QHostAddress sender, quint16 senderPort);

    std::shared_ptr<Shared> _shared;
};

} // namespace kds
