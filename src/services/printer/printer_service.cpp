/*
 * Decides whether a ticket is printed, builds its bytes and hands them to the network connection.
 * configure() stores the settings that later calls read; until it has run, the print calls yield
 * false. The public calls check their switches and lead into _dispatch, which checks the
 * transport, and then _print, which awaits _generateTicket before it sends. A std::exception
 * thrown while the ticket is built ends as a log line and false.
 */
#include "services/printer/printer_service.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/text_normalize.h"
#include "services/printer/printer_ticket.h"

namespace kds {

void PrinterService::configure(const KDSSettings& settings) {
    // Stored ahead of the early returns, so switching the printer off takes effect although the
    // connection is left as it was.
    _settings = settings;
    const auto& f = settings.fields();
    if (!f.printerEnabled || !f.printerIsNetwork || !f.printerIp) return;
    // A blank address counts as none, so it cannot displace a working one.
    const auto host = trimText(*f.printerIp);
    if (host.empty()) return;
    _connection.configure(std::string(host), f.printerPort);
}

bool PrinterService::_isEnabled() const { return _settings && _settings->printerEnabled(); }

Task<bool> PrinterService::printOrder(const Order& order) {
    if (!_isEnabled()) co_return false;
    co_return co_await _dispatch(order, std::nullopt);
}

Task<bool> PrinterService::printOrderIfEnabled(const Order& order) {
    if (!_isEnabled() || !_settings->autoPrintOnNewOrder()) co_return false;
    co_return co_await printOrder(order);
}

Task<bool> PrinterService::printOrderItems(const Order& order, const std::vector<OrderItem>& items) {
    if (!_isEnabled() || items.empty()) co_return false;
    co_return co_await _dispatch(order, items);
}

Task<bool> PrinterService::printOrderItemsIfEnabled(const Order& order, const std::vector<OrderItem>& items) {
    if (!_isEnabled() || !_settings->autoPrintOnBump()) co_return false;
    co_return co_await printOrderItems(order, items);
}

// Relies on its callers having passed _isEnabled(), which proves that _settings holds a record.
// Without a value, items means the whole order; with one, just those lines.
Task<bool> PrinterService::_dispatch(Order order, std::optional<std::vector<OrderItem>> items) {
    if (!_settings->printerIsNetwork()) {
        logLine("PrinterService: USB printing not implemented");
        co_return false;
    }
    co_return co_await _print(std::move(order), std::move(items));
}

Task<QByteArray> PrinterService::_generateTicket(const Order& order, std::optional<std::vector<OrderItem>> itemsOverride) const {
    if (!_settings) throw StateError("No printer settings");
    static const SystemClock systemClock;
    const Clock& clock = _clock ? *_clock : systemClock;
    co_return co_await buildPrinterTicket(order, itemsOverride, *_settings, clock.now());
}

// The ticket generator and the network send live here alone; everything above
// is the decision whether to print.
Task<bool> PrinterService::_print(Order order, std::optional<std::vector<OrderItem>> items) {
    std::string failure;
    QByteArray ticket;
    try {
        ticket = co_await _generateTicket(order, std::move(items));
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Building and sending stay separate steps: a ticket whose build failed stops here, so no
    // connection is opened for it.
    if (!failure.empty()) {
        logLine("PrinterService: Print failed: " + failure);
        co_return false;
    }
    co_return co_await _connection.sendAndClose(std::move(ticket));
}

} // namespace kds
