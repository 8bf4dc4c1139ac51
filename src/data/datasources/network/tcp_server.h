#pragma once
// The connected point-of-sale clients. Holds the client sockets in the order
// they were added, publishes every message a client sends (a JSON object with
// the sender's "_clientAddress" and "_clientPort" added) on messageStream, and
// after each client added or removed whether any client remains on
// connectionStream. Both streams deliver queued.
//
// Building it opens no socket; accepting and serving connections is added to
// this class by the network side of the link.
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/stream.h"

class QTcpSocket;

namespace kds {

class TCPServer {
public:
    TCPServer();
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // The connected clients, in the order they were added. Empty at first.
    const std::vector<QTcpSocket*>& clients() const { return _clients; }
    bool hasClients() const { return !_clients.empty(); }

    Stream<nlohmann::ordered_json>& messageStream() { return _messageStream; }
    Stream<bool>& connectionStream() { return _connectionStream; }

private:
    std::vector<QTcpSocket*> _clients;
    Stream<nlohmann::ordered_json> _messageStream;
    Stream<bool> _connectionStream;
};

} // namespace kds
