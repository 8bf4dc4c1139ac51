#include "data/datasources/network/newcomer_gate.h"

#include <iterator>
#include <set>

#include "data/datasources/network/accepted_descriptor.h"

namespace kds {

NewcomerGate::NewcomerGate(Limits limits, Hooks hooks, Scheduler& timeLimits, Scheduler& pacing,
                           std::function<SteadyTime()> now)
    : _limits(limits), _hooks(std::move(hooks)), _timeLimits(timeLimits), _pacing(pacing), _now(std::move(now)) {}

NewcomerGate::~NewcomerGate() { closeAll(); }

void NewcomerGate::arrive(qintptr descriptor, std::string address, std::size_t listener) {
    Key key{listener, std::move(address)};
    const auto held = _waitingByKey.find(key);
    // Behind the ones of its address already waiting, or beyond its share of
    // its own places: it waits unread, and TCP holds its peer back.
    if (held == _waitingByKey.end() &&
        (!_hooks.wouldTakeOwnPlace(key.second, listener) || _takeOwnPlace(key))) {
        _hooks.serve(Newcomer{descriptor, std::move(key.second), listener, ++_lastNumber, nullptr});
        return;
    }
    const std::size_t ofAddress = held == _waitingByKey.end() ? 0 : held->second;
    if (ofAddress >= _limits.maxWaitingPerAddress || _waiting.size() >= _limits.maxWaiting) {
        if (_hooks.onRefused) _hooks.onRefused(key.second, listener);
        closeAcceptedDescriptor(descriptor);
        return;
    }
    const std::uint64_t number = ++_lastNumber;
    ++_waitingByKey[key];
    auto& entry = _waiting[number];
    entry.descriptor = descriptor;
    entry.key = std::move(key);
    // The bound counts from the accept. Handed over with the newcomer only
    // when the owner is told of its end; else it may call back into the gate.
    if (_hooks.onWaitEnded) {
        entry.timer = _timeLimits.after(_limits.maxWait, [ended = _hooks.onWaitEnded, number] { ended(number); });
    } else {
        entry.timer = _timeLimits.after(_limits.maxWait, [this, number] { closeWaiting(number); });
    }
    if (!_turns) _turns = _pacing.every(_limits.checkInterval, [this] { _serveWaiting(); });
}

bool NewcomerGate::closeWaiting(std::uint64_t number) {
    const auto found = _waiting.find(number);
    if (found == _waiting.end()) return false;
    // Taken out first: the timer may be the one calling.
    const Newcomer closing = _unwait(found);
    closeAcceptedDescriptor(closing.descriptor);
    if (_waiting.empty()) _turns.reset();
    return true;
}

void NewcomerGate::closeAll() {
    _turns.reset();
    while (!_waiting.empty()) closeAcceptedDescriptor(_unwait(_waiting.begin()).descriptor);
}

void NewcomerGate::_serveWaiting() {
    // An address whose oldest waiting one may not go yet keeps the others
    // of that address waiting behind it.
    std::set<Key> stillWaiting;
    for (auto it = _waiting.begin(); it != _waiting.end();) {
        const std::uint64_t number = it->first;
        const Key& key = it->second.key;
        if (stillWaiting.count(key) == 0) {
            if (_hooks.mayServeWaiting && !_hooks.mayServeWaiting()) break;
            if (_hooks.wouldTakeOwnPlace(key.second, key.first) && !_takeOwnPlace(key)) {
                stillWaiting.insert(key);
            } else {
                _hooks.serve(_unwait(it));
            }
        }
        // Serving may have changed the waiting ones.
        it = _waiting.upper_bound(number);
    }
    if (_waiting.empty()) _turns.reset();
}

bool NewcomerGate::_takeOwnPlace(const Key& key) {
    const SteadyTime now = _now();
    const auto windowStart = now - _limits.window;
    for (auto it = _ownPlacesTaken.begin(); it != _ownPlacesTaken.end();) {
        while (!it->second.empty() && it->second.front() <= windowStart) it->second.pop_front();
        it = it->second.empty() ? _ownPlacesTaken.erase(it) : std::next(it);
    }
    auto& times = _ownPlacesTaken[key];
    if (times.size() >= _limits.ownPlacesPerWindow) {
        if (times.empty()) _ownPlacesTaken.erase(key);
        return false;
    }
    times.push_back(now);
    return true;
}

NewcomerGate::Newcomer NewcomerGate::_unwait(std::map<std::uint64_t, Waiting>::iterator entry) {
    Newcomer newcomer{entry->second.descriptor, entry->second.key.second, entry->second.key.first, entry->first,
                      nullptr};
    if (_hooks.onWaitEnded) newcomer.waitTimer = std::move(entry->second.timer);
    const auto count = _waitingByKey.find(entry->second.key);
    if (--count->second == 0) _waitingByKey.erase(count);
    // The timer dies with the entry unless handed over; when it is the one
    // calling, Qt and the fake both keep the call alive.
    _waiting.erase(entry);
    return newcomer;
}

} // namespace kds
