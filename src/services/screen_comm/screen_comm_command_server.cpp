#include "services/screen_comm/screen_comm_command_server.h"

#include <QHostAddress>

#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "services/screen_comm/screen_comm_message_service.h"

namespace kds {

struct ScreenCommCommandServer::Peer {
    std::unique_ptr<QTcpSocket> socket;
    std::string address;
    QStringDecoder decoder{QStringDecoder::Utf8};
    std::string buffer; // received UTF-8 text after the last complete line
    std::size_t queued = 0;
    bool connected = true;
    std::uint64_t lastProgress = 0; // the server's counter at arrival or at the last complete command
    bool writeFailureLogged = false;
    std::unique_ptr<TimerHandle> idleTimer;

    ~Peer() {
        idleTimer.reset();
        if (socket) {
            QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
            socket->abort();
            socket.release()->deleteLater();
        }
    }
};

ScreenCommCommandServer::ScreenCommCommandServer(Scheduler& scheduler, Handler handler, AckBuilder ackBuilder)
    : ScreenCommCommandServer(scheduler, std::move(handler), std::move(ackBuilder), Options{}) {}

ScreenCommCommandServer::ScreenCommCommandServer(Scheduler& scheduler, Handler handler, AckBuilder ackBuilder,
                                                 Options options)
    : _scheduler(scheduler), _handler(std::move(handler)), _ackBuilder(std::move(ackBuilder)), _options(options),
      _peers(std::make_shared<std::set<std::shared_ptr<Peer>>>()) {}

ScreenCommCommandServer::~ScreenCommCommandServer() {
    if (_listener) _listener->close();
    _listener.reset();
    // Commands still in the chain keep their peer alive; they only find it closed.
    for (const auto& peer : *_peers) {
        peer->connected = false;
        peer->idleTimer.reset();
        if (peer->socket) {
            QObject::disconnect(peer->socket.get(), nullptr, nullptr, nullptr);
            peer->socket->abort();
        }
    }
    _peers->clear();
}

bool ScreenCommCommandServer::listen(const QHostAddress& address, quint16 port, std::string& error) {
    auto listener = std::make_unique<QTcpServer>();
    if (!listener->listen(address, port)) {
        error = listener->errorString().toStdString();
        return false;
    }
    QTcpServer* raw = listener.get();
    QObject::connect(raw, &QTcpServer::newConnection, raw, [this, raw] {
        while (QTcpSocket* socket = raw->nextPendingConnection()) _accept(socket);
    });
    _listener = std::move(listener);
    return true;
}

quint16 ScreenCommCommandServer::port() const { return _listener ? _listener->serverPort() : 0; }

std::size_t ScreenCommCommandServer::peerCount() const { return _peers->size(); }

void ScreenCommCommandServer::_accept(QTcpSocket* socket) {
    socket->setParent(nullptr);
    const std::string address = socket->peerAddress().toString().toStdString();
    const auto refuse = [&](const std::string& why) {
        _log.logError(address, "refused", "ScreenCommunicationService: " + why + address);
        socket->abort();
        socket->deleteLater();
    };
    std::size_t fromAddress = 0;
    for (const auto& peer : *_peers) fromAddress += peer->address == address;
    // One host cannot take every place and keep the other stations out: its
    // own quietest connection gives way (a station whose earlier, finished
    // connections are not yet seen closed is never refused).
    if (fromAddress >= _options.maxPeersPerAddress) {
        if (!_makeRoomFor(address, true)) return refuse("Too many peers; refused ");
    } else if (_peers->size() >= _options.maxPeers && !_makeRoomFor(address, false)) {
        return refuse("Too many peers; refused ");
    }
    auto peer = std::make_shared<Peer>();
    peer->socket.reset(socket);
    peer->address = address;
    peer->lastProgress = ++_progressCounter;
    socket->setReadBufferSize(_options.readBufferBytes);
    // Each command waits for its acknowledgement line: no Nagle delay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _peers->insert(peer);
    _log.logLine(address, "connected", "ScreenCommunicationService: Peer connected: " + address);

    const std::weak_ptr<Peer> weak = peer;
    QObject::connect(socket, &QIODevice::readyRead, socket, [this, weak] {
        if (auto p = weak.lock()) _read(p);
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, weak](QAbstractSocket::SocketError e) {
        auto p = weak.lock();
        if (!p || !p->connected) return;
        if (e == QAbstractSocket::RemoteHostClosedError) return; // an ordinary end, seen as disconnected
        _log.logError(p->address, "error", "ScreenCommunicationService: Peer error: " + p->socket->errorString().toStdString());
        _drop(p, {});
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, weak] {
        if (auto p = weak.lock()) _drop(p, {});
    });
    // Reading paused on unsent acknowledgements goes on once they drain.
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [this, weak] {
        auto p = weak.lock();
        if (p && p->connected && p->socket->bytesAvailable() > 0 && _canRead(*p)) _read(p);
    });
    _armIdle(peer);
    if (socket->bytesAvailable() > 0) _read(peer);
}

bool ScreenCommCommandServer::_makeRoomFor(const std::string& address, bool sameAddress) {
    // The peer that has gone longest without a complete command gives way.
    std::shared_ptr<Peer> stalest;
    for (const auto& peer : *_peers) {
        if (sameAddress && peer->address != address) continue;
        if (!stalest || peer->lastProgress < stalest->lastProgress) stalest = peer;
    }
    if (!stalest) return false;
    _drop(stalest, sameAddress ? "Too many peers from one address; closing its longest quiet connection from "
                               : "Too many peers; making room for " + address +
                                     " by closing the longest quiet connection from ");
    return true;
}

bool ScreenCommCommandServer::_canRead(const Peer& peer) const {
    return peer.queued < _options.maxQueuedPerPeer && peer.socket->bytesToWrite() <= _options.maxUnsentBytes;
}

void ScreenCommCommandServer::_armIdle(const std::shared_ptr<Peer>& peer) {
    const std::weak_ptr<Peer> weak = peer;
    peer->idleTimer = _scheduler.after(_options.idleTimeout, [this, weak] {
        auto p = weak.lock();
        if (!p || !p->connected) return;
        // A command of this peer still waiting for the engine is not idleness.
        if (p->queued > 0) {
            QMetaObject::invokeMethod(p->socket.get(), [this, weak] {
                if (auto again = weak.lock(); again && again->connected) _armIdle(again);
            }, Qt::QueuedConnection);
            return;
        }
        // Closed from the event loop, not inside the timer's own callback.
        QMetaObject::invokeMethod(p->socket.get(), [this, weak] {
            if (auto idle = weak.lock(); idle && idle->connected) _drop(idle, "Peer idle; closing connection from ");
        }, Qt::QueuedConnection);
    });
}

void ScreenCommCommandServer::_drop(const std::shared_ptr<Peer>& peer, const std::string& reason) {
    if (!peer->connected) return;
    peer->connected = false;
    if (!reason.empty()) _log.logError(peer->address, reason, "ScreenCommunicationService: " + reason + peer->address);
    peer->idleTimer.reset();
    if (peer->socket->state() != QAbstractSocket::UnconnectedState) peer->socket->abort();
    _peers->erase(peer);
}

void ScreenCommCommandServer::_read(const std::shared_ptr<Peer>& peer) {
    if (!peer->connected) return;
    bool sawData = false;
    // Reading pauses while this peer's commands fill the chain or its unread
    // acknowledgements pile up; Qt's bounded read buffer then holds the
    // sender back through TCP.
    while (peer->connected && _canRead(*peer) && peer->socket->bytesAvailable() > 0) {
        const QByteArray chunk = peer->socket->read(_options.readBufferBytes);
        if (chunk.isEmpty()) break;
        sawData = true;
        // The decoder converts lazily: only the QString conversion runs it.
        const QString decoded = peer->decoder.decode(chunk);
        if (peer->decoder.hasError()) {
            _log.logError(peer->address, "utf-8", "ScreenCommunicationService: Peer error: malformed UTF-8 from " + peer->address);
            _drop(peer, {});
            return;
        }
        peer->buffer.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
        if (_hasOverlongLine(peer->buffer)) {
            _log.logError(peer->address, "overlong",
                          "ScreenCommunicationService: Peer error: line longer than " +
                              std::to_string(_options.maxLineBytes) + " bytes from " + peer->address);
            _drop(peer, {});
            return;
        }
        if (chunk.contains('\n')) {
            auto parsed = ScreenCommMessageService::parseBuffer(peer->buffer);
            peer->buffer = std::move(parsed.remainder);
            // Only a command read counts: empty or unreadable lines would let a
            // peer that never sends one keep its place.
            if (!parsed.messages.empty()) peer->lastProgress = ++_progressCounter;
            if (parsed.tooDeep > 0) {
                _log.logError(peer->address, "too deep",
                              "ScreenCommunicationService: Peer error: dropped a line nested too deep from " +
                                  peer->address);
            }
            // One line for what one read brought, however many lines it held.
            if (parsed.unreadable > 0) {
                _log.logError(peer->address, "not an object",
                              "ScreenCommunicationService: Peer error: dropped " + std::to_string(parsed.unreadable) +
                                  (parsed.unreadable == 1 ? " line that is" : " lines that are") +
                                  " not a JSON object from " + peer->address);
            }
            for (auto& message : parsed.messages) {
                ++peer->queued;
                // Started now, so it takes its place in the chain in arrival order.
                startDetached(_handle(peer, std::move(message)), "ScreenCommunicationService: Receive failed");
            }
        }
    }
    if (sawData) _armIdle(peer);
}

bool ScreenCommCommandServer::_hasOverlongLine(const std::string& buffer) const {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = buffer.find('\n', start);
        const std::size_t length = (end == std::string::npos ? buffer.size() : end) - start;
        if (length > _options.maxLineBytes) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

Task<> ScreenCommCommandServer::_handle(std::shared_ptr<Peer> peer, Json message) {
    bool handled = false;
    try {
        auto handling = _handler(message);
        handled = co_await std::move(handling);
    } catch (...) {
        _log.logError(peer->address, "receive failed",
                      "ScreenCommunicationService: Receive failed: " + detail::describeException(std::current_exception()));
    }
    --peer->queued;
    if (handled) _ack(peer, message);
    // Reading may have paused on this peer's full share of the chain.
    if (peer->connected && peer->socket->bytesAvailable() > 0) _read(peer);
}

void ScreenCommCommandServer::_ack(const std::shared_ptr<Peer>& peer, const Json& message) {
    const auto id = message.find("message_id");
    if (id == message.end() || id->is_null()) return;
    if (!id->is_string()) {
        _log.logError(peer->address, "message id", "ScreenCommunicationService: Receive failed: \"message_id\" must be text");
        return;
    }
    if (trimText(id->get<std::string>()).empty()) return;
    if (!peer->connected || peer->socket->state() != QAbstractSocket::ConnectedState) {
        if (!peer->writeFailureLogged) {
            peer->writeFailureLogged = true;
            _log.logError(peer->address, "ack failed", "ScreenCommunicationService: Failed to send screen ack: connection closed");
        }
        return;
    }
    const QByteArray line = QByteArray::fromStdString(_ackBuilder(*id).dump()) + '\n';
    // Qt keeps what the kernel does not take yet; only a refused write is a
    // failure (a flush that wrote nothing now is not), logged once per connection.
    if (peer->socket->write(line) != line.size()) {
        if (!peer->writeFailureLogged) {
            peer->writeFailureLogged = true;
            _log.logError(peer->address, "ack failed",
                          "ScreenCommunicationService: Failed to send screen ack: " +
                              peer->socket->errorString().toStdString());
        }
        return;
    }
    peer->socket->flush();
}

} // namespace kds
