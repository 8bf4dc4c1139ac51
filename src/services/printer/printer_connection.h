#pragma once
// The network paper printer endpoint: a host (none until configured) and a
// port (9100 at first). The paper printer service points it at the printer
// address from the settings.
#include <cstdint>
#include <optional>
#include <string>

namespace kds {

inline constexpr std::int64_t kDefaultPrinterPort = 9100;

class PrinterConnection {
public:
    PrinterConnection() = default;
    virtual ~PrinterConnection() = default;

    void configure(std::string host, std::int64_t port);

    const std::optional<std::string>& host() const { return _host; }
    std::int64_t port() const { return _port; }

private:
    std::optional<std::string> _host;
    std::int64_t _port = kDefaultPrinterPort;
};

} // namespace kds
