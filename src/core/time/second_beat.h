#pragma once
// One once-a-second beat per scheduler, for everything that looks at the
// time once a second (the engine's order states, the board's clock): they
// all hear it in the same timer callback, so a second wakes the event loop
// once, not once per timer.
//
// The beat runs while anyone listens: its timer starts with the first
// listener and stops when the last one lets go. restart() beats at once and
// puts the next beat one interval after now (the board's clock does this
// when a blink starts, so its ticks fall on the blink's lit flips);
// everyone follows, and a beat never comes later than one interval after
// the one before. A listener may let go, another join or the beat restart
// while the beat is being heard (then it only moves the next beat).
//
// One beat per scheduler (shared()); it lives as long as someone keeps the
// pointer, and its scheduler must outlive it.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/time/clock.h"

namespace kds {

class SecondBeat {
public:
    static constexpr std::chrono::milliseconds kInterval{1000};

    // Stops hearing the beat when destroyed.
    class Listening {
    public:
        ~Listening();
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;

    private:
        friend class SecondBeat;
        Listening(std::shared_ptr<SecondBeat> beat, int id) : _beat(std::move(beat)), _id(id) {}
        std::shared_ptr<SecondBeat> _beat;
        int _id;
    };

    explicit SecondBeat(Scheduler& scheduler) : _scheduler(scheduler) {}
    ~SecondBeat();
    SecondBeat(const SecondBeat&) = delete;
    SecondBeat& operator=(const SecondBeat&) = delete;

    // The beat every user of `scheduler` shares; made at first use.
    static std::shared_ptr<SecondBeat> shared(Scheduler& scheduler);
    // `listener` hears every beat while the returned object lives; the beat
    // lives at least as long. The first listener starts the beat.
    static std::unique_ptr<Listening> listen(const std::shared_ptr<SecondBeat>& beat, std::function<void()> listener);
    // `listener` hears every `beats`-th beat from now on: a period of a few
    // seconds that wakes the loop with the beat, not on a timer of its own.
    // A restart's extra beat counts, so a period may end up to a beat early.
    static std::unique_ptr<Listening> listenEvery(const std::shared_ptr<SecondBeat>& beat, int beats,
                                                  std::function<void()> listener);
    // A beat now (unless one is being heard), the next one interval from now.
    void restart();
    bool running() const { return _timer != nullptr; }

private:
    void _release(int id);
    void _start();
    void _stopTimer();
    void _beat();

    Scheduler& _scheduler;
    std::map<int, std::function<void()>> _listeners;
    int _nextId = 0;
    std::unique_ptr<TimerHandle> _timer;
    // Timers stopped while a beat is heard, destroyed at the next beat or with the beat.
    std::vector<std::unique_ptr<TimerHandle>> _stoppedTimers;
    bool _beating = false;
};

} // namespace kds
