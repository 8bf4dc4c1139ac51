#include "ui/views/blink_clock.h"

#include "core/utils/listener_map.h"

namespace kds {

BlinkClock::Hold::~Hold() { _clock->_release(_id); }

BlinkClock::~BlinkClock() {
    if (_timer) _timer->cancel();
    if (_stoppedTimer) _stoppedTimer->cancel();
}

std::shared_ptr<BlinkClock> BlinkClock::shared(Scheduler& scheduler) {
    // Weak: a clock nobody uses is gone, so a scheduler made later at the
    // same address never meets a clock of the one before.
    static std::map<Scheduler*, std::weak_ptr<BlinkClock>> clocks;
    std::weak_ptr<BlinkClock>& slot = clocks[&scheduler];
    if (std::shared_ptr<BlinkClock> clock = slot.lock()) return clock;
    std::erase_if(clocks, [](const auto& entry) { return entry.second.expired(); });
    auto clock = std::make_shared<BlinkClock>(scheduler);
    clocks[&scheduler] = clock;
    return clock;
}

std::unique_ptr<BlinkClock::Hold> BlinkClock::hold(const std::shared_ptr<BlinkClock>& clock, Listener listener) {
    const int id = clock->_nextId++;
    clock->_listeners.emplace(id, std::move(listener));
    if (!clock->_timer) {
        clock->_phase = true;
        clock->_timer = clock->_scheduler.every(kInterval, [raw = clock.get()] { raw->_flip(); });
        if (clock->_startObserver) clock->_startObserver();
    }
    return std::unique_ptr<Hold>(new Hold(clock, id));
}

void BlinkClock::_release(int id) {
    _listeners.erase(id);
    if (!_listeners.empty() || !_timer) return;
    _timer->cancel();
    // Never destroyed inside its own callback.
    if (_flipping) _stoppedTimer = std::move(_timer);
    _timer.reset();
    _phase = false;
}

void BlinkClock::_flip() {
    _stoppedTimer.reset();
    _phase = !_phase;
    _flipping = true;
    // A listener may let go (or another join) while hearing the flip.
    callEachListener(_listeners, _phase);
    _flipping = false;
}

} // namespace kds
