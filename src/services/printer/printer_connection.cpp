#include "services/printer/printer_connection.h"

#include <utility>

namespace kds {

void PrinterConnection::configure(std::string host, std::int64_t port) {
    _host = std::move(host);
    _port = port;
}

} // namespace kds
