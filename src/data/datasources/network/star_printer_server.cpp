#include "data/datasources/network/star_printer_server.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>


#include <cstdint>
#include <map>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/counted_log_gate.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/accepted_descriptor.h"
#include "data/datasources/network/newcomer_gate.h"
#include "data/datasources/network/socket_waits.h"
#include "data/datasources/network/tcp_server.h"

namespace kds {

namespace {
constexpr std::int64_t roomLogIntervalMicros = 60'000'000;
// How often waiting newcomers are looked at while any wait.
constexpr std::chrono::milliseconds waitingCheckInterval{25};

} // namespace

// QTcpServer that hands each accepted descriptor to the server before any
// socket exists, so a newcomer can be left waiting unread at no cost.
class StarPrinterServer::Listener : public QTcpServer {
public:
    Listener(StarPrinterServer& server, bool isStatusPort) : _server(server), _isStatusPort(isStatusPort) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        _server._newcomers->arrive(descriptor, acceptedPeerAddress(descriptor), _isStatusPort ? 1 : 0);
    }

private:
    StarPrinterServer& _server;
    bool _isStatusPort;
};

struct StarPrinterServer::Shared {
    CaptureHandler onCapture;
    CaptureEndHandler onCaptureEnd;
    ErrorHandler onError;
    JobHandler onJob;
    Options options;
    StarPrinterStatus printerStatus;
    // Connections still served; one dropped by stop or for a newcomer is
    // taken out at once.
    struct Served {
        bool isStatusPort = false;
        // Order of the last chunk received, or of the accept before any.
        std::uint64_t lastHeard = 0;
        // Inside onJob: its job is being stored and its status block is owed.
        bool storing = false;
        std::string address;
        // Job bytes it holds in memory: received and not yet handed over, or
        // handed over and still being stored.
        std::size_t held = 0;
        // It sent something: a peer at work, not one of a silent crowd.
        bool spoke = false;
    };
    std::map<QTcpSocket*, Served> connections;
    std::uint64_t heardCount = 0;
    // The held bytes of every connection, and the readers paused on them.
    std::size_t heldBytes = 0;
    std::vector<Completion<>> heldWaiters;

    void setHeld(QTcpSocket* connection, std::size_t bytes) {
        const auto served = connections.find(connection);
        if (served == connections.end()) return;
        const bool changed = bytes != served->second.held;
        heldBytes = heldBytes - served->second.held + bytes;
        served->second.held = bytes;
        // Any change can make a paused reader the one holding the least.
        if (changed && !heldWaiters.empty()) wakeHeldWaiters();
    }
    // Connections cut for a newcomer whose serving task has not ended yet:
    // their buffers are still in memory, so their bytes stay counted until
    // then (a flood cut and reconnecting cannot run ahead of the bound).
    std::map<QTcpSocket*, std::size_t> leaving;

    // Takes a connection out now; its held bytes are given back when its
    // serving task ends (forget).
    void cut(QTcpSocket* connection) {
        const auto served = connections.find(connection);
        if (served == connections.end()) return;
        if (served->second.held > 0) leaving[connection] += served->second.held;
        connections.erase(served);
    }
    // Takes a connection out, giving its held bytes back.
    void forget(QTcpSocket* connection) {
        bool held = false;
        if (const auto gone = leaving.find(connection); gone != leaving.end()) {
            heldBytes -= gone->second;
            held = true;
            leaving.erase(gone);
        }
        const auto served = connections.find(connection);
        if (served != connections.end()) {
            heldBytes -= served->second.held;
            held = held || served->second.held > 0;
            connections.erase(served);
        }
        if (held) wakeHeldWaiters();
    }
    void wakeHeldWaiters() {
        auto waiters = std::move(heldWaiters);
        heldWaiters.clear();
        for (auto& waiter : waiters) waiter.complete();
    }
    // Whether a connection may read its next chunk. Under the bound on held
    // bytes, every one may; over it, one holding little (a text ticket) still
    // may, and of the others, while no job is being stored (which gives bytes
    // back by itself), only the one holding the most: it is the nearest to
    // the end of its job and stays the one, so one job at a time runs to its
    // end and gives its bytes back while the others wait, their senders held
    // back by TCP.
    bool mayRead(QTcpSocket* connection) const {
        if (heldBytes < options.maxHeldJobBytes) return true;
        // One whose peer is gone reads its end and gives its bytes back.
        if (connection->state() != QAbstractSocket::ConnectedState) return true;
        const auto mine = connections.find(connection);
        if (mine == connections.end()) return true;
        const std::size_t floor = options.smallJobBytes;
        if (mine->second.held < floor) return true;
        for (const auto& [other, served] : connections) {
            // A job being stored gives its bytes back when it is done.
            if (served.storing) return false;
        }
        for (const auto& [other, served] : connections) {
            if (other == connection || served.held < floor) continue;
            if (served.held > mine->second.held || (served.held == mine->second.held && other < connection)) return false;
        }
        return true;
    }
    std::size_t running = 0;
    std::vector<Completion<>> idleWaiters;

    // Connections closed or refused for a newcomer: the first one and then at
    // most one a minute is logged, with the count since the last line, so a
    // flood of connections cannot flood the log.
    CountedLogGate roomLog{roomLogIntervalMicros};
    // The errors of connections, per peer address, when no onError is set.
    PeerLogGate errorLog;

    void logRoomMade(const std::string& line) {
        const Clock& clock = options.clock ? *options.clock : processClock();
        roomLog.logError(line, clock.now().microsSinceEpoch(), "connections");
    }

    void heard(QTcpSocket* connection) {
        const auto served = connections.find(connection);
        if (served == connections.end()) return;
        served->second.lastHeard = ++heardCount;
        served->second.spoke = true;
    }
    // The server's newcomer gate while the server lives: told of the
    // addresses whose connections proved themselves.
    NewcomerGate* gate = nullptr;
    void proved(QTcpSocket* connection) {
        const auto served = connections.find(connection);
        if (gate && served != connections.end()) gate->noteProven(served->second.address, served->second.isStatusPort ? 1 : 0);
    }

    void taskEnded() {
        if (--running > 0) return;
        auto waiters = std::move(idleWaiters);
        idleWaiters.clear();
        for (auto& waiter : waiters) waiter.complete();
    }
};

namespace {

constexpr qsizetype statusQueryLength = 51;
constexpr char statusQueryHead = 0x32;

QByteArray toQBytes(const StarBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::span<const std::uint8_t> asSpan(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

std::string endpointText(const QTcpSocket& socket) {
    return TCPServer::addressText(socket) + ":" + std::to_string(socket.peerPort());
}

QByteArray asbBytes(const StarPrinterStatus& status) {
    const auto block = status.asb();
    return QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size()));
}

// Tells the capture's end when the serving task leaves, however it leaves.
struct CaptureEnd {
    StarPrinterServer::CaptureEndHandler onCaptureEnd;
    QString captureId;
    ~CaptureEnd() {
        if (!onCaptureEnd) return;
        try {
            onCaptureEnd(captureId);
        } catch (...) {
            logError("Clover printer: capture end failed: " + detail::describeException(std::current_exception()));
        }
    }
};

} // namespace

StarPrinterServer::StarPrinterServer(CaptureHandler onCapture, ErrorHandler onError, JobHandler onJob)
    : StarPrinterServer(std::move(onCapture), std::move(onError), std::move(onJob), Options{}) {}

StarPrinterServer::StarPrinterServer(CaptureHandler onCapture, ErrorHandler onError, JobHandler onJob,
                                     Options options)
    : _shared(std::make_shared<Shared>()) {
    _shared->onCapture = std::move(onCapture);
    _shared->onError = std::move(onError);
    _shared->onJob = std::move(onJob);
    _shared->options = std::move(options);
    _shared->errorLog.setClock(_shared->options.clock);
    const Options& limits = _shared->options;
    NewcomerGate::Hooks hooks;
    // Listener 1 is the status port.
    hooks.wouldTakeOwnPlace = [this](const std::string& address, std::size_t listener) {
        return _wouldTakeOwnPlace(address, listener == 1);
    };
    hooks.wouldTakeOtherPlace = [this](const std::string& address, std::size_t listener) {
        return _placeFor(address, listener == 1) == Place::otherAddress;
    };
    hooks.serve = [this](NewcomerGate::Newcomer newcomer) {
        _serveDescriptor(newcomer.descriptor, newcomer.listener == 1);
    };
    hooks.onRefused = [this](const std::string& address, std::size_t listener) {
        _shared->logRoomMade("Clover printer: connection limit of " +
                             std::to_string(_shared->options.maxConnectionsPerAddress) + " per address reached on port " +
                             std::to_string(listener == 1 ? statusPort() : port()) + ", too many connections from " +
                             address + " waiting; refusing the next one");
    };
    _newcomers = std::make_unique<NewcomerGate>(
        NewcomerGate::Limits{limits.ownPlacesPerWindowPerAddress, limits.ownPlaceWindow, limits.maxWaitingPerAddress,
                             limits.maxWaiting, limits.maxWaitTime, waitingCheckInterval,
                             limits.otherPlacesPerWindowPerPort},
        std::move(hooks), processScheduler(), processScheduler());
    _shared->gate = _newcomers.get();
}

StarPrinterServer::~StarPrinterServer() {
    _shared->gate = nullptr;
    _dropAll();
}

quint16 StarPrinterServer::port() const {
    return _printListener ? _printListener->serverPort() : _shared->options.port;
}

quint16 StarPrinterServer::statusPort() const {
    return _statusListener ? _statusListener->serverPort() : _shared->options.statusPort;
}

std::size_t StarPrinterServer::connectionCount() const { return _shared->connections.size(); }

std::size_t StarPrinterServer::runningTaskCount() const { return _shared->running; }

std::size_t StarPrinterServer::waitingConnectionCount() const { return _newcomers->waitingCount(); }

std::size_t StarPrinterServer::heldJobBytes() const { return _shared->heldBytes; }

const StarPrinterStatus& StarPrinterServer::printerStatus() const { return _shared->printerStatus; }

QByteArray StarPrinterServer::_asb() const { return asbBytes(_shared->printerStatus); }

void StarPrinterServer::setCaptureEndHandler(CaptureEndHandler onCaptureEnd) {
    _shared->onCaptureEnd = std::move(onCaptureEnd);
}

Task<> StarPrinterServer::start() {
    if (_printListener) throw StateError("Printer already started");
    const Options& options = _shared->options;
    const auto listenOn = [this, &options](quint16 portNumber, bool isStatusPort) -> std::string {
        auto listener = std::make_unique<Listener>(*this, isStatusPort);
        listener->setListenBacklogSize(NewcomerGate::listenBacklog);
        if (!listener->listen(options.address, portNumber)) {
            return "Cannot listen on port " + std::to_string(portNumber) + ": " +
                   listener->errorString().toStdString();
        }
        (isStatusPort ? _statusListener : _printListener) = std::move(listener);
        return {};
    };
    std::string failure = listenOn(options.port, false);
    if (failure.empty()) failure = listenOn(options.statusPort, true);
    if (!failure.empty()) {
        co_await stop();
        throw StateError(failure);
    }
}

void StarPrinterServer::_closeListeners() {
    _newcomers->closeAll();
    if (_printListener) _printListener->close();
    _printListener.reset();
    if (_statusListener) _statusListener->close();
    _statusListener.reset();
}

void StarPrinterServer::_dropAll() {
    _closeListeners();
    const auto open = std::move(_shared->connections);
    _shared->connections.clear();
    _shared->heldBytes = 0;
    _shared->leaving.clear();
    for (const auto& [connection, served] : open) connection->abort();
    _shared->wakeHeldWaiters();
}

Task<> StarPrinterServer::stop() {
    const std::shared_ptr<Shared> shared = _shared;
    _dropAll();
    while (shared->running > 0) {
        Completion<> idle;
        shared->idleWaiters.push_back(idle);
        co_await idle.result();
    }
}

void StarPrinterServer::_serveDescriptor(qintptr descriptor, bool isStatusPort) {
    auto* connection = new QTcpSocket();
    if (!connection->setSocketDescriptor(descriptor)) {
        closeAcceptedDescriptor(descriptor);
        delete connection;
        return;
    }
    _accept(connection, isStatusPort);
}

StarPrinterServer::Place StarPrinterServer::_placeFor(const std::string& address, bool isStatusPort) const {
    std::map<std::string, std::size_t> counts;
    std::size_t onPort = 0;
    for (const auto& [connection, served] : _shared->connections) {
        if (served.isStatusPort != isStatusPort) continue;
        if (connection->state() != QAbstractSocket::ConnectedState) continue;
        ++onPort;
        ++counts[served.address];
    }
    const auto own = counts.find(address);
    const std::size_t mine = own == counts.end() ? 0 : own->second;
    if (mine >= _shared->options.maxConnectionsPerAddress) return Place::ownAddress;
    if (onPort < _shared->options.maxConnectionsPerPort) return Place::free;
    if (mine == 0) return Place::otherAddress;
    for (const auto& [other, count] : counts) {
        if (count > mine) return Place::otherAddress;
    }
    return Place::ownAddress;
}

bool StarPrinterServer::_wouldTakeOwnPlace(const std::string& address, bool isStatusPort) const {
    return _placeFor(address, isStatusPort) == Place::ownAddress;
}

void StarPrinterServer::_accept(QTcpSocket* connection, bool isStatusPort) {
    // The serving task owns the socket, not the listener, which stop destroys.
    connection->setParent(nullptr);
    // Caps what Qt buffers unread, so a slow job handler pushes back on the sender.
    connection->setReadBufferSize(_shared->options.readChunkBytes);
    if (!_makeRoom(connection, isStatusPort)) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    _shared->connections[connection] =
        Shared::Served{isStatusPort, ++_shared->heardCount, false, TCPServer::addressText(*connection), 0};
    ++_shared->running;
    // A reader paused on held bytes learns that its peer is gone.
    const std::weak_ptr<Shared> weak = _shared;
    QObject::connect(connection, &QAbstractSocket::disconnected, connection, [weak] {
        if (const auto shared = weak.lock()) shared->wakeHeldWaiters();
    });
    // Detached: _run catches every error and frees itself when it ends.
    (void)_run(_shared, connection, isStatusPort);
}

bool StarPrinterServer::_makeRoom(QTcpSocket* newcomer, bool isStatusPort) {
    const std::string newcomerAddress = TCPServer::addressText(*newcomer);
    // What a connection is doing, from the first to give way to the last: it
    // never sent a byte (a silent crowd); it spoke and waits; its job is
    // being read; it is at work: its job is being stored (its status block is
    // owed), or its received bytes wait unread while none of its replies wait
    // unsent (it has spoken and waits for its turn), or its replies wait
    // unsent while it sends nothing more (its status is not yet with it).
    // One whose replies stay unsent while its requests pile up, a peer that
    // never reads, is not at work.
    enum Work { silent = 0, spoke = 1, reading = 2, atWork = 3 };
    struct Candidate {
        QTcpSocket* connection = nullptr;
        const Shared::Served* served = nullptr;
        Work work = silent;
        // Of an address that proved itself (the real device).
        bool proven = false;
    };
    std::vector<Candidate> candidates;
    std::map<std::string, std::size_t> counts;
    for (const auto& [connection, served] : _shared->connections) {
        if (served.isStatusPort != isStatusPort) continue;
        // Its peer is gone: the connection ends in its serving task's next turn.
        if (connection->state() != QAbstractSocket::ConnectedState) continue;
        ++counts[served.address];
        const bool unread = connection->bytesAvailable() > 0;
        const bool unsent = connection->bytesToWrite() > 0;
        Work work = served.spoke ? spoke : silent;
        if (served.held > 0) work = reading;
        if (served.storing || (unread && !unsent) || (unsent && !unread)) work = atWork;
        candidates.push_back(
            Candidate{connection, &served, work, _newcomers->isProven(served.address, isStatusPort ? 1 : 0)});
    }
    std::size_t onPort = 0;
    for (const auto& [address, count] : counts) onPort += count;
    const std::size_t limit = _shared->options.maxConnectionsPerPort;
    const std::size_t perAddress = _shared->options.maxConnectionsPerAddress;
    const std::string port = std::to_string(isStatusPort ? statusPort() : this->port());
    const auto countOf = [&counts](const std::string& address) {
        const auto found = counts.find(address);
        return found == counts.end() ? std::size_t{0} : found->second;
    };
    // The first to give way: one of an address that proved nothing (the
    // device's next ticket is silent until its status block is with it, and
    // its address may hold more than any of a crowd's), the least at work,
    // then of the address holding the most, then the one silent longest.
    const auto before = [&countOf](const Candidate& a, const Candidate& b) {
        if (a.proven != b.proven) return !a.proven;
        if (a.work != b.work) return a.work < b.work;
        const std::size_t countA = countOf(a.served->address), countB = countOf(b.served->address);
        if (countA != countB) return countA > countB;
        return a.served->lastHeard < b.served->lastHeard;
    };
    const Candidate* closing = nullptr;
    std::string why;
    if (countOf(newcomerAddress) >= perAddress) {
        // Its own address is full: one of its own gives way, if one may.
        for (const auto& candidate : candidates) {
            if (candidate.served->address != newcomerAddress || candidate.work == atWork) continue;
            if (!closing || before(candidate, *closing)) closing = &candidate;
        }
        why = "connection limit of " + std::to_string(perAddress) + " per address reached on port " + port;
        if (!closing) {
            _shared->logRoomMade("Clover printer: " + why + ", every connection from " + newcomerAddress +
                                 " is storing a job or has one waiting; refusing the connection from " +
                                 endpointText(*newcomer));
            return false;
        }
    } else if (onPort >= limit) {
        // One at work keeps its place while any other may go.
        for (const auto& candidate : candidates) {
            if (candidate.work == atWork) continue;
            if (!closing || before(candidate, *closing)) closing = &candidate;
        }
        why = "connection limit of " + std::to_string(limit) + " reached on port " + port;
        if (!closing) {
            // All at work: a newcomer from another address still gets a
            // place, from the address holding the most, its one silent
            // longest; one from that address is refused.
            for (const auto& candidate : candidates) {
                const std::size_t count = countOf(candidate.served->address);
                const std::size_t best = closing ? countOf(closing->served->address) : 0;
                if (!closing || count > best ||
                    (count == best && candidate.served->lastHeard < closing->served->lastHeard)) {
                    closing = &candidate;
                }
            }
            if (!closing) return true;
            if (closing->served->address == newcomerAddress) {
                _shared->logRoomMade("Clover printer: " + why +
                                     ", every connection is storing a job or has one waiting; refusing the connection from " +
                                     endpointText(*newcomer));
                return false;
            }
        }
    } else {
        return true;
    }
    QTcpSocket* const cut = closing->connection;
    const std::string cutAddress = closing->served->address;
    _shared->logRoomMade("Clover printer: " + why + "; closing the connection from " + endpointText(*cut) +
                         ", silent longest, for the connection from " + endpointText(*newcomer));
    // Its address does not take another's place on its return at once.
    if (cutAddress != newcomerAddress) _newcomers->noteCut(cutAddress, isStatusPort ? 1 : 0);
    // As stop does: its serving task sees the connection dropped and ends.
    _shared->cut(cut);
    cut->abort();
    return true;
}

Task<> StarPrinterServer::_run(std::shared_ptr<Shared> shared, QTcpSocket* connection, bool isStatusPort) {
    std::exception_ptr failure;
    try {
        co_await _serve(shared, connection, isStatusPort);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        connection->abort();
        if (shared->onError) {
            try {
                shared->onError(failure);
            } catch (...) {
                logError("Clover printer: error handler failed: " + detail::describeException(std::current_exception()));
            }
        } else {
            shared->errorLog.logError(TCPServer::addressText(*connection), "error",
                                      "Clover printer: " + detail::describeException(failure));
        }
    } else if (connection->state() != QAbstractSocket::UnconnectedState) {
        connection->disconnectFromHost();
    }
    shared->forget(connection);
    connection->deleteLater();
    shared->taskEnded();
}

Task<> StarPrinterServer::_serve(std::shared_ptr<Shared> shared, QTcpSocket* connection, bool isStatusPort) {
    if (isStatusPort) {
        co_await _serveStatus(std::move(shared), connection);
    } else {
        co_await _servePrint(std::move(shared), connection);
    }
}

Task<> StarPrinterServer::_servePrint(std::shared_ptr<Shared> shared, QTcpSocket* connection) {
    const QString captureId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const CaptureEnd captureEnd{shared->onCaptureEnd, captureId};
    StarPrinterProtocol protocol(shared->printerStatus, shared->options.maxJobBytes);
    const auto stillServed = [&shared, connection] { return shared->connections.count(connection) > 0; };
    // Marks the connection while its job is stored (when it is still served).
    const auto markStoring = [&shared, connection](bool storing) {
        const auto served = shared->connections.find(connection);
        if (served == shared->connections.end()) return;
        served->second.storing = storing;
        // A job being stored no longer stands in another reader's way.
        shared->wakeHeldWaiters();
    };

    const auto noteHeld = [&shared, &protocol, connection](std::size_t storing) {
        shared->setHeld(connection, protocol.jobSize() + protocol.bufferedInput() + storing);
    };

    connection->write(asbBytes(shared->printerStatus));
    co_await flushSocket(connection);
    while (stillServed()) {
        // Over the bound on held job bytes, reading waits (and TCP holds the
        // sender back) instead of anyone being refused.
        while (stillServed() && !shared->mayRead(connection)) {
            Completion<> released;
            shared->heldWaiters.push_back(released);
            co_await released.result();
        }
        if (!stillServed()) co_return;
        const QByteArray chunk = co_await nextSocketChunk(connection, shared->options.readChunkBytes);
        if (chunk.isEmpty()) co_return;
        shared->heard(connection);
        if (shared->onCapture) {
            auto capturing = shared->onCapture(captureId, chunk);
            co_await std::move(capturing);
            // Dropped while the chunk was captured: hand nothing more over.
            if (!stillServed()) co_return;
        }
        protocol.add(asSpan(chunk));
        noteHeld(0);
        while (auto step = protocol.next()) {
            if (step->kind == StarPrinterStep::Kind::job) {
                QByteArray job = toQBytes(step->bytes);
                StarBytes().swap(step->bytes); // held once, not twice, while it is stored
                noteHeld(static_cast<std::size_t>(job.size()));
                markStoring(true);
                auto handling = shared->onJob(std::move(job));
                co_await std::move(handling);
                markStoring(false);
                noteHeld(0);
                shared->proved(connection);
                const StarBytes printed = protocol.finishJob();
                // Dropped by stop while the job was being stored: serve nothing more.
                if (!stillServed()) co_return;
                connection->write(toQBytes(printed));
            } else {
                connection->write(toQBytes(step->bytes));
            }
        }
        co_await flushSocket(connection);
    }
}

Task<> StarPrinterServer::_serveStatus(std::shared_ptr<Shared> shared, QTcpSocket* connection) {
    QByteArray query;
    while (shared->connections.count(connection) > 0) {
        const QByteArray chunk = co_await nextSocketChunk(connection, shared->options.readChunkBytes);
        if (chunk.isEmpty()) co_return;
        shared->heard(connection);
        query += chunk;
        if (query.size() < statusQueryLength) continue;
        const bool isQuery = query.size() == statusQueryLength && query[0] == statusQueryHead &&
                             query.count('\0') == statusQueryLength - 1;
        if (!isQuery) throw FormatError("Unknown Star status query");
        shared->proved(connection);
        const QByteArray asb = asbBytes(shared->printerStatus);
        connection->write(asb + asb);
        co_await flushSocket(connection);
        co_return;
    }
}

} // namespace kds
