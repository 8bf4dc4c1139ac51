#pragma once
// Test doubles for the clock and the scheduler. FakeScheduler::advance moves
// the linked FakeClock forward and fires every timer that falls due, in time
// order, without waiting.
#include <cstdint>
#include <map>
#include <memory>

#include "core/time/clock.h"

namespace kds {

// advance() is time passing (both readings move); set() is the wall clock
// stepped (a time put right): the steady reading stays.
class FakeClock final : public Clock {
public:
    explicit FakeClock(KdsDateTime start) : _now(start) {}
    KdsDateTime now() const override { return _now; }
    std::chrono::microseconds steadyNow() const override { return _steady; }
    void set(KdsDateTime now) { _now = now; }
    void advance(std::chrono::microseconds by) {
        _now = _now.add(by);
        _steady += by;
    }

private:
    KdsDateTime _now;
    std::chrono::microseconds _steady{0};
};

class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(FakeClock* clock = nullptr) : _clock(clock) {}

    std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) override;
    std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) override;

    // Moves time forward by `by`, firing due timers (and advancing the clock to
    // each timer's moment before it fires).
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds elapsed() const { return _elapsed; }
    std::size_t activeTimers() const { return _timers.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval; // zero: one shot
        std::function<void()> callback;
    };
    friend class FakeTimerHandle;

    std::unique_ptr<TimerHandle> _add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                      std::function<void()> callback);

    FakeClock* _clock;
    std::chrono::milliseconds _elapsed{0};
    std::uint64_t _nextId = 1;
    std::map<std::uint64_t, Timer> _timers;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kds
