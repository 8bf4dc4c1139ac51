#pragma once
// The connected point-of-sale clients. Holds the client sockets in the order
// they were added, publishes every message a client sends (a JSON object with
// the sender's "_clientAddress" and "_clientPort" added) on messageStream, and
// after each client added or removed whether any client remains on
// connectionStream. Both streams deliver queued.
//
// Listening: one TCP listener on every local IPv4 address (the IPv4 wildcard,
// so addresses that appear later are served too) on the settings' listenPort.
// That setting defaults to the printer emulation's print port 9100, which the
// printer emulation holds; 9100 and 9101 are therefore served on 9102 instead
// (one log line says so), and the stored setting stays as it is.
//
// Wire form, both directions: one JSON object per line, UTF-8, ending in a
// line feed (a carriage return before it is dropped; empty lines are skipped).
// Bounds on what a client can make the station hold:
//   - a line (or an unfinished line) over 1 MiB ends that connection;
//   - at most 16 clients at once and at most 8 from one address; a
//     connection that arrives while its address holds 8 takes the place of
//     that address's client silent longest (the one whose last complete
//     message, or whose connecting when it sent none, lies furthest back);
//     one that arrives while 16 are open takes the place of the one silent
//     longest of the address holding the most. A client that sent a message
//     (other than PING or SYNC_REQUEST, which any host can send) keeps its
//     place while any client that sent none is connected. The one closed
//     gets a log line. Newcomers pass a NewcomerGate: they take their own
//     address's places 16 times a second and other addresses' 8 times a
//     second in all, not on the return of an address just cut (an address
//     whose client proved itself keeps its own share instead); the others
//     wait accepted but unread. So neither a silent crowd of any number of
//     hosts nor a chatty one on one host can keep a point of sale out;
//   - at most 512 complete lines (or, past 64 KiB of them, no further line)
//     of one client are taken per turn; the rest
//     stays buffered and is taken up on a queued call after what the loop
//     holds meanwhile (other clients' reads among it), and nothing more is
//     read from that socket until then, so one client's flood of lines can
//     neither hold the loop nor grow the buffer; lines a client sent before
//     it closed are still taken so, after it stopped being a client (more
//     than 16 closed ones at once: dropped with a counted log line);
//   - more than 4 MiB of unsent output to one client ends that connection;
//     a reply broadcast with broadcastReply is not queued to a client that
//     still has the previous one of its kind unsent, so one client flooding
//     requests cannot push the others over that bound;
//   - TCP_NODELAY is set: answers are small lines a peer waits for;
//   - TCP keep-alive is on, probing after 60 s of silence, so a peer that
//     vanished without closing is detached within about two minutes.
// A line that is not a JSON object is logged and dropped; the connection stays.
// Every line a client can cause in the log goes through a PeerLogGate keyed
// by its address and the line's kind: the first few, then one a minute with
// the count, across reads and connections.
// "_clientAddress" and "_clientPort" are always set from the socket,
// replacing any that the client sent, so a client can never choose where an
// acknowledgement goes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <nlohmann/json.hpp>

#include "core/async/stream.h"
#include "core/utils/counted_log_gate.h"
#include "core/utils/peer_log_gate.h"

class QTcpServer;
class QTcpSocket;
class QObject;

namespace kds {

class Clock;
class NewcomerGate;

class TCPServer {
public:
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;
    static constexpr std::size_t kMaxClients = 16;
    static constexpr std::size_t kMaxClientsPerAddress = 8;
    static constexpr std::int64_t kMaxPendingOutputBytes = 4 * 1024 * 1024;
    static constexpr std::uint16_t kSubstitutePort = 9102;
    static constexpr std::size_t kLinesPerTurn = 512;
    static constexpr std::size_t kBytesPerTurn = 64 * 1024;
    // Newcomers that would take a place: of their own address's clients at
    // most this many a second per address, of other addresses' this many a
    // second in all; beyond, they wait unread, this many per address and in
    // all, for at most 10 s.
    static constexpr std::size_t kOwnPlacesPerSecond = 16;
    static constexpr std::size_t kOtherPlacesPerSecond = 8;
    static constexpr std::size_t kMaxWaitingPerAddress = 64;
    static constexpr std::size_t kMaxWaiting = 128;

    TCPServer();
    ~TCPServer();
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // The connected clients, in the order they were added. Empty at first.
    const std::vector<QTcpSocket*>& clients() const { return _clients; }
    bool hasClients() const { return !_clients.empty(); }

    Stream<nlohmann::ordered_json>& messageStream() { return _messageStream; }
    Stream<bool>& connectionStream() { return _connectionStream; }

    // The port served for a listenPort setting: 9100 and 9101 become 9102;
    // 0 when the setting is no port (below 1 or above 65535).
    static std::uint16_t effectivePort(std::int64_t listenPort);

    // Follows the settings' listenPort: listens on every local IPv4 address on
    // its effective port, moving the listener when the port changed. Connected
    // clients stay. Returns whether a listener runs afterwards; never throws.
    bool applyListenPort(std::int64_t listenPort);
    // The address applyListenPort listens on: every local IPv4 address unless
    // a test narrows it to loopback.
    void setListenAddress(const QHostAddress& address) { _listenAddress = address; }
    // Listens on one address and port (port 0: any free one), replacing the
    // current listener. Never throws; false with a log line on failure.
    bool listenOn(const QHostAddress& address, std::uint16_t port);
    void stopListening();
    bool isListening() const;
    // The port listened on, 0 when not listening.
    std::uint16_t serverPort() const;
    // Accepted connections waiting unread for a place.
    std::size_t waitingCount() const;

    // Sends to every client; a client whose write fails is detached.
    void broadcast(const nlohmann::ordered_json& message);
    // The same for a message already encoded by encodeLine: a message sent
    // again and again is encoded once.
    void broadcastLine(const QByteArray& line);
    // A message as the one line a client reads: compact JSON and a newline.
    static QByteArray encodeLine(const nlohmann::ordered_json& message);
    // Sends a reply of `kind` (such as "PONG") to every client except those
    // that still have the previous reply of that kind unsent. `build` makes
    // the message, only when some client is to get it.
    void broadcastReply(const std::string& kind, const std::function<nlohmann::ordered_json()>& build);
    // Sends to the first client with that remote address text and port;
    // throws StateError("Client not found") before sending when there is none.
    void sendToAddress(const std::string& address, std::int64_t port, const nlohmann::ordered_json& message);
    // Sends to one client; a failed write detaches it and is not reported.
    void sendToClient(QTcpSocket* client, const nlohmann::ordered_json& message);

    // Adds a connected socket (taking ownership) and serves it. Public so tests
    // can add sockets in odd states.
    void addClient(QTcpSocket* socket);
    // The numeric text of a socket's remote address, as sendToAddress compares.
    static std::string addressText(const QTcpSocket& socket);

    // The time of the log gate; the process clock when null.
    void setClock(const Clock* clock) {
        _clock = clock;
        _logGate.setClock(clock);
    }

    // Addresses whose connection-limit lines are their own, counted per
    // address, within a minute; beyond them a crowd's share one counted
    // line for the port.
    static constexpr std::size_t kLimitLogAddresses = 4;

private:
    // Tests detach a client through it.
    friend class TCPServerTestPeer;
    class Listener;
    struct Peer {
        std::string address;
        std::int64_t port = 0;
    };

    // Removes and destroys one client; publishes on connectionStream when it
    // was in the list.
    void _detachClient(QTcpSocket* client);
    // The peer closed: its complete lines are still taken, then it is detached.
    void _clientClosed(QTcpSocket* client);
    void _endClosing(QTcpSocket* client);
    const Peer& _peerOf(const QTcpSocket* client) const;

    // Serves a newcomer the gate let in, making room when the listener is full.
    void _serveDescriptor(qintptr descriptor);
    void _readFrom(QTcpSocket* client);
    // Takes up to kLinesPerTurn complete lines (stopping after the line that
    // passes kBytesPerTurn), reading from the socket once
    // the buffer holds none; queues its own next turn when lines remain.
    void _takeLines(QTcpSocket* client);
    // Counts a dropped line in `dropped`.
    void _handleLine(QTcpSocket* client, const char* data, std::size_t size);
    // The client that gives way to a newcomer from `address`, if one must.
    QTcpSocket* _clientToReplace(const std::string& address) const;
    // Queues the bytes; false (after logging with `logPrefix`) when that failed.
    bool _queue(QTcpSocket* client, const QByteArray& bytes, const char* logPrefix);

    std::unique_ptr<QObject> _context;
    Listener* _listener = nullptr; // owned by _context
    std::int64_t _appliedListenPort = -1;
    QHostAddress _listenAddress{QHostAddress::AnyIPv4};
    std::vector<QTcpSocket*> _clients;
    // Received bytes of each client's unfinished line.
    std::map<QTcpSocket*, QByteArray> _buffers;
    // Clients whose next turn is queued; their reads wait for it.
    std::set<QTcpSocket*> _queuedTurns;
    // When each client was last heard from, as a running count of connects
    // and messages: the smallest is the one silent longest.
    std::map<QTcpSocket*, std::uint64_t> _lastHeard;
    std::uint64_t _heardCount = 0;
    // Bytes queued to each client so far, and where each kind of reply
    // broadcast to it last ended in that count.
    std::map<QTcpSocket*, std::uint64_t> _queuedBytes;
    std::map<QTcpSocket*, std::map<std::string, std::uint64_t>> _replyEnds;
    // Each client's peer as it connected, and the clients that sent a message.
    std::map<const QTcpSocket*, Peer> _peers;
    std::set<const QTcpSocket*> _proved;
    // Closed by their peers, their complete lines still being taken.
    std::set<QTcpSocket*> _closing;
    std::unique_ptr<NewcomerGate> _newcomers;
    PeerLogGate _logGate;
    // A connection-limit line about a newcomer from `address` (`line`
    // without the prefix), bounded however many addresses come.
    void _logLimit(const std::string& address, const std::string& line);
    // The addresses with limit lines of their own, with their last such event.
    std::map<std::string, std::int64_t> _limitAddresses;
    CountedLogGate _crowdLimitLog{PeerLogGate::defaultIntervalMicros};
    const Clock* _clock = nullptr;
    Stream<nlohmann::ordered_json> _messageStream;
    Stream<bool> _connectionStream;
};

} // namespace kds
