#pragma once
// Notifications of one object paced to the screen: request() asks for one
// before the next frame (however many requests come in between), flush()
// delivers at once and takes a waiting request along. Without a pacer every
// request is delivered at once.
//
// A paced delivery asked for, or whose frame comes, while the station took
// in outside work less than kIntakeQuiet ago waits until intake is quiet or
// it has waited kMaxIntakeHold: the acknowledgement of the next message of a
// burst does not wait behind the board. It is looked at again when the last
// intake will be kIntakeQuiet old or the hold runs out, whichever comes
// first (at least kIntakeRecheck later), and asks for a frame only then: a
// wait wakes the loop and draws a frame once per look, not every few
// milliseconds, and a request during intake draws no frame that would only
// hold.
//
// Time: the injected Clock and Scheduler. The pacer and the intake activity
// must outlive the notifier or be replaced first.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/frame_pacer.h"
#include "core/async/intake_activity.h"
#include "core/time/clock.h"

namespace kds {

class PacedNotifier {
public:
    static constexpr std::chrono::milliseconds kIntakeQuiet = kIntakeQuietTime;
    static constexpr std::chrono::milliseconds kIntakeRecheck{4};
    static constexpr std::chrono::milliseconds kMaxIntakeHold{250};

    // `deliver` is called for each delivery; the clock and scheduler must
    // outlive the notifier.
    PacedNotifier(const Clock& clock, Scheduler& scheduler, std::function<void()> deliver);
    ~PacedNotifier();
    PacedNotifier(const PacedNotifier&) = delete;
    PacedNotifier& operator=(const PacedNotifier&) = delete;

    void setFramePacer(FramePacer* pacer) { _framePacer = pacer; }
    void setIntakeActivity(const IntakeActivity* intake) { _intake = intake; }

    // A delivery before the next frame (at once without a pacer).
    void request();
    // Delivers now; a waiting request is answered by it.
    void flush();
    // Nothing is delivered afterwards.
    void stop();
    bool pending() const { return _pending; }
    // The station took in outside work less than kIntakeQuiet ago.
    bool intakeActive() const { return _intake && _intake->activeWithin(kIntakeQuiet); }

private:
    void _askForFrame();
    // The paced delivery's turn: now, or later while intake is active.
    void _deliverUnlessIntakeActive();
    // While intake is active and the hold has time left: aims the next look
    // and answers true.
    bool _holdForIntake();

    const Clock& _clock;
    Scheduler& _scheduler;
    std::function<void()> _deliver;
    FramePacer* _framePacer = nullptr;
    const IntakeActivity* _intake = nullptr;
    bool _pending = false;
    bool _stopped = false;
    std::optional<KdsDateTime> _heldForIntakeSince;
    std::unique_ptr<TimerHandle> _intakeRecheck;
    // Rechecks replaced while one of them may be firing; destroyed at the next one.
    std::vector<std::unique_ptr<TimerHandle>> _retired;
    // Frame tasks hold this, not the notifier: a notifier gone before its
    // frame is never called back.
    std::shared_ptr<PacedNotifier*> _self;
};

} // namespace kds
