#pragma once
// The paper ticket printer. Keeps the last settings record given to
// configure() and decides from it whether a ticket is printed:
//   printOrder / printOrderItems   need a settings record and printerEnabled;
//                                  printOrderItems also a non-empty item list
//   printOrderIfEnabled            additionally autoPrintOnNewOrder
//   printOrderItemsIfEnabled       additionally autoPrintOnBump
// A ticket goes to the network printer when printerIsNetwork is on; there is
// no USB transport. Every print operation yields whether the ticket was
// handed to the printer and never throws; failures are logged as one line.
// The order and items are copied before the first suspension, so callers need
// not keep them alive while the print runs.
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "core/async/task.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_item.h"
#include "services/printer/printer_connection.h"

namespace kds {

class Clock;

class PrinterService {
public:
    // The connection (and the clock, when given) must outlive the service.
    // Building it opens nothing. The info line's time comes from `clock`, the
    // system clock when null.
    explicit PrinterService(PrinterConnection& connection, const Clock* clock = nullptr)
        : _connection(connection), _clock(clock) {}
    virtual ~PrinterService() = default;
    PrinterService(const PrinterService&) = delete;
    PrinterService& operator=(const PrinterService&) = delete;

    // Keeps the record; when the printer is enabled, networked and has a
    // non-empty address, points the connection at that address and port
    // (otherwise an earlier address stays).
    virtual void configure(const KDSSettings& settings);

    // The whole order, when the printer is enabled.
    virtual Task<bool> printOrder(const Order& order);
    // The whole order, when enabled and printing of new orders is on.
    virtual Task<bool> printOrderIfEnabled(const Order& order);
    // The order's header with only `items`, in their order, when enabled and
    // the list is not empty.
    virtual Task<bool> printOrderItems(const Order& order, const std::vector<OrderItem>& items);
    // printOrderItems, when enabled and printing on bump is on.
    virtual Task<bool> printOrderItemsIfEnabled(const Order& order, const std::vector<OrderItem>& items);

    PrinterConnection& connection() { return _connection; }
    const std::optional<KDSSettings>& settings() const { return _settings; }

private:
    // The ticket bytes of the order (or of `itemsOverride` under its header)
    // with the current settings; see printer_ticket.h for the layout.
    Task<QByteArray> _generateTicket(const Order& order, std::optional<std::vector<OrderItem>> itemsOverride = std::nullopt) const;
    bool _isEnabled() const;
    // Chooses the transport for one ticket.
    Task<bool> _dispatch(Order order, std::optional<std::vector<OrderItem>> items);
    // Builds the ticket and sends it to the network printer.
    Task<bool> _print(Order order, std::optional<std::vector<OrderItem>> items);

    PrinterConnection& _connection;
    const Clock* _clock;
    std::optional<KDSSettings> _settings;
};

} // namespace kds
