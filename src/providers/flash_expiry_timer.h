#pragma once
// The one one-shot timer of the orders state's short-lived highlights, aimed
// at the earliest pending expiry: aiming again at the same moment keeps the
// running timer, aiming elsewhere replaces it, no moment stops it. When it
// fires it calls back once. A timer is never destroyed inside its own
// callback.
//
// Time: the injected Clock and Scheduler, which must outlive the timer.
#include <functional>
#include <memory>
#include <optional>

#include "core/time/clock.h"

namespace kds {

class FlashExpiryTimer {
public:
    FlashExpiryTimer(const Clock& clock, Scheduler& scheduler, std::function<void()> onExpiry);
    ~FlashExpiryTimer();
    FlashExpiryTimer(const FlashExpiryTimer&) = delete;
    FlashExpiryTimer& operator=(const FlashExpiryTimer&) = delete;

    void aim(const std::optional<KdsDateTime>& expiry);
    void stop();
    bool running() const { return _timer != nullptr; }

private:
    const Clock& _clock;
    Scheduler& _scheduler;
    std::function<void()> _onExpiry;
    std::unique_ptr<TimerHandle> _timer;
    // The moment the running timer aims at.
    std::optional<KdsDateTime> _target;
    // The timer that fired last, kept until the next one fires.
    std::unique_ptr<TimerHandle> _fired;
};

} // namespace kds
