/*
 * Simulates timers on a counter that moves when a test calls advance. Making a timer stores its
 * due moment and callback in the scheduler's map and hands out a handle that knows just the id.
 * Cancelling or destroying the handle erases the entry.
 */
#include "core/time/fake_clock.h"

namespace kds {

class FakeTimerHandle final : public TimerHandle {
public:
    FakeTimerHandle(FakeScheduler* scheduler, std::uint64_t id, std::weak_ptr<bool> alive)
        : _scheduler(scheduler), _id(id), _alive(std::move(alive)) {}
    ~FakeTimerHandle() override { cancel(); }
    void cancel() override {
        // The scheduler owns the flag behind _alive, so a handle that outlives it skips the
        // dangling pointer. Erasing an id already gone does nothing, which makes a second cancel,
        // or one after a single shot fired, harmless.
        if (!_alive.expired()) _scheduler->_timers.erase(_id);
    }

private:
    FakeScheduler* _scheduler;
    std::uint64_t _id;
    std::weak_ptr<bool> _alive;
};

std::unique_ptr<TimerHandle> FakeScheduler::every(std::chrono::milliseconds interval, std::function<void()> callback) {
    // A stored interval of zero means one shot, so a repeat of 0 ms becomes 1 ms: first due at
    // once, then every millisecond.
    return _add(interval, interval.count() > 0 ? interval : std::chrono::milliseconds(1), std::move(callback));
}

std::unique_ptr<TimerHandle> FakeScheduler::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    return _add(delay, std::chrono::milliseconds(0), std::move(callback));
}

std::unique_ptr<TimerHandle> FakeScheduler::_add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                                 std::function<void()> callback) {
    const auto id = _nextId++;
    _timers.emplace(id, Timer{_elapsed + delay, interval, std::move(callback)});
    return std::make_unique<FakeTimerHandle>(this, id, _alive);
}

void FakeScheduler::advance(std::chrono::milliseconds by) {
    const auto target = _elapsed + by;
    for (;;) {
        // The earliest due timer; ties fire in the order they were made.
        auto next = _timers.end();
        for (auto it = _timers.begin(); it != _timers.end(); ++it) {
            if (it->second.due <= target && (next == _timers.end() || it->second.due < next->second.due)) next = it;
        }
        if (next == _timers.end()) break;
        if (_clock) _clock->advance(next->second.due - _elapsed);
        _elapsed = next->second.due;
        // Copied, and the entry rescheduled or erased before the call, because the callback may
        // cancel its own timer or add others. With a 1000 ms repeat, advance(2500) from zero fires
        // at 1000 and 2000, leaves 3000 due, and moves the last 500 below.
        auto callback = next->second.callback;
        if (next->second.interval.count() > 0) {
            next->second.due += next->second.interval;
        } else {
            _timers.erase(next);
        }
        callback();
    }
    if (_clock) _clock->advance(target - _elapsed);
    _elapsed = target;
}

} // namespace kds
