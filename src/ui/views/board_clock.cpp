#include "ui/views/board_clock.h"

#include <chrono>

namespace kds {

BoardClock::BoardClock(const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _clock(clock), _nowMs(clock.now().millisSinceEpoch()) {
    _ticker = scheduler.every(std::chrono::seconds(1), [this] { refresh(); });
}

BoardClock::~BoardClock() {
    if (_ticker) _ticker->cancel();
}

void BoardClock::refresh() {
    const qint64 now = _clock.now().millisSinceEpoch();
    if (now == _nowMs) return;
    _nowMs = now;
    emit nowChanged();
}

} // namespace kds
