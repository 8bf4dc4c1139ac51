#include "core/time/second_beat.h"

#include "core/utils/listener_map.h"

namespace kds {

SecondBeat::Listening::~Listening() { _beat->_release(_id); }

SecondBeat::~SecondBeat() {
    if (_timer) _timer->cancel();
    for (auto& stopped : _stoppedTimers) stopped->cancel();
}

std::shared_ptr<SecondBeat> SecondBeat::shared(Scheduler& scheduler) {
    // Weak: a beat nobody uses is gone, so a scheduler made later at the
    // same address never meets a beat of the one before.
    static std::map<Scheduler*, std::weak_ptr<SecondBeat>> beats;
    if (std::shared_ptr<SecondBeat> beat = beats[&scheduler].lock()) return beat;
    std::erase_if(beats, [](const auto& entry) { return entry.second.expired(); });
    auto beat = std::make_shared<SecondBeat>(scheduler);
    beats[&scheduler] = beat;
    return beat;
}

std::unique_ptr<SecondBeat::Listening> SecondBeat::listen(const std::shared_ptr<SecondBeat>& beat,
                                                          std::function<void()> listener) {
    const int id = beat->_nextId++;
    beat->_listeners.emplace(id, std::move(listener));
    if (!beat->_timer) beat->_start();
    return std::unique_ptr<Listening>(new Listening(beat, id));
}

std::unique_ptr<SecondBeat::Listening> SecondBeat::listenEvery(const std::shared_ptr<SecondBeat>& beat, int beats,
                                                               std::function<void()> listener) {
    // Shared: every beat calls a copy of the listener.
    auto heard = std::make_shared<int>(0);
    return listen(beat, [beats, heard, listener = std::move(listener)] {
        if (++*heard < beats) return;
        *heard = 0;
        listener();
    });
}

void SecondBeat::restart() {
    if (!_timer) return;
    _stopTimer();
    _start();
    // Beat now as well: restarts coming faster than the interval (blinks
    // starting one after another) must not hold the beat back for good.
    if (!_beating) _beat();
}

void SecondBeat::_start() { _timer = _scheduler.every(kInterval, [this] { _beat(); }); }

void SecondBeat::_stopTimer() {
    _timer->cancel();
    // Never destroyed inside its own callback.
    if (_beating) _stoppedTimers.push_back(std::move(_timer));
    _timer.reset();
}

void SecondBeat::_release(int id) {
    _listeners.erase(id);
    if (_listeners.empty() && _timer) _stopTimer();
}

void SecondBeat::_beat() {
    _stoppedTimers.clear();
    _beating = true;
    callEachListener(_listeners);
    _beating = false;
}

} // namespace kds
