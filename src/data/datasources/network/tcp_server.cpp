#include "data/datasources/network/tcp_server.h"

namespace kds {

// No listening socket is opened here: clients are added by whoever accepts them.
TCPServer::TCPServer() = default;

} // namespace kds
