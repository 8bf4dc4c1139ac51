/*
 * Caches the injected clock's time in milliseconds, reading it again on the second beat and at
 * blink start, and signals only when the value moved.
 */
#include "ui/views/board_clock.h"

namespace kds {

BoardClock::BoardClock(const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _clock(clock), _nowMs(clock.now().millisSinceEpoch()), _beat(SecondBeat::shared(scheduler)),
      _listening(SecondBeat::listen(_beat, [this] { refresh(); })), _blink(BlinkClock::shared(scheduler)) {
    _blink->setStartObserver([this] {
        refresh();
        _beat->restart();
    });
}

// The observer captures this object, so it is taken off the blink clock before the object goes.
BoardClock::~BoardClock() { _blink->setStartObserver(nullptr); }

void BoardClock::refresh() {
    const qint64 now = _clock.now().millisSinceEpoch();
    if (now == _nowMs) return;
    _nowMs = now;
    emit nowChanged();
}

} // namespace kds
