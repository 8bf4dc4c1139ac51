#pragma once
// The customer display's board, kept up to date: recomputed at every
// notification of the orders state and once more, by one one-shot timer, at
// the earliest moment an entry leaves the board, so expired numbers go away
// without any order event.
//
// It remembers, per guest order, since when it is ready: an order that turns
// ready while this display watches it as preparing is ready from that
// refresh; one already ready when first seen (after a restart) is ready from
// its latest ticket. A key that is not ready in a refresh forgets its time.
//
// Time: the injected Clock (local time) and Scheduler.
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/time/clock.h"
#include "data/models/order.h"
#include "services/customer_display/customer_display_projection.h"

namespace kds {

class OrdersProvider;

class CustomerDisplayController : public QObject {
    Q_OBJECT
public:
    // The current active orders; read once per refresh, never kept.
    using OrdersSource = std::function<const std::vector<Order>&()>;

    // Listens to the orders state and computes the first board without
    // notifying. Everything passed in must outlive the controller.
    CustomerDisplayController(OrdersProvider& ordersState, OrdersSource orders, std::chrono::minutes readyDuration,
                              std::chrono::minutes waitingDuration, const Clock& clock, Scheduler& scheduler,
                              QObject* parent = nullptr);
    ~CustomerDisplayController() override;

    const CustomerDisplayBoard& board() const { return _board; }
    std::chrono::minutes readyDuration() const { return _readyDuration; }
    std::chrono::minutes waitingDuration() const { return _waitingDuration; }

    // Refreshes with notification when either differs; else does nothing.
    void setDurations(std::chrono::minutes readyDuration, std::chrono::minutes waitingDuration);
    // Stops the timer and the subscription; a refresh afterwards does nothing.
    void dispose();

signals:
    void changed();

private:
    friend class CustomerDisplayControllerTestPeer;

    // Recomputes the board and arms the timer for its next change; emits
    // `changed` when `notify`. Does nothing once disposed.
    void _refresh(bool notify = true);

    OrdersProvider& _ordersState;
    OrdersSource _orders;
    std::chrono::minutes _readyDuration;
    std::chrono::minutes _waitingDuration;
    const Clock& _clock;
    Scheduler& _scheduler;
    CustomerDisplayBoard _board;
    std::map<std::string, KdsDateTime> _readySince;
    std::set<std::string> _preparingKeys;
    std::unique_ptr<TimerHandle> _timer;
    // The timer that fired last, kept so that no timer is destroyed inside
    // its own callback.
    std::unique_ptr<TimerHandle> _firedTimer;
    QMetaObject::Connection _subscription;
    bool _disposed = false;
};

} // namespace kds
