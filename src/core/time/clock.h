#pragma once
// The injectable clock and timer scheduler. Everything that reads the time or
// waits for it goes through these, so tests drive 1-second ticks and
// 10-second highlights with the fakes instead of sleeping.
#include <chrono>
#include <functional>
#include <memory>

#include "core/utils/kds_date_time.h"

namespace kds {

class Clock {
public:
    virtual ~Clock() = default;
    // The current time as a local date, to the microsecond.
    virtual KdsDateTime now() const = 0;
    KdsDateTime nowUtc() const { return now().toUtc(); }
    // A reading that only time passing moves: a step of the wall clock (a
    // time put right, either way) leaves it alone. For spans within one run;
    // its zero is arbitrary and a restart starts it again.
    virtual std::chrono::microseconds steadyNow() const = 0;
};

class SystemClock final : public Clock {
public:
    KdsDateTime now() const override;
    std::chrono::microseconds steadyNow() const override;
};

// A running timer; destroying or cancelling it stops it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Calls `callback` every `interval` until the handle is cancelled or destroyed.
    virtual std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) = 0;
    // Calls `callback` once after `delay`.
    virtual std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
};

// Timers on the Qt event loop.
class QtScheduler final : public Scheduler {
public:
    std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) override;
};

// The process's system clock and Qt scheduler, for services built without
// injected ones.
const Clock& processClock();
Scheduler& processScheduler();

} // namespace kds
