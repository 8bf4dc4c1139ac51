#pragma once
// A test's own clock and scheduler handed to the registry (where the board's
// lanes look them up) without giving the registry their ownership.
#include <functional>
#include <memory>

#include "core/time/clock.h"

namespace kds::test {

class ClockView final : public Clock {
public:
    explicit ClockView(const Clock& clock) : _clock(clock) {}
    KdsDateTime now() const override { return _clock.now(); }

private:
    const Clock& _clock;
};

class SchedulerView final : public Scheduler {
public:
    explicit SchedulerView(Scheduler& scheduler) : _scheduler(scheduler) {}
    std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) override {
        return _scheduler.every(interval, std::move(callback));
    }
    std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) override {
        return _scheduler.after(delay, std::move(callback));
    }

private:
    Scheduler& _scheduler;
};

} // namespace kds::test
