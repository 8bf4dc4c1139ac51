#pragma once
// The board's notion of now for QML: the running timers of the cards and the
// "minutes ago" of the recall list read nowMs, which ticks on the injected
// scheduler's shared once-a-second beat (SecondBeat, which the engine's state
// tick also hears, so a second wakes the loop once), so one timer serves
// every card and tests and the snapshot program can fix the time. When the
// board's blink starts, the clock reads the time and restarts the beat, which
// then falls on the blink's lit flips, so the timers and the blink change in
// the same frames.
#include <QObject>

#include <memory>

#include "core/time/clock.h"
#include "core/time/second_beat.h"
#include "ui/views/blink_clock.h"

namespace kds {

class BoardClock : public QObject {
    Q_OBJECT
    // Milliseconds since the epoch at the last tick.
    Q_PROPERTY(qint64 nowMs READ nowMs NOTIFY nowChanged)

public:
    // The clock and scheduler must outlive this object; ticking starts at once.
    BoardClock(const Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
    ~BoardClock() override;

    qint64 nowMs() const { return _nowMs; }
    const Clock& clock() const { return _clock; }
    // Reads the clock again and notifies when the millisecond changed.
    Q_INVOKABLE void refresh();

signals:
    void nowChanged();

private:
    const Clock& _clock;
    qint64 _nowMs = 0;

    std::shared_ptr<SecondBeat> _beat;
    std::unique_ptr<SecondBeat::Listening> _listening;
    std::shared_ptr<BlinkClock> _blink;
};

} // namespace kds
