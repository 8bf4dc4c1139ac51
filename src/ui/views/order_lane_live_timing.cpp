/*
 * Alternates between arming and firing. schedule asks each order for its next boundary and arms
 * one timer for the earliest; _fire reports the orders that are due through the callback and
 * schedules again. Between the two it keeps a pointer to the caller's order list but its own copy
 * of the settings, so a firing timer sees the list's current content.
 */
#include "ui/views/order_lane_live_timing.h"

#include <chrono>
#include <utility>

#include "ui/widgets/order_card/order_card_presenter.h"

namespace kds {

namespace {
constexpr auto kLateBoundaryRetry = std::chrono::milliseconds(1000);
} // namespace

OrderLaneLiveTiming::OrderLaneLiveTiming(const Clock& clock, Scheduler& scheduler, Due due)
    : _clock(&clock), _scheduler(&scheduler), _due(std::move(due)) {}

OrderLaneLiveTiming::~OrderLaneLiveTiming() {
    if (_timer) _timer->cancel();
}

void OrderLaneLiveTiming::setTimeSource(const Clock& clock, Scheduler& scheduler) {
    _clock = &clock;
    _scheduler = &scheduler;
    if (_timer) _timer->cancel();
    _timer.reset();
    _target.reset();
    // A list handed in earlier is aimed at again right away with the new clock, without waiting
    // for the caller.
    if (_orders) schedule(*_orders, _settings);
}

void OrderLaneLiveTiming::schedule(const std::vector<Order>& orders, const KDSSettings& settings) {
    _orders = &orders;
    _settings = settings;
    const KdsDateTime now = _clock->now();
    std::optional<KdsDateTime> earliest;
    for (const Order& order : orders) {
        const std::optional<KdsDateTime> boundary = nextLiveTimingBoundary(order, settings, now);
        if (boundary && (!earliest || boundary->isBefore(*earliest))) earliest = boundary;
    }
    // An unchanged boundary keeps its running timer, so repeated calls do not restart it. Having
    // neither a boundary nor a target also ends here.
    if (earliest == _target && (_timer || !earliest)) return;
    if (_timer) {
        _timer->cancel();
        _timer.reset();
    }
    _target = earliest;
    if (!earliest) return;
    // For 1500 microseconds the delay is (1500 + 999) / 1000 = 2 ms; zero or less gives no
    // positive delay and takes the retry.
    const std::int64_t micros = (*earliest - now).count();
    // Rounded up, so that the redraw never comes just before the boundary.
    auto delay = std::chrono::milliseconds((micros + 999) / 1000);
    // Without this pause a boundary that is not after now could make schedule and _fire follow
    // each other without rest.
    if (delay.count() <= 0) delay = kLateBoundaryRetry;
    _timer = _scheduler->after(delay, [this] { _fire(); });
}

std::set<std::string> OrderLaneLiveTiming::dueOrders(const std::vector<Order>& orders, const KDSSettings& settings,
                                                     const std::optional<KdsDateTime>& target,
                                                     const KdsDateTime& now) const {
    std::set<std::string> due;
    for (const Order& order : orders) {
        // Searches from one microsecond before the target, not from now, so the boundary the timer
        // was aimed at still lies ahead of the starting point when the timer runs late.
        const auto boundary = nextLiveTimingBoundary(order, settings, target ? target->addMicros(-1) : now);
        if (boundary && !boundary->isAfter(now)) due.insert(order.id());
    }
    return due;
}

void OrderLaneLiveTiming::_fire() {
    // Moved aside first, so that schedule finds no running timer and does not destroy the one
    // whose callback is executing.
    _fired = std::move(_timer);
    const std::optional<KdsDateTime> target = std::exchange(_target, std::nullopt);
    const KdsDateTime now = _clock->now();
    if (_orders) _due(dueOrders(*_orders, _settings, target, now), now);
    // If the callback has already called schedule and the earliest boundary is the same, this call
    // keeps that timer.
    if (_orders) schedule(*_orders, _settings);
}

} // namespace kds
