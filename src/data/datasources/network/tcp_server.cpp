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
#include "core/utils/bounded_json.h"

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

} // namespace

TCPServer::TCPServer() : _context(std::make_unique<QObject>()) {}

TCPServer::~TCPServer() {
    // Sockets are children of the context; nothing may call back into a
    // half-destroyed server.
    for (auto* client : _clients) QObject::disconnect(client, nullptr, _context.get(), nullptr);
    _clients.clear();
    if (_listener) QObject::disconnect(_listener, nullptr, _context.get(), nullptr);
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
    auto* listener = new QTcpServer(_context.get());
    listener->setMaxPendingConnections(static_cast<int>(kMaxClients));
    QObject::connect(listener, &QTcpServer::newConnection, _context.get(), [this] { _acceptPending(); });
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

void TCPServer::_acceptPending() {
    while (_listener && _listener->hasPendingConnections()) {
        auto* socket = _listener->nextPendingConnection();
        if (!socket) break;
        // Keep-alive only finds peers that vanished; open but silent ones
        // give way to the newcomer, so a point of sale always gets in.
        const auto address = addressText(*socket);
        if (auto* silent = _clientToReplace(address)) {
            const bool ownAddress = addressText(*silent) == address;
            const auto limit = ownAddress ? kMaxClientsPerAddress : kMaxClients;
            _logGate.logError(address, "limit",
                              std::string(kLogPrefix) + "Connection limit of " + std::to_string(limit) +
                                  (ownAddress ? " from one address" : "") + " reached; closing the connection from " +
                                  endpointText(*silent) + ", silent longest, for the connection from " +
                                  endpointText(*socket));
            _detachClient(silent);
        }
        socket->setParent(_context.get());
        enableKeepAlive(*socket);
        addClient(socket);
    }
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
    QObject::connect(socket, &QTcpSocket::readyRead, _context.get(), [this, socket] { _readFrom(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, _context.get(), [this, socket] { _detachClient(socket); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, _context.get(),
                     [this, socket](QAbstractSocket::SocketError) { _detachClient(socket); });
    _connectionStream.add(true);
    // Bytes that arrived before the socket was handed over.
    if (socket->bytesAvailable() > 0) _readFrom(socket);
}

void TCPServer::_detachClient(QTcpSocket* client) {
    const auto it = std::find(_clients.begin(), _clients.end(), client);
    const bool wasListed = it != _clients.end();
    if (wasListed) _clients.erase(it);
    _buffers.erase(client);
    _queuedTurns.erase(client);
    _lastHeard.erase(client);
    _queuedBytes.erase(client);
    _replyEnds.erase(client);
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
        _logGate.logError(addressText(*client), "overlong",
                          std::string(kLogPrefix) + "Line over " + std::to_string(kMaxLineBytes) + " bytes from " +
                              endpointText(*client) + "; closing the connection");
        _detachClient(client);
        return;
    }
    if (!more) return;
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
    if (message.is_discarded() || !message.is_object()) {
        // Two bytes of input must not make a line of log each.
        _logGate.logError(addressText(*client), tooDeep ? "too deep" : "not an object",
                          std::string(kLogPrefix) + "Dropped a line from " + endpointText(*client) +
                              (tooDeep ? " that is nested too deep" : " that is not a JSON object"));
        return;
    }
    message["_clientAddress"] = addressText(*client);
    message["_clientPort"] = static_cast<std::int64_t>(client->peerPort());
    _lastHeard[client] = ++_heardCount;
    _messageStream.add(std::move(message));
}

QTcpSocket* TCPServer::_clientToReplace(const std::string& address) const {
    // Clients per address, and the one silent longest of each.
    struct Holding {
        std::size_t count = 0;
        QTcpSocket* silent = nullptr;
        std::uint64_t silentSince = 0;
    };
    std::map<std::string, Holding> holdings;
    for (const auto& [client, heard] : _lastHeard) {
        auto& holding = holdings[addressText(*client)];
        ++holding.count;
        if (!holding.silent || heard < holding.silentSince) {
            holding.silent = client;
            holding.silentSince = heard;
        }
    }
    const auto own = holdings.find(address);
    if (own != holdings.end() && own->second.count >= kMaxClientsPerAddress) return own->second.silent;
    if (_lastHeard.size() < kMaxClients) return nullptr;
    // The address holding the most gives way; of equals, the one whose
    // client has been silent longest.
    const Holding* most = nullptr;
    for (const auto& [text, holding] : holdings) {
        if (!most || holding.count > most->count ||
            (holding.count == most->count && holding.silentSince < most->silentSince)) {
            most = &holding;
        }
    }
    return most ? most->silent : nullptr;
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
