#pragma once
// The board's one blink: every lane and the summary bar follow the same
// phase, so two flashing things on the screen never blink out of step, and
// one flip costs one frame for all of them.
//
// The clock runs while anyone holds it: lit when the first holder comes,
// flipped every 500 ms on one timer, stopped (unlit) when the last holder
// lets go. A holder that joins a running blink takes its current phase.
// Every holder hears a flip in the same timer callback.
//
// One clock per scheduler (shared()); it lives as long as someone keeps the
// pointer, and its scheduler must outlive it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "core/time/clock.h"

namespace kds {

class BlinkClock {
public:
    static constexpr std::chrono::milliseconds kInterval{500};
    using Listener = std::function<void(bool phase)>;

    // Releases its place in the blink when destroyed.
    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class BlinkClock;
        Hold(std::shared_ptr<BlinkClock> clock, int id) : _clock(std::move(clock)), _id(id) {}
        std::shared_ptr<BlinkClock> _clock;
        int _id;
    };

    explicit BlinkClock(Scheduler& scheduler) : _scheduler(scheduler) {}
    ~BlinkClock();
    BlinkClock(const BlinkClock&) = delete;
    BlinkClock& operator=(const BlinkClock&) = delete;

    // The clock every user of `scheduler` shares; made at first use.
    static std::shared_ptr<BlinkClock> shared(Scheduler& scheduler);

    // Lit while the blink runs and is in its lit half; false when stopped.
    bool phase() const { return _phase; }
    bool running() const { return _timer != nullptr; }
    // Starts (lit) or joins the blink; `listener` hears every flip while the
    // hold lives. The clock lives at least as long as the hold.
    static std::unique_ptr<Hold> hold(const std::shared_ptr<BlinkClock>& clock, Listener listener);
    // Called when a blink starts (one observer; empty to stop): the board's
    // clock ticks in step with the flips, so a second of blinking costs two
    // frames, not three.
    void setStartObserver(std::function<void()> observer) { _startObserver = std::move(observer); }

private:
    void _release(int id);
    void _flip();

    Scheduler& _scheduler;
    std::map<int, Listener> _listeners;
    std::function<void()> _startObserver;
    int _nextId = 0;
    bool _phase = false;
    std::unique_ptr<TimerHandle> _timer;
    // The timer stopped during a flip, destroyed at the next one or with the clock.
    std::unique_ptr<TimerHandle> _stoppedTimer;
    bool _flipping = false;
};

} // namespace kds
