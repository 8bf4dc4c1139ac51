#include "data/datasources/network/tcp_server.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <optional>

#include "core/errors.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/bounded_json.h"
#include "data/datasources/network/accepted_descriptor.h"
#include "data/datasources/network/newcomer_gate.h"

#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace kds {

namespace {

constexpr std::string_view kLogPrefix = "TCPServer: ";

std::string endpointText(const QTcpSocket& socket) {
    return TCPServer::addressText(socket) + ":" + std::to_string(socket.peerPort());
}

// Keep-alive on, and on Linux probing soon enough that a vanished peer frees
// its slot within about two minutes instead of the system's two hours.
void enableKeepAlive(QTcpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Small request/answer lines: without this, Nagle's algorithm and the
    // peer's delayed acknowledgement hold an answer back by tens of ms.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
#if defined(__linux__)
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0) return;
    const int idle = 60, interval = 10, count = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

// How often newcomers left waiting are looked at while any wait.
constexpr std::chrono::milliseconds kWaitingCheckInterval{25};

} // namespace

// QTcpServer that hands each accepted descriptor to the newcomer gate before
// any socket exists, so a newcomer can be left waiting unread at no cost.
class TCPServer::Listener : public QTcpServer {
public:
    Listener(TCPServer& server, QObject* parent) : QTcpServer(parent), _server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        _server._newcomers->arrive(descriptor, acceptedPeerAddress(descriptor));
    }

private:
    TCPServer& _server;
};

TCPServer::TCPServer() : _context(std::make_unique<QObject>()) {
    NewcomerGate::Hooks hooks;
    hooks.wouldTakeOwnPlace = [this](const std::string& address, std::size_t) {
        const auto* giving = _clientToReplace(address);
        return giving && _peerOf(giving).address == address;
    };
    hooks.wouldTakeOtherPlace = [this](const std::string& address, std::size_t) {
        const auto* giving = _clientToReplace(address);
        return giving && _peerOf(giving).address != address;
    };
    hooks.serve = [this](NewcomerGate::Newcomer newcomer) { _serveDescriptor(newcomer.descriptor); };
    hooks.onRefused = [this](const std::string& address, std::size_t) {
        _logLimit(address, "Connection limit of " + std::to_string(kMaxClients) +
                               " reached, too many connections waiting; refusing one from " + address);
    };
    _newcomers = std::make_unique<NewcomerGate>(
        NewcomerGate::Limits{kOwnPlacesPerSecond, std::chrono::seconds(1), kMaxWaitingPerAddress, kMaxWaiting,
                             std::chrono::seconds(10), kWaitingCheckInterval, kOtherPlacesPerSecond},
        std::move(hooks), processScheduler(), processScheduler());
}

TCPServer::~TCPServer() {
    // Sockets are children of the context; nothing may call back into a
    // half-destroyed server.
    for (auto* client : _clients) QObject::disconnect(client, nullptr, _context.get(), nullptr);
    for (auto* client : _closing) QObject::disconnect(client, nullptr, _context.get(), nullptr);
    _clients.clear();
    _closing.clear();
    if (_listener) QObject::disconnect(_listener, nullptr, _context.get(), nullptr);
    _newcomers.reset();
}

std::uint16_t TCPServer::effectivePort(std::int64_t listenPort) {
    if (listenPort < 1 || listenPort > 65535) return 0;
    if (listenPort == 9100 || listenPort == 9101) return kSubstitutePort;
    return static_cast<std::uint16_t>(listenPort);
}

bool TCPServer::applyListenPort(std::int64_t listenPort) {
    if (listenPort == _appliedListenPort && isListening()) return true;
    _appliedListenPort = listenPort;
    const auto port = effectivePort(listenPort);
    if (port == 0) {
        stopListening();
        logError(std::string(kLogPrefix) + "listenPort " + std::to_string(listenPort) +
                 " is no TCP port; not listening for point-of-sale connections");
        return false;
    }
    if (port != listenPort) {
        logLine(std::string(kLogPrefix) + "listenPort " + std::to_string(listenPort) +
                " is a port of the printer emulation; listening on " + std::to_string(port) + " instead");
    }
    if (isListening() && serverPort() == port) return true;
    return listenOn(_listenAddress, port);
}

bool TCPServer::listenOn(const QHostAddress& address, std::uint16_t port) {
    stopListening();
    auto* listener = new Listener(*this, _context.get());
    listener->setListenBacklogSize(NewcomerGate::listenBacklog);
    if (!listener->listen(address, port)) {
        logError(std::string(kLogPrefix) + "Cannot listen on port " + std::to_string(port) + ": " +
                 listener->errorString().toStdString());
        delete listener;
        return false;
    }
    _listener = listener;
    logLine(std::string(kLogPrefix) + "Listening for point-of-sale connections on " +
            address.toString().toStdString() + ":" + std::to_string(_listener->serverPort()));
    return true;
}

void TCPServer::stopListening() {
    if (!_listener) return;
    _newcomers->closeAll();
    _listener->close();
    _listener->deleteLater();
    QObject::disconnect(_listener, nullptr, _context.get(), nullptr);
    _listener = nullptr;
}

bool TCPServer::isListening() const { return _listener && _listener->isListening(); }

std::uint16_t TCPServer::serverPort() const { return isListening() ? _listener->serverPort() : 0; }

std::string TCPServer::addressText(const QTcpSocket& socket) {
    auto address = socket.peerAddress();
    // An IPv4 peer reached through a dual-stack socket reads as ::ffff:a.b.c.d.
    bool isV4 = false;
    const auto v4 = address.toIPv4Address(&isV4);
    if (isV4) address = QHostAddress(v4);
    return address.toString().toStdString();
}

void TCPServer::_serveDescriptor(qintptr descriptor) {
    auto* socket = new QTcpSocket(_context.get());
    if (!socket->setSocketDescriptor(descriptor)) {
        closeAcceptedDescriptor(descriptor);
        delete socket;
        return;
    }
    // Keep-alive only finds peers that vanished; open but silent ones
    // give way to the newcomer, so a point of sale always gets in.
    const auto address = addressText(*socket);
    if (auto* silent = _clientToReplace(address)) {
        const std::string silentAddress = _peerOf(silent).address;
        const bool ownAddress = silentAddress == address;
        const auto limit = ownAddress ? kMaxClientsPerAddress : kMaxClients;
        _logLimit(address, "Connection limit of " + std::to_string(limit) + (ownAddress ? " from one address" : "") +
                               " reached; closing the connection from " + endpointText(*silent) +
                               ", silent longest, for the connection from " + endpointText(*socket));
        // Its address does not take another's place on its return at once.
        if (!ownAddress) _newcomers->noteCut(silentAddress);
        _detachClient(silent);
    }
    enableKeepAlive(*socket);
    addClient(socket);
}

void TCPServer::_logLimit(const std::string& address, const std::string& line) {
    const auto now = (_clock ? *_clock : processClock()).now().microsSinceEpoch();
    auto known = _limitAddresses.find(address);
    if (known == _limitAddresses.end() && _limitAddresses.size() >= kLimitLogAddresses) {
        std::erase_if(_limitAddresses,
                      [&](const auto& entry) { return now - entry.second >= PeerLogGate::defaultIntervalMicros; });
    }
    if (known != _limitAddresses.end() || _limitAddresses.size() < kLimitLogAddresses) {
        _limitAddresses[address] = now;
        _logGate.logError(address, "limit", std::string(kLogPrefix) + line);
        return;
    }
    _crowdLimitLog.logError(std::string(kLogPrefix) + "Connection limits reached on port " +
                                std::to_string(serverPort()) + " for newcomers from more than " +
                                std::to_string(kLimitLogAddresses) + " addresses; the latest: " + line,
                            now, "connections from other addresses");
}

std::size_t TCPServer::waitingCount() const { return _newcomers->waitingCount(); }

const TCPServer::Peer& TCPServer::_peerOf(const QTcpSocket* client) const {
    static const Peer none;
    const auto found = _peers.find(client);
    return found == _peers.end() ? none : found->second;
}

void TCPServer::addClient(QTcpSocket* socket) {
    socket->setParent(_context.get());
    // Qt stops reading from the system once this much waits unread, so a
    // flood never grows past one line's bound plus this chunk.
    socket->setReadBufferSize(static_cast<qint64>(kMaxLineBytes));
    _clients.push_back(socket);
    _buffers[socket];
    _lastHeard[socket] = ++_heardCount;
    _queuedBytes[socket] = 0;
    // Kept: a socket forgets its peer once it is closed, and lines it sent
    // before may still be taken then.
    _peers[socket] = Peer{addressText(*socket), static_cast<std::int64_t>(socket->peerPort())};
    QObject::connect(socket, &QTcpSocket::readyRead, _context.get(), [this, socket] { _readFrom(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, _context.get(), [this, socket] { _clientClosed(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, _context.get(),
                     [this, socket](QAbstractSocket::SocketError) { _clientClosed(socket); });
    _connectionStream.add(true);
    // Bytes that arrived before the socket was handed over.
    if (socket->bytesAvailable() > 0) _readFrom(socket);
}

void TCPServer::_clientClosed(QTcpSocket* client) {
    const auto it = std::find(_clients.begin(), _clients.end(), client);
    if (it == _clients.end()) return;
    auto buffer = _buffers.find(client);
    // What Qt read before the close is still in the socket until it is
    // destroyed; complete lines in it were sent and are taken.
    if (buffer != _buffers.end()) buffer->second.append(client->readAll());
    if (buffer == _buffers.end() || buffer->second.indexOf('\n') < 0) {
        _detachClient(client);
        return;
    }
    const auto peer = _peerOf(client);
    if (_closing.size() >= kMaxClients) {
        std::size_t lines = 0;
        for (const char byte : buffer->second) lines += byte == '\n';
        _logGate.logError(peer.address, "closed",
                          std::string(kLogPrefix) + "Dropped " + std::to_string(lines) + " lines from " +
                              peer.address + ":" + std::to_string(peer.port) +
                              " sent before it closed: too many closed connections still being read");
        _detachClient(client);
        return;
    }
    // No longer a client (nothing can be sent to it, it holds no place), but
    // its lines are taken in turns as if it were, then it is destroyed.
    _clients.erase(it);
    _lastHeard.erase(client);
    _queuedBytes.erase(client);
    _replyEnds.erase(client);
    _proved.erase(client);
    QObject::disconnect(client, nullptr, _context.get(), nullptr);
    _closing.insert(client);
    _connectionStream.add(!_clients.empty());
    if (!_queuedTurns.contains(client)) _takeLines(client);
}

void TCPServer::_endClosing(QTcpSocket* client) {
    if (_closing.erase(client) == 0) return;
    _buffers.erase(client);
    _queuedTurns.erase(client);
    _peers.erase(client);
    client->abort();
    client->deleteLater();
}

void TCPServer::_detachClient(QTcpSocket* client) {
    if (_closing.contains(client)) {
        _endClosing(client);
        return;
    }
    const auto it = std::find(_clients.begin(), _clients.end(), client);
    const bool wasListed = it != _clients.end();
    if (wasListed) _clients.erase(it);
    _buffers.erase(client);
    _queuedTurns.erase(client);
    _lastHeard.erase(client);
    _queuedBytes.erase(client);
    _replyEnds.erase(client);
    _proved.erase(client);
    _peers.erase(client);
    if (!client) return;
    if (wasListed) {
        QObject::disconnect(client, nullptr, _context.get(), nullptr);
        client->abort();
        // Later: we may be inside one of the socket's own signals.
        client->deleteLater();
        _connectionStream.add(!_clients.empty());
    }
}

void TCPServer::_readFrom(QTcpSocket* client) {
    // Lines read earlier still wait for their turn, which reads on.
    if (_queuedTurns.contains(client)) return;
    _takeLines(client);
}

void TCPServer::_takeLines(QTcpSocket* client) {
    auto buffer = _buffers.find(client);
    if (buffer == _buffers.end()) return;
    auto& bytes = buffer->second;
    qsizetype start = 0;
    std::size_t taken = 0;
    std::size_t takenBytes = 0;
    bool more = false;
    for (;;) {
        const auto newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            // Only an unfinished line is left: what the socket holds comes next.
            if (client->bytesAvailable() <= 0) break;
            bytes.remove(0, start);
            start = 0;
            bytes.append(client->readAll());
            if (bytes.indexOf('\n') < 0) break;
            continue;
        }
        if (taken == kLinesPerTurn || takenBytes >= kBytesPerTurn) {
            more = true;
            break;
        }
        auto length = newline - start;
        if (static_cast<std::size_t>(length) > kMaxLineBytes) break;
        if (length > 0 && bytes[start + length - 1] == '\r') --length;
        const auto lineStart = start;
        start = newline + 1;
        takenBytes += static_cast<std::size_t>(newline + 1 - lineStart);
        if (length > 0) {
            ++taken;
            _handleLine(client, bytes.constData() + lineStart, static_cast<std::size_t>(length));
        }
        // The handler may not detach, but stay safe.
        if (_buffers.find(client) == _buffers.end()) return;
    }
    bytes.remove(0, start);
    // What is left starts with one unfinished line, or a finished one over the bound.
    const auto open = bytes.indexOf('\n');
    const auto lineLength = open < 0 ? bytes.size() : open;
    if (static_cast<std::size_t>(lineLength) > kMaxLineBytes) {
        const auto& peer = _peerOf(client);
        _logGate.logError(peer.address, "overlong",
                          std::string(kLogPrefix) + "Line over " + std::to_string(kMaxLineBytes) + " bytes from " +
                              peer.address + ":" + std::to_string(peer.port) + "; closing the connection");
        _detachClient(client);
        return;
    }
    if (!more) {
        // A closed one is gone once its last complete line was taken.
        if (_closing.contains(client)) _endClosing(client);
        return;
    }
    // Posted behind what the loop holds now, so other clients are served first.
    _queuedTurns.insert(client);
    QMetaObject::invokeMethod(
        _context.get(),
        [this, guard = QPointer<QTcpSocket>(client)] {
            if (!guard || !_queuedTurns.erase(guard.data())) return;
            _takeLines(guard.data());
        },
        Qt::QueuedConnection);
}

void TCPServer::_handleLine(QTcpSocket* client, const char* data, std::size_t size) {
    // Strict: ill-formed UTF-8 inside strings fails the parse too.
    bool tooDeep = false;
    auto message = parseBoundedJson<nlohmann::ordered_json>(data, data + size, &tooDeep);
    const Peer& peer = _peerOf(client);
    if (message.is_discarded() || !message.is_object()) {
        // Two bytes of input must not make a line of log each.
        _logGate.logError(peer.address, tooDeep ? "too deep" : "not an object",
                          std::string(kLogPrefix) + "Dropped a line from " + peer.address + ":" +
                              std::to_string(peer.port) +
                              (tooDeep ? " that is nested too deep" : " that is not a JSON object"));
        return;
    }
    message["_clientAddress"] = peer.address;
    message["_clientPort"] = peer.port;
    if (const auto heard = _lastHeard.find(client); heard != _lastHeard.end()) {
        heard->second = ++_heardCount;
        // A message with a type: a point of sale at work, not a silent crowd.
        // A bare PING or SYNC_REQUEST proves nothing: any host can send one.
        const auto type = message.find("type");
        if (type != message.end() && type->is_string() && *type != "PING" && *type != "SYNC_REQUEST" &&
            _proved.insert(client).second) {
            _newcomers->noteProven(peer.address);
        }
    }
    _messageStream.add(std::move(message));
}

QTcpSocket* TCPServer::_clientToReplace(const std::string& address) const {
    // Clients per address, and of each the one silent longest of those that
    // sent no message and of all.
    struct Holding {
        std::size_t count = 0;
        QTcpSocket* silent = nullptr;
        std::uint64_t silentSince = 0;
        QTcpSocket* unproved = nullptr;
        std::uint64_t unprovedSince = 0;
    };
    std::map<std::string, Holding> holdings;
    bool anyUnproved = false;
    for (const auto& [client, heard] : _lastHeard) {
        auto& holding = holdings[_peerOf(client).address];
        ++holding.count;
        if (!holding.silent || heard < holding.silentSince) {
            holding.silent = client;
            holding.silentSince = heard;
        }
        if (_proved.contains(client)) continue;
        anyUnproved = true;
        if (!holding.unproved || heard < holding.unprovedSince) {
            holding.unproved = client;
            holding.unprovedSince = heard;
        }
    }
    const auto own = holdings.find(address);
    if (own != holdings.end() && own->second.count >= kMaxClientsPerAddress) {
        return own->second.unproved ? own->second.unproved : own->second.silent;
    }
    if (_lastHeard.size() < kMaxClients) return nullptr;
    // A client that sent a message keeps its place while one that sent none
    // is connected. Of those that may go, the address holding the most gives
    // way; of equals, the one whose client has been silent longest.
    const Holding* most = nullptr;
    const auto since = [anyUnproved](const Holding& holding) {
        return anyUnproved ? holding.unprovedSince : holding.silentSince;
    };
    for (const auto& [text, holding] : holdings) {
        if (anyUnproved && !holding.unproved) continue;
        if (!most || holding.count > most->count || (holding.count == most->count && since(holding) < since(*most))) {
            most = &holding;
        }
    }
    if (!most) return nullptr;
    return anyUnproved ? most->unproved : most->silent;
}

bool TCPServer::_queue(QTcpSocket* client, const QByteArray& bytes, const char* logPrefix) {
    const auto kind = std::string_view(logPrefix);
    std::string error;
    if (client->state() != QAbstractSocket::ConnectedState) {
        error = "socket is not connected";
    } else if (client->bytesToWrite() + bytes.size() > kMaxPendingOutputBytes) {
        error = "peer does not read (over " + std::to_string(kMaxPendingOutputBytes) + " bytes unsent)";
    } else if (client->write(bytes) != bytes.size()) {
        error = client->errorString().toStdString();
    }
    if (error.empty()) {
        _queuedBytes[client] += static_cast<std::uint64_t>(bytes.size());
        return true;
    }
    _logGate.logError(addressText(*client), kind, std::string(kLogPrefix) + logPrefix + error);
    return false;
}

QByteArray TCPServer::encodeLine(const nlohmann::ordered_json& message) {
    auto text = message.dump();
    text.push_back('\n');
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void TCPServer::broadcast(const nlohmann::ordered_json& message) {
    // Nobody to send to: not encoded at all.
    if (_clients.empty()) return;
    broadcastLine(encodeLine(message));
}

void TCPServer::broadcastLine(const QByteArray& line) {
    const auto clients = _clients;
    for (auto* client : clients) {
        if (!_queue(client, line, "Broadcast error: ")) _detachClient(client);
    }
}

void TCPServer::broadcastReply(const std::string& kind, const std::function<nlohmann::ordered_json()>& build) {
    std::optional<QByteArray> bytes;
    const auto clients = _clients;
    for (auto* client : clients) {
        const auto queued = _queuedBytes.find(client);
        if (queued == _queuedBytes.end()) continue;
        auto& ends = _replyEnds[client];
        const auto last = ends.find(kind);
        // What has left Qt's buffer so far, counted like the queued bytes.
        const auto sent = queued->second - static_cast<std::uint64_t>(std::max<qint64>(0, client->bytesToWrite()));
        if (last != ends.end() && last->second > sent) continue;
        if (!bytes) bytes = encodeLine(build());
        if (!_queue(client, *bytes, "Broadcast error: ")) {
            _detachClient(client);
            continue;
        }
        ends[kind] = _queuedBytes[client];
    }
}

void TCPServer::sendToAddress(const std::string& address, std::int64_t port, const nlohmann::ordered_json& message) {
    for (auto* client : _clients) {
        if (client->peerPort() == port && addressText(*client) == address) {
            sendToClient(client, message);
            return;
        }
    }
    throw StateError("Client not found");
}

void TCPServer::sendToClient(QTcpSocket* client, const nlohmann::ordered_json& message) {
    if (!_queue(client, encodeLine(message), "Send error: ")) _detachClient(client);
}

} // namespace kds
