#include "ui/views/board_clock.h"

#include <chrono>

namespace kds {

BoardClock::BoardClock(const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _clock(clock), _nowMs(clock.now().millisSinceEpoch()), _scheduler(scheduler),
      _blink(BlinkClock::shared(scheduler)) {
    _restartTicker();
    _blink->setStartObserver([this] {
        refresh();
        _restartTicker();
    });
}

BoardClock::~BoardClock() {
    _blink->setStartObserver(nullptr);
    if (_ticker) _ticker->cancel();
}

void BoardClock::_restartTicker() {
    if (_ticker) _ticker->cancel();
    // Kept, not destroyed: this may run inside the old ticker's callback.
    _retiredTicker = std::move(_ticker);
    _ticker = _scheduler.every(std::chrono::seconds(1), [this] { refresh(); });
}

void BoardClock::refresh() {
    const qint64 now = _clock.now().millisSinceEpoch();
    if (now == _nowMs) return;
    _nowMs = now;
    emit nowChanged();
}

} // namespace kds
