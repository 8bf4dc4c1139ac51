#include "services/clover/clover_link_server.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QStringDecoder>
#include <QVariant>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>


#include "core/async/completion.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/counted_log_gate.h"
#include "core/utils/peer_log_gate.h"
#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"
#include "core/utils/unicode_text.h"
#include "data/datasources/network/accepted_descriptor.h"
#include "data/datasources/network/newcomer_gate.h"
#include "data/datasources/network/socket_waits.h"
#include "services/clover/clover_link_exception.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kReadChunkBytes = 16 * 1024;
constexpr std::int64_t kLimitLogIntervalMicros = 60'000'000;

std::string makeChallenge() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) throw CloverLinkException("connection_failed");
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof(bytes))
        .toBase64(QByteArray::Base64UrlEncoding)
        .toStdString();
}

bool isText(const Json& request, const char* key, const std::string& expected) {
    const auto found = request.find(key);
    return found != request.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

std::map<std::string, std::string> profileFields(const Json& request) {
    std::map<std::string, std::string> fields;
    for (const char* key : {"appId", "environment"}) {
        const auto found = request.find(key);
        if (found != request.end() && found->is_string()) fields[key] = found->get<std::string>();
    }
    return fields;
}

QByteArray line(const Json& message) { return QByteArray::fromStdString(message.dump() + "\n"); }

// Each connection carries a number of its own: a socket's address is reused
// by the next socket once it is deleted, so it cannot name a connection.
constexpr const char* kConnectionNumberProperty = "kdsLinkConnection";

std::uint64_t connectionNumberOf(const QObject* socket) {
    return socket->property(kConnectionNumberProperty).toULongLong();
}


using Steady = std::chrono::steady_clock;

} // namespace

struct CloverLinkServer::Shared {
    CloverLinkIdentity identity;
    PrinterNameHandler onPrinterName;
    ResultHandler onResult;
    Options options;
    std::unique_ptr<QtScheduler> ownScheduler;
    std::unique_ptr<Listener> listener;
    // Sockets in their handshake by connection number (from 1), with the
    // timer that drops them, and sockets in their exchange.
    struct Handshake {
        QPointer<QSslSocket> socket;
        std::unique_ptr<TimerHandle> timer;
    };
    std::map<std::uint64_t, Handshake> handshaking;
    // Accepted connections whose handshake has not started: waiting for their
    // first bytes (a silent connection costs nothing), or holding them while
    // the handshake budget is spent. The handshake timer runs from the accept.
    struct Waiting {
        qintptr descriptor = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        bool ready = false;
        std::unique_ptr<TimerHandle> timer;
    };
    std::map<std::uint64_t, Waiting> waiting;
    // The peer address of every open connection, by connection number.
    std::map<std::uint64_t, std::string> addresses;
    // Handshakes started in the last window, per address and in all: each
    // costs the event loop a private-key operation.
    std::map<std::string, std::deque<Steady::time_point>> startedByAddress;
    std::deque<Steady::time_point> startedAll;
    std::unique_ptr<QTimer> pacer;
    // Newcomers whose place would have come from their own address's
    // connections while that address took its share of places for the
    // window wait unread here. Closing them at once would only bring them
    // back at once.
    std::unique_ptr<NewcomerGate> newcomers;
    // The start of the last handshake and the last time a budget was spent:
    // under a flood starts are spaced, so a window's budget never runs as one
    // burst that holds the loop for its whole cost.
    std::optional<Steady::time_point> lastHandshakeStart;
    std::optional<Steady::time_point> lastBudgetSpent;
    std::set<QSslSocket*> connections;
    // The connections of the exchange still waiting for their request, by
    // connection number: with the handshakes, the ones that may give way.
    std::map<std::uint64_t, QPointer<QSslSocket>> awaitingRequest;
    // The completion of the request admitted last.
    Completion<> chain;

    explicit Shared(CloverLinkIdentity id) : identity(std::move(id)) { chain.complete(); }

    Scheduler& scheduler() { return options.scheduler ? *options.scheduler : *ownScheduler; }
    std::size_t openCount() const { return waiting.size() + handshaking.size() + connections.size(); }

    void report(const Json& result) {
        if (!onResult) return;
        try {
            onResult(result);
        } catch (...) {
            logError("Clover connection: result handler failed: " + detail::describeException(std::current_exception()));
        }
    }
    bool isHandshaking(const QSslSocket* socket) const { return handshaking.count(connectionNumberOf(socket)) > 0; }
    // The first line about the connection limit, then at most one a minute
    // with the count since the last, so a connection flood cannot flood the log.
    CountedLogGate limitLog{kLimitLogIntervalMicros};
    PeerLogGate errorLog;
    void logLimit(const std::string& line) {
        const Clock& clock = options.clock ? *options.clock : processClock();
        limitLog.logError(line, clock.now().microsSinceEpoch(), "connections");
    }
    bool canMakeRoom() const { return !waiting.empty() || !handshaking.empty() || !awaitingRequest.empty(); }
    // The connection makeRoom would close, with its address: none when none
    // may give way. First the ones that proved nothing (silent, no handshake
    // begun), then those whose handshake waits for its turn, then those
    // waiting for their request, and only then one in its handshake; of
    // those, the one open longest of the address holding the most.
    std::optional<std::pair<std::uint64_t, std::string>> giveWayCandidate() const {
        std::map<std::string, std::size_t> counts;
        const auto addressOf = [&](std::uint64_t number) {
            const auto found = addresses.find(number);
            return found == addresses.end() ? std::string() : found->second;
        };
        for (const auto& item : waiting) ++counts[addressOf(item.first)];
        for (const auto& item : handshaking) ++counts[addressOf(item.first)];
        for (const auto& item : awaitingRequest) ++counts[addressOf(item.first)];
        std::optional<std::pair<std::uint64_t, std::string>> best;
        std::size_t bestCount = 0;
        const auto consider = [&](std::uint64_t number) {
            std::string address = addressOf(number);
            const std::size_t count = counts[address];
            if (!best || count > bestCount || (count == bestCount && number < best->first)) {
                best = std::pair{number, std::move(address)};
                bestCount = count;
            }
        };
        for (const auto& [number, entry] : waiting) {
            if (!entry.ready) consider(number);
        }
        if (best) return best;
        for (const auto& [number, entry] : waiting) consider(number);
        if (best) return best;
        for (const auto& item : awaitingRequest) consider(item.first);
        if (best) return best;
        for (const auto& item : handshaking) consider(item.first);
        return best;
    }
    // Closes, of the connections still in their handshake (or before it) or
    // waiting for their request, the one open longest of the address holding
    // the most of them: one host's crowd gives way before another's pairing.
    bool makeRoom(const std::string& newcomer) {
        const auto candidate = giveWayCandidate();
        if (!candidate) return false;
        const std::uint64_t number = candidate->first;
        const std::string& mostAddress = candidate->second;
        const auto waitingOne = waiting.find(number);
        const auto handshake = handshaking.find(number);
        QPointer<QSslSocket> socket;
        if (handshake != handshaking.end()) socket = handshake->second.socket;
        if (const auto awaiting = awaitingRequest.find(number); awaiting != awaitingRequest.end()) socket = awaiting->second;
        // Its address does not take another's place on its return at once.
        if (mostAddress != newcomer && newcomers) newcomers->noteCut(mostAddress);
        logLimit("Clover connection: limit of " + std::to_string(CloverLinkServer::maxConnections) +
                 " connections reached; closing the connection from " +
                 (mostAddress.empty() ? std::string("a closed socket") : mostAddress) +
                 ", open longest, for the connection from " + newcomer);
        if (waitingOne != waiting.end()) {
            dropWaiting(number);
            report(Json{{"result", "rejected"}, {"reason", "tls_handshake"}});
        } else if (handshake != handshaking.end()) {
            // Deleted now, not later: QSslServer counts a socket in its
            // handshake until it is gone and stops accepting at 30 of them,
            // so a burst of newcomers would otherwise pause the listener.
            if (socket) {
                socket->abort();
                delete socket.data();
            }
            reportHandshakeFailure(number);
        } else {
            // Its exchange sees the close and ends as "connection_closed".
            awaitingRequest.erase(number);
            if (socket) socket->abort();
        }
        return true;
    }
    void dropWaiting(std::uint64_t number) {
        const auto found = waiting.find(number);
        if (found == waiting.end()) return;
        found->second.notifier.reset();
        closeAcceptedDescriptor(found->second.descriptor);
        waiting.erase(found);
        addresses.erase(number);
    }
    // Takes a handshake from the budget of `address`, or says it is spent.
    bool takeHandshake(const std::string& address, Steady::time_point now) {
        const auto windowStart = now - options.handshakeWindow;
        const auto expire = [windowStart](std::deque<Steady::time_point>& times) {
            while (!times.empty() && times.front() <= windowStart) times.pop_front();
        };
        expire(startedAll);
        for (auto it = startedByAddress.begin(); it != startedByAddress.end();) {
            expire(it->second);
            it = it->second.empty() ? startedByAddress.erase(it) : std::next(it);
        }
        if (isSpacing(now)) return false;
        const auto found = startedByAddress.find(address);
        if (startedAll.size() >= options.handshakesPerWindow ||
            (found != startedByAddress.end() && found->second.size() >= options.handshakesPerWindowPerAddress)) {
            lastBudgetSpent = now;
            return false;
        }
        startedAll.push_back(now);
        startedByAddress[address].push_back(now);
        lastHandshakeStart = now;
        return true;
    }
    // Whether a newcomer from `address` would take the place of one of its own.
    bool wouldGiveWayToItself(const std::string& address) const {
        if (openCount() < maxConnections) return false;
        const auto candidate = giveWayCandidate();
        return candidate && candidate->second == address;
    }
    // Whether a newcomer from `address` would take the place of another address's.
    bool wouldGiveWayToOther(const std::string& address) const {
        if (openCount() < maxConnections) return false;
        const auto candidate = giveWayCandidate();
        return candidate && candidate->second != address;
    }
    // Once a budget was spent within the window (a flood, not a burst),
    // starts are spaced: the window's budget then comes back one by one.
    bool isSpacing(Steady::time_point now) const {
        return lastBudgetSpent && now - *lastBudgetSpent < options.handshakeWindow && lastHandshakeStart &&
               now - *lastHandshakeStart < options.handshakeSpacing;
    }
    // When the next handshake may start, going by the budget alone.
    Steady::time_point nextRefill() const {
        if (isSpacing(Steady::now())) {
            return *lastHandshakeStart + options.handshakeSpacing;
        }
        Steady::time_point earliest = startedAll.empty() ? Steady::now() : startedAll.front();
        for (const auto& [address, times] : startedByAddress) {
            if (!times.empty()) earliest = std::min(earliest, times.front());
        }
        return earliest + options.handshakeWindow;
    }
    // The handshake time of an admitted connection ran out before its handshake ended.
    void dropLate(std::uint64_t number) {
        if (waiting.count(number) > 0) {
            dropWaiting(number);
            report(Json{{"result", "rejected"}, {"reason", "tls_handshake"}});
            return;
        }
        const auto found = handshaking.find(number);
        if (found == handshaking.end()) return;
        if (QSslSocket* late = found->second.socket.data()) {
            late->abort();
            late->deleteLater();
        }
        reportHandshakeFailure(number);
    }
    void reportHandshakeFailure(std::uint64_t number) {
        if (handshaking.erase(number) == 0) return;
        addresses.erase(number);
        report(Json{{"result", "rejected"}, {"reason", "tls_handshake"}});
    }
};

// QSslServer with a say over each connection as it arrives: over the limit it
// is closed at once; else it waits for its first bytes and for the handshake
// budget, and is then tracked until its handshake ends.
class CloverLinkServer::Listener : public QSslServer {
public:
    explicit Listener(Shared& shared) : _shared(shared) {
        _shared.pacer = std::make_unique<QTimer>();
        _shared.pacer->setSingleShot(true);
        QObject::connect(_shared.pacer.get(), &QTimer::timeout, &_watch, [this] { startReady(); });
        const Options& options = _shared.options;
        const NewcomerGate::Limits limits{options.ownPlacesPerWindowPerAddress, options.handshakeWindow,
                                          options.maxParkedPerAddress,         options.maxParked,
                                          CloverLinkServer::handshakeTimeout,  kParkedCheckInterval,
                                          options.otherPlacesPerWindow};
        Shared* state = &_shared;
        NewcomerGate::Hooks hooks;
        hooks.wouldTakeOwnPlace = [state](const std::string& address, std::size_t) {
            return state->wouldGiveWayToItself(address);
        };
        hooks.wouldTakeOtherPlace = [state](const std::string& address, std::size_t) {
            return state->wouldGiveWayToOther(address);
        };
        hooks.serve = [this](NewcomerGate::Newcomer newcomer) {
            admit(newcomer.descriptor, newcomer.address, newcomer.number, std::move(newcomer.waitTimer));
        };
        hooks.mayServeWaiting = [state] { return state->openCount() < maxConnections || state->canMakeRoom(); };
        // The handshake time counts from the accept, waiting included.
        hooks.onWaitEnded = [state](std::uint64_t number) {
            if (state->newcomers && state->newcomers->closeWaiting(number)) {
                state->report(Json{{"result", "rejected"}, {"reason", "tls_handshake"}});
                return;
            }
            state->dropLate(number);
        };
        hooks.onRefused = [state](const std::string& address, std::size_t) {
            state->logLimit("Clover connection: limit of " + std::to_string(maxConnections) +
                             " connections reached, too many waiting; refused the connection from " + address);
        };
        // The turns, like the handshake pacer, bound the loop's own time: Qt's
        // timers; the handshake time runs on the server's scheduler.
        _shared.newcomers =
            std::make_unique<NewcomerGate>(limits, std::move(hooks), _shared.scheduler(), processScheduler());
    }
    ~Listener() override {
        _shared.pacer.reset();
        _shared.newcomers.reset();
        for (auto& [number, waiting] : _shared.waiting) {
            waiting.notifier.reset();
            closeAcceptedDescriptor(waiting.descriptor);
        }
        _shared.waiting.clear();
    }

    // Starts the handshakes of the connections that sent their first bytes,
    // oldest first, as far as the budget goes; the rest wait for the pacer.
    void startReady() {
        bool waitingForBudget = false;
        for (auto it = _shared.waiting.begin(); it != _shared.waiting.end();) {
            const std::uint64_t number = it->first;
            auto& entry = it->second;
            ++it;
            if (!entry.ready) continue;
            const auto address = _shared.addresses[number];
            if (!_shared.takeHandshake(address, Steady::now())) {
                waitingForBudget = true;
                continue;
            }
            const qintptr descriptor = entry.descriptor;
            auto timer = std::move(entry.timer);
            _shared.waiting.erase(number);
            startHandshake(descriptor, number, std::move(timer));
        }
        if (waitingForBudget && !_shared.pacer->isActive()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(_shared.nextRefill() - Steady::now());
            _shared.pacer->start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(1)));
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        const std::string address = acceptedPeerAddress(descriptor);
        const bool full = _shared.openCount() >= maxConnections;
        if (full && !_shared.canMakeRoom()) {
            _shared.logLimit("Clover connection: limit of " + std::to_string(maxConnections) +
                             " connections reached, all past their request; refused the connection from " + address);
            closeAcceptedDescriptor(descriptor);
            return;
        }
        // An address that keeps taking the places of its own connections (a
        // handshake flood reconnecting as fast as it is cut) gets a share of
        // places a window; its other newcomers wait unread, so the flood is
        // held back by TCP instead of turning the loop into accepts and closes.
        _shared.newcomers->arrive(descriptor, address);
    }

private:
    static constexpr std::chrono::milliseconds kParkedCheckInterval{25};

    // Gives a connection its place: the handshake time runs from its accept
    // (`timer`, or a new one from now).
    void admit(qintptr descriptor, const std::string& address, std::uint64_t number, std::unique_ptr<TimerHandle> timer) {
        // Silent connections never keep the app out: the oldest one of the
        // address holding the most that has not yet sent its request gives way.
        if (_shared.openCount() >= maxConnections) _shared.makeRoom(address);
        _shared.addresses[number] = address;
        Shared* shared = &_shared;
        auto& entry = _shared.waiting[number];
        entry.descriptor = descriptor;
        entry.notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(entry.notifier.get(), &QSocketNotifier::activated, &_watch, [this, shared, number] {
            const auto found = shared->waiting.find(number);
            if (found == shared->waiting.end()) return;
            found->second.notifier->setEnabled(false);
            found->second.ready = true;
            startReady();
        });
        entry.timer = timer ? std::move(timer) : _shared.scheduler().after(CloverLinkServer::handshakeTimeout, [shared, number] {
            shared->dropLate(number);
        });
    }

    void startHandshake(qintptr descriptor, std::uint64_t number, std::unique_ptr<TimerHandle> timer) {
        QSslServer::incomingConnection(descriptor);
        // The base class made the connection's socket as a child of this server.
        for (QSslSocket* socket : findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (connectionNumberOf(socket) != 0) continue;
            socket->setProperty(kConnectionNumberProperty, QVariant(static_cast<qulonglong>(number)));
            // One request line, one reply line: no Nagle delay on either.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            Shared* shared = &_shared;
            // Not in the server's own context: QSslServer cuts every link
            // between a socket and itself once the handshake succeeds.
            QObject::connect(socket, &QObject::destroyed, &_watch, [shared, number] {
                shared->reportHandshakeFailure(number);
            });
            _shared.handshaking[number] = Shared::Handshake{QPointer<QSslSocket>(socket), std::move(timer)};
            return;
        }
        // The base class could not take the descriptor (it closed it).
        _shared.addresses.erase(number);
        _shared.report(Json{{"result", "rejected"}, {"reason", "tls_handshake"}});
    }

    Shared& _shared;
    // The context of the sockets' destroyed handlers; gone before the base
    // class deletes the sockets it still holds.
    QObject _watch;
};

CloverLinkServer::CloverLinkServer(CloverLinkIdentity identity, PrinterNameHandler onPrinterName, ResultHandler onResult)
    : CloverLinkServer(std::move(identity), std::move(onPrinterName), std::move(onResult), Options{}) {}

CloverLinkServer::CloverLinkServer(CloverLinkIdentity identity, PrinterNameHandler onPrinterName, ResultHandler onResult,
                                   Options options)
    : _shared(std::make_shared<Shared>(std::move(identity))) {
    _shared->onPrinterName = std::move(onPrinterName);
    _shared->onResult = std::move(onResult);
    _shared->options = std::move(options);
    if (!_shared->options.scheduler) _shared->ownScheduler = std::make_unique<QtScheduler>();
    _shared->errorLog.setClock(_shared->options.clock);
}

CloverLinkServer::~CloverLinkServer() {
    auto& shared = *_shared;
    if (shared.listener) shared.listener->close();
    // Handshakes die with the listener (their sockets are its children).
    shared.handshaking.clear();
    shared.listener.reset();
    const auto open = std::move(shared.connections);
    shared.connections.clear();
    for (auto* connection : open) connection->abort();
}

bool CloverLinkServer::isStarted() const { return _shared->listener != nullptr; }

quint16 CloverLinkServer::port() const {
    return _shared->listener ? _shared->listener->serverPort() : _shared->options.port;
}

std::size_t CloverLinkServer::connectionCount() const { return _shared->openCount(); }

std::size_t CloverLinkServer::_connectionsPastTheirRequest() const {
    // One waiting for its request holds a place among the connections too.
    return _shared->connections.size() - _shared->awaitingRequest.size();
}

Task<> CloverLinkServer::start() {
    if (_shared->listener) throw StateError("Clover link already started");
    auto listener = std::make_unique<Listener>(*_shared);
    listener->setSslConfiguration(_shared->identity.securityContext());
    // Qt's own limit as a second guard; the scheduler's timer is the one that counts.
    listener->setHandshakeTimeout(static_cast<int>(handshakeTimeout.count()));
    listener->setListenBacklogSize(NewcomerGate::listenBacklog);
    if (!listener->listen(_shared->options.address, _shared->options.port)) {
        throw StateError("Cannot listen on port " + std::to_string(_shared->options.port) + ": " +
                         listener->errorString().toStdString());
    }
    Listener* raw = listener.get();
    const std::weak_ptr<Shared> weak = _shared;
    QObject::connect(raw, &QSslServer::errorOccurred, raw, [weak](QSslSocket* socket, QAbstractSocket::SocketError) {
        const auto shared = weak.lock();
        if (!shared || !shared->isHandshaking(socket)) return;
        socket->abort();
        socket->deleteLater();
        shared->reportHandshakeFailure(connectionNumberOf(socket));
    });
    QObject::connect(raw, &QTcpServer::pendingConnectionAvailable, raw, [weak, raw] {
        const auto shared = weak.lock();
        if (!shared) return;
        while (QTcpSocket* next = raw->nextPendingConnection()) {
            auto* connection = static_cast<QSslSocket*>(next);
            shared->handshaking.erase(connectionNumberOf(connection));
            // The exchange owns the socket from here, not the listener.
            connection->setParent(nullptr);
            connection->setReadBufferSize(kReadChunkBytes);
            shared->connections.insert(connection);
            shared->awaitingRequest[connectionNumberOf(connection)] = QPointer<QSslSocket>(connection);
            (void)_run(shared, connection);
        }
    });
    _shared->listener = std::move(listener);
    co_return;
}

bool CloverLinkServer::isValidMerchantId(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 13) return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::optional<std::string> CloverLinkServer::acceptedPrinterName(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string name(trimText(value.get_ref<const std::string&>()));
    if (name.empty()) return std::nullopt;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t cp = decodeUtf8At(name, i);
        // Control characters (C0, DEL, C1) would reach the log, the station
        // list of other stations and the printed info line.
        if (cp == kInvalidUtf8Unit || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
        if (++characters > maxPrinterNameLength) return std::nullopt;
    }
    return name;
}

Task<> CloverLinkServer::_run(std::shared_ptr<Shared> shared, QSslSocket* connection) {
    try {
        co_await _serve(shared, connection);
    } catch (...) {
        shared->errorLog.logError(connection->peerAddress().toString().toStdString(), "error",
                                  "Clover connection: " + detail::describeException(std::current_exception()));
    }
    if (connection->state() != QAbstractSocket::UnconnectedState) connection->disconnectFromHost();
    shared->awaitingRequest.erase(connectionNumberOf(connection));
    shared->addresses.erase(connectionNumberOf(connection));
    shared->connections.erase(connection);
    connection->deleteLater();
}

Task<> CloverLinkServer::_serve(std::shared_ptr<Shared> shared, QSslSocket* connection) {
    const std::string& screenId = shared->identity.screenId();
    const auto& profile = shared->identity.profile();
    std::string reason;
    try {
        const std::string challenge = makeChallenge();
        connection->write(line(Json{{"protocol", protocolName}, {"screenId", screenId}, {"challenge", challenge}}));
        co_await flushSocket(connection);

        const Json request = co_await _readRequest(shared, connection);
        // Past its request, this exchange no longer gives way to a newcomer.
        shared->awaitingRequest.erase(connectionNumberOf(connection));
        const auto printerName = request.contains("printerName") ? acceptedPrinterName(request["printerName"]) : std::nullopt;
        const bool authorized = isText(request, "protocol", protocolName) && isText(request, "challenge", challenge) &&
                                isText(request, "screenId", screenId) && profile.matchesIdentity(profileFields(request)) &&
                                (!request.contains("merchantId") || isValidMerchantId(request["merchantId"])) &&
                                printerName.has_value();
        if (!authorized) throw CloverLinkException("invalid_authorization");
        // The app's address: its next newcomers go before a crowd's.
        if (shared->newcomers) {
            const auto address = shared->addresses.find(connectionNumberOf(connection));
            if (address != shared->addresses.end()) shared->newcomers->noteProven(address->second);
        }

        // Join the request chain: names are applied in the order requests passed.
        Completion<> previous = shared->chain;
        Completion<> mine;
        shared->chain = mine;
        try {
            co_await previous.result();
        } catch (...) {
            // A dropped predecessor still lets this one go.
        }
        Json reply;
        try {
            if (shared->onPrinterName) {
                auto applying = shared->onPrinterName(*printerName);
                co_await std::move(applying);
            }
            reply = Json{{"result", "configured"}, {"screenId", screenId}};
            if (request.contains("merchantId")) reply["merchantId"] = request["merchantId"];
            reply["appId"] = profile.appId();
            reply["environment"] = profile.environment();
            if (shared->onPrinterName) reply["printerName"] = *printerName;
        } catch (...) {
            mine.complete();
            throw;
        }
        mine.complete();

        connection->write(line(reply));
        co_await flushSocket(connection);
        if (connection->state() != QAbstractSocket::ConnectedState) throw StateError("the reply could not be written");
        shared->report(reply);
        co_return;
    } catch (const CloverLinkException& error) {
        reason = error.reason();
    } catch (...) {
        reason = "connection_failed";
    }
    const Json rejection{{"result", "rejected"}, {"screenId", screenId}, {"reason", reason}};
    if (connection->state() == QAbstractSocket::ConnectedState) {
        connection->write(line(rejection));
        co_await flushSocket(connection);
    }
    shared->report(rejection);
}

Task<Json> CloverLinkServer::_readRequest(std::shared_ptr<Shared> shared, QSslSocket* connection) {
    // The time limit counts from the start of reading; it wakes the wait below.
    auto waker = std::make_shared<SocketWaker>();
    auto timedOut = std::make_shared<bool>(false);
    const auto deadline = shared->scheduler().after(readTimeout, [waker, timedOut] {
        *timedOut = true;
        waker->wake();
    });
    QByteArray collected;
    qsizetype lineEnd = -1;
    while (lineEnd < 0) {
        const QByteArray chunk = co_await nextSocketChunk(connection, kReadChunkBytes, waker.get(), timedOut.get());
        if (*timedOut) throw CloverLinkException("connection_failed");
        if (chunk.isEmpty()) throw CloverLinkException("connection_closed");
        const qsizetype searchFrom = collected.size();
        collected += chunk;
        if (static_cast<std::size_t>(collected.size()) > maxRequestBytes) throw CloverLinkException("invalid_message");
        lineEnd = collected.indexOf('\n', searchFrom);
    }
    if (lineEnd != collected.size() - 1) throw CloverLinkException("invalid_message");

    const QByteArray body = collected.left(lineEnd);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(body));
    if (decoder.hasError()) throw CloverLinkException("connection_failed");
    Json request = parseBoundedJson<Json>(body.toStdString());
    if (request.is_discarded() || !request.is_object()) throw CloverLinkException("connection_failed");
    co_return request;
}

} // namespace kds
