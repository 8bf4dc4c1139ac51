#pragma once
// The station link's command listener: TCP on the command port, one JSON
// command per line (UTF-8, "\n"-terminated) from any number of stations.
//
// Each complete line is handed to the handler in arrival order (the handler
// queues it on the link's inbound chain); when the handler gives true and the
// command has a non-blank text "message_id", the acknowledgement is written
// on the same connection. A line that is not a JSON object is dropped.
//
// Bounds: a line longer than 1 MiB, or malformed UTF-8, ends its connection;
// a connection without traffic for 30 seconds (and no command of it still
// being handled) is closed; at most 64 peers at once and at most 8 from one
// address; a new connection takes the place of the peer that has gone
// longest without a complete command, among those of its own address when
// that address holds 8, else among all when all 64 places are taken (one log
// line per eviction); at
// most 64 commands of one peer wait in the chain, after which its reading
// pauses until they are handled; while more than 1 MiB of acknowledgements
// to a peer is unsent (it does not read them) its reading pauses until they
// drain. A failed acknowledgement write is logged once per connection.
// TCP_NODELAY is set on every connection. Every log line a peer causes goes
// through a PeerLogGate (per address and kind, across connections).
//
// Log lines use the link's prefix "ScreenCommunicationService: ".
#include <QByteArray>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "core/utils/peer_log_gate.h"

namespace kds {

class ScreenCommCommandServer {
public:
    using Json = nlohmann::ordered_json;
    // True when the message counts as handled (it is then acknowledged).
    using Handler = std::function<Task<bool>(Json message)>;
    // The acknowledgement line's object for a received "message_id".
    using AckBuilder = std::function<Json(const Json& messageId)>;

    struct Options {
        std::size_t maxLineBytes = 1 << 20;
        std::chrono::milliseconds idleTimeout{30'000};
        std::size_t maxPeers = 64;
        std::size_t maxPeersPerAddress = 8;
        qint64 maxUnsentBytes = 1 << 20;
        std::size_t maxQueuedPerPeer = 64;
        qint64 readBufferBytes = 64 * 1024;
    };

    // `scheduler` must outlive the server.
    ScreenCommCommandServer(Scheduler& scheduler, Handler handler, AckBuilder ackBuilder);
    ScreenCommCommandServer(Scheduler& scheduler, Handler handler, AckBuilder ackBuilder, Options options);
    ~ScreenCommCommandServer();
    ScreenCommCommandServer(const ScreenCommCommandServer&) = delete;
    ScreenCommCommandServer& operator=(const ScreenCommCommandServer&) = delete;

    // Listens on `address` and `port` (0 picks a free port); false with the
    // reason in `error` when listening failed.
    bool listen(const QHostAddress& address, quint16 port, std::string& error);
    bool isListening() const { return _listener != nullptr; }
    quint16 port() const;
    std::size_t peerCount() const;

private:
    struct Peer;
    void _accept(QTcpSocket* socket);
    void _read(const std::shared_ptr<Peer>& peer);
    void _drop(const std::shared_ptr<Peer>& peer, const std::string& reason);
    bool _hasOverlongLine(const std::string& buffer) const;
    void _armIdle(const std::shared_ptr<Peer>& peer);
    Task<> _handle(std::shared_ptr<Peer> peer, Json message);
    void _ack(const std::shared_ptr<Peer>& peer, const Json& message);
    bool _makeRoomFor(const std::string& address, bool sameAddress);
    bool _canRead(const Peer& peer) const;

    Scheduler& _scheduler;
    Handler _handler;
    AckBuilder _ackBuilder;
    Options _options;
    std::unique_ptr<QTcpServer> _listener;
    std::shared_ptr<std::set<std::shared_ptr<Peer>>> _peers;
    // Orders peers by their last complete command (or their arrival).
    std::uint64_t _progressCounter = 0;
    // Every line a peer can cause, per address and kind.
    PeerLogGate _log;
};

} // namespace kds
