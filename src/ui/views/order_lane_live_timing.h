#pragma once
// The live-timed headers of a lane (a completed but unbumped order that keeps
// its timer) change colour at their warning and late boundaries while nothing
// else happens: one one-shot timer, aimed at the earliest boundary of the
// lane's orders, calls back with the ids of the orders whose boundary has
// come. A boundary that has already passed is looked at again after a
// second. A timer is never destroyed inside its own callback.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time/clock.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"

namespace kds {

class OrderLaneLiveTiming {
public:
    using Due = std::function<void(const std::set<std::string>& orderIds, const KdsDateTime& now)>;

    // The clock and scheduler must outlive the object (or be replaced first).
    OrderLaneLiveTiming(const Clock& clock, Scheduler& scheduler, Due due);
    ~OrderLaneLiveTiming();
    OrderLaneLiveTiming(const OrderLaneLiveTiming&) = delete;
    OrderLaneLiveTiming& operator=(const OrderLaneLiveTiming&) = delete;

    // Drops the running timer; the next schedule() aims anew.
    void setTimeSource(const Clock& clock, Scheduler& scheduler);
    // Aims at the earliest boundary of `orders`, which must stay alive and are
    // read again when the timer fires (until the next call).
    void schedule(const std::vector<Order>& orders, const KDSSettings& settings);
    // The orders of `orders` whose boundary came by `now` (since the one aimed at).
    std::set<std::string> dueOrders(const std::vector<Order>& orders, const KDSSettings& settings,
                                    const std::optional<KdsDateTime>& target, const KdsDateTime& now) const;

private:
    void _fire();

    const Clock* _clock;
    Scheduler* _scheduler;
    Due _due;
    const std::vector<Order>* _orders = nullptr;
    KDSSettings _settings = KDSSettings::defaults();
    std::unique_ptr<TimerHandle> _timer;
    // The timer that fired last; kept until the next one fires.
    std::unique_ptr<TimerHandle> _fired;
    std::optional<KdsDateTime> _target;
};

} // namespace kds
