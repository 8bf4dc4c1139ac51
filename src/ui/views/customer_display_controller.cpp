/*
 * Turns the order list into the display's board through one funnel: order notifications, changed
 * durations and the timer all end in _refresh. Each pass first updates the ready times, using the
 * preparing keys left by the pass before, then replaces those keys, projects the board and arms
 * the timer for the board's next change. After dispose the cycle cannot start again.
 */
#include "ui/views/customer_display_controller.h"

#include <algorithm>

#include "providers/orders_provider.h"

namespace kds {

CustomerDisplayController::CustomerDisplayController(OrdersProvider& ordersState, OrdersSource orders,
                                                     std::chrono::minutes readyDuration,
                                                     std::chrono::minutes waitingDuration, const Clock& clock,
                                                     Scheduler& scheduler, QObject* parent)
    : QObject(parent), _ordersState(ordersState), _orders(std::move(orders)), _readyDuration(readyDuration),
      _waitingDuration(waitingDuration), _clock(clock), _scheduler(scheduler) {
    _subscription = connect(&_ordersState, &OrdersProvider::changed, this, [this] { _refresh(true); });
    // No receiver can be connected to changed during construction, so a signal here would reach
    // nobody.
    _refresh(false);
}

CustomerDisplayController::~CustomerDisplayController() { dispose(); }

void CustomerDisplayController::setDurations(std::chrono::minutes readyDuration, std::chrono::minutes waitingDuration) {
    if (readyDuration == _readyDuration && waitingDuration == _waitingDuration) return;
    _readyDuration = readyDuration;
    _waitingDuration = waitingDuration;
    _refresh(true);
}

void CustomerDisplayController::dispose() {
    if (_disposed) return;
    _disposed = true;
    if (_timer) _timer->cancel();
    QObject::disconnect(_subscription);
    disconnect(this, &CustomerDisplayController::changed, nullptr, nullptr);
}

void CustomerDisplayController::_refresh(bool notify) {
    if (_disposed) return;
    const KdsDateTime now = _clock.now();
    const std::vector<CustomerBoardEntry> entries = CustomerDisplayProjection::statuses(_orders());

    // The pointers refer into entries, which stays unmodified until this pass ends. If a key
    // occurs twice, emplace keeps the first entry.
    std::map<std::string, const CustomerBoardEntry*> readyNow;
    for (const CustomerBoardEntry& entry : entries) {
        if (entry.status == CustomerOrderStatus::ready) readyNow.emplace(entry.key, &entry);
    }
    // An order that goes back to preparing loses its time here, so turning ready again starts a
    // new window.
    std::erase_if(_readySince, [&](const auto& item) { return !readyNow.count(item.first); });
    for (const auto& [key, entry] : readyNow) {
        if (_readySince.count(key)) continue;
        // Turned ready while watched: from now; already ready when first seen:
        // from its latest ticket.
        _readySince.emplace(key, _preparingKeys.count(key) ? now : entry->statusTime);
    }
    // Replaced only after the ready times are set, since those need the previous refresh's keys.
    // Clearing them earlier would make an order that just turned ready take its ticket time
    // instead of now.
    _preparingKeys.clear();
    for (const CustomerBoardEntry& entry : entries) {
        if (entry.status == CustomerOrderStatus::preparing) _preparingKeys.insert(entry.key);
    }

    _board = CustomerDisplayProjection::board(entries, now, _readyDuration, _readySince, _waitingDuration);

    if (_timer) {
        _timer->cancel();
        _firedTimer = std::move(_timer);
    }
    if (_board.nextChange) {
        // Rounded up to the next millisecond: a timer a fraction early would
        // find the entry still inside its window and arm itself again at once.
        const auto remaining = std::max(std::chrono::microseconds(0), *_board.nextChange - now);
        // With 1500 microseconds left the delay is 2 ms; a change already past was raised to 0
        // above and gives no delay.
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(remaining);
        _timer = _scheduler.after(delay, [this] { _refresh(true); });
    }
    if (notify) emit changed();
}

} // namespace kds
