#pragma once
// The network paper printer endpoint: a host (none until configured) and a
// port (9100 at first). The paper printer service points it at the printer
// address from the settings. Each ticket goes out on a fresh TCP connection:
// connect (5 s limit), write every byte, close.
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async/task.h"

namespace kds {

inline constexpr std::int64_t kDefaultPrinterPort = 9100;

class PrinterConnection {
public:
    static constexpr std::chrono::milliseconds connectTimeout{5000};
    // A printer that stops taking bytes must not hold a ticket's task forever.
    static constexpr std::chrono::milliseconds writeTimeout{30000};

    PrinterConnection() = default;
    virtual ~PrinterConnection() = default;

    void configure(std::string host, std::int64_t port);

    const std::optional<std::string>& host() const { return _host; }
    std::int64_t port() const { return _port; }

    // Sends one ticket on its own connection; true once every byte was
    // written and the connection closed. Failures are logged, never thrown.
    virtual Task<bool> sendAndClose(QByteArray bytes);

private:
    std::optional<std::string> _host;
    std::int64_t _port = kDefaultPrinterPort;
};

} // namespace kds
