/*
 * Runs at most one scheduled timer for the nearest expiry and remembers its moment, so that
 * repeated calls to aim do not restart it.
 */
#include "providers/flash_expiry_timer.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kds {

FlashExpiryTimer::FlashExpiryTimer(const Clock& clock, Scheduler& scheduler, std::function<void()> onExpiry)
    : _clock(clock), _scheduler(scheduler), _onExpiry(std::move(onExpiry)) {}

// The scheduled callback captures this, so a pending timer is cancelled before the object goes.
FlashExpiryTimer::~FlashExpiryTimer() { stop(); }

void FlashExpiryTimer::aim(const std::optional<KdsDateTime>& expiry) {
    if (!expiry) {
        stop();
        return;
    }
    if (_timer && _target == expiry) return;
    stop();
    // An expiry already past gives a delay of zero, not a negative one.
    const auto remaining = std::max(std::chrono::microseconds(0), *expiry - _clock.now());
    // Rounded up: a timer a fraction early would find nothing expired yet.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    _target = expiry;
    _timer = _scheduler.after(delay, [this] {
        // The move keeps the handle alive during its own callback and empties _timer, so _onExpiry
        // may call aim again.
        _fired = std::move(_timer);
        _target.reset();
        _onExpiry();
    });
}

void FlashExpiryTimer::stop() {
    _target.reset();
    if (!_timer) return;
    _timer->cancel();
    _timer.reset();
}

} // namespace kds
