/*
 * Merges any number of requests into one call of the deliver callback. A request sets the pending
 * flag and leads either to a frame task or, during intake, to a timer that later asks for a frame;
 * the frame task checks intake again before it delivers. Every delivery goes through flush(),
 * which ends the wait. Frame tasks and timers can fire late, so they check that the notifier still
 * exists and that something is pending.
 */
#include "providers/paced_notifier.h"

#include <algorithm>
#include <utility>

namespace kds {

PacedNotifier::PacedNotifier(const Clock& clock, Scheduler& scheduler, std::function<void()> deliver)
    : _clock(clock), _scheduler(scheduler), _deliver(std::move(deliver)),
      _self(std::make_shared<PacedNotifier*>(this)) {}

PacedNotifier::~PacedNotifier() {
    *_self = nullptr;
    if (_intakeRecheck) _intakeRecheck->cancel();
}

void PacedNotifier::request() {
    if (!_framePacer) {
        flush();
        return;
    }
    if (_pending || _stopped) return;
    _pending = true;
    // While intake goes on no frame is asked for yet: it would only hold.
    if (!_holdForIntake()) _askForFrame();
}

void PacedNotifier::_askForFrame() {
    // A frame task is not withdrawn when flush() comes first; it then finds nothing pending and
    // does nothing.
    _framePacer->beforeNextFrame([self = std::weak_ptr<PacedNotifier*>(_self)] {
        const auto alive = self.lock();
        PacedNotifier* notifier = alive ? *alive : nullptr;
        if (notifier && notifier->_pending) notifier->_deliverUnlessIntakeActive();
    });
}

void PacedNotifier::_deliverUnlessIntakeActive() {
    _retired.clear();
    if (_holdForIntake()) return;
    flush();
}

bool PacedNotifier::_holdForIntake() {
    if (!_intake || !_framePacer || !_intake->activeWithin(kIntakeQuiet)) return false;
    const KdsDateTime now = _clock.now();
    // Set at the first hold only and kept until flush(), so repeated looks cannot stretch the
    // wait.
    if (!_heldForIntakeSince) _heldForIntakeSince = now;
    const KdsDateTime holdEnds = _heldForIntakeSince->add(kMaxIntakeHold);
    if (!now.isBefore(holdEnds)) return false;
    if (_intakeRecheck) {
        _intakeRecheck->cancel();
        _retired.push_back(std::move(_intakeRecheck));
    }
    const std::optional<KdsDateTime> quiet = _intake->quietFrom(kIntakeQuiet);
    const KdsDateTime lookAgain = quiet && quiet->isBefore(holdEnds) ? *quiet : holdEnds;
    // Whole milliseconds, rounded up: a look a little early would only hold again.
    const auto until = std::chrono::ceil<std::chrono::milliseconds>(lookAgain - now);
    // With 1 ms of the hold left, the next look comes after 4 ms, at about 253 ms; the hold is
    // then over and the frame delivers.
    const auto delay = std::max(until, kIntakeRecheck);
    _intakeRecheck = _scheduler.after(delay, [self = std::weak_ptr<PacedNotifier*>(_self)] {
        const auto alive = self.lock();
        PacedNotifier* notifier = alive ? *alive : nullptr;
        if (!notifier || !notifier->_pending || notifier->_stopped) return;
        if (!notifier->_framePacer) {
            notifier->flush();
            return;
        }
        notifier->_askForFrame();
    });
    return true;
}

void PacedNotifier::flush() {
    // Cleared before the callback runs, so a request made during delivery counts as a new one.
    _pending = false;
    _heldForIntakeSince.reset();
    if (_stopped) return;
    _deliver();
}

void PacedNotifier::stop() {
    _stopped = true;
    _pending = false;
    if (_intakeRecheck) _intakeRecheck->cancel();
}

} // namespace kds
