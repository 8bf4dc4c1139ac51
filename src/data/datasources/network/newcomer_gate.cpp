#include "data/datasources/network/newcomer_gate.h"

#include <poll.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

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
    // places: it waits unread, and TCP holds its peer back.
    if (held == _waitingByKey.end() && _mayServe(key, true)) {
        _hooks.serve(Newcomer{descriptor, std::move(key.second), listener, ++_lastNumber, nullptr});
        return;
    }
    const std::size_t ofAddress = held == _waitingByKey.end() ? 0 : held->second;
    bool full = ofAddress >= _limits.maxWaitingPerAddress || _waiting.size() >= _limits.maxWaiting;
    // A crowd waiting must not keep out a newcomer that may be the real
    // device: room is made from the crowd.
    if (full && ofAddress < _limits.maxWaitingPerAddress && _makeWaitingRoom(_isProven(key))) full = false;
    if (full) {
        if (_hooks.onRefused) _hooks.onRefused(key.second, listener);
        closeAcceptedDescriptor(descriptor);
        return;
    }
    const std::uint64_t number = ++_lastNumber;
    ++_waitingByKey[key];
    ++_waitingByListener[key.first];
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
    // One time for the whole turn: a turn over a long line takes a while,
    // and a place-taking that comes free during it would go to whoever is
    // looked at after its expiry rather than to the head of the line, which
    // was looked at just before, and so again one window later.
    _turnTime = _now();
    _waitsForPace.clear();
    struct TurnEnd {
        NewcomerGate& gate;
        ~TurnEnd() { gate._turnTime.reset(); }
    } turnEnd{*this};
    // Addresses that proved themselves first, then those whose oldest waiting
    // peer already sent bytes (it has something to say), then the others,
    // then those cut lately; oldest first within each. An address whose oldest waiting one may not
    // go yet keeps the others of that address waiting behind it.
    std::vector<pollfd> polls;
    polls.reserve(_waiting.size());
    for (const auto& [number, entry] : _waiting) {
        polls.push_back(pollfd{static_cast<int>(entry.descriptor), POLLIN, 0});
    }
    if (!polls.empty()) (void)::poll(polls.data(), static_cast<nfds_t>(polls.size()), 0);
    std::map<Key, int> rankOf;
    std::vector<std::pair<int, std::uint64_t>> order;
    order.reserve(_waiting.size());
    std::size_t index = 0;
    for (const auto& [number, entry] : _waiting) {
        auto rank = rankOf.find(entry.key);
        if (rank == rankOf.end()) {
            const bool spoke = (polls[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            // An address of the crowd, cut lately, after any other: the real
            // device's first connection, silent until it is served, is
            // from an address not cut.
            const int unproven = _wasCutLately(entry.key) ? 3 : spoke ? 1 : 2;
            rank = rankOf.emplace(entry.key, _isProven(entry.key) ? 0 : unproven).first;
        }
        order.emplace_back(rank->second, number);
        ++index;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<Key> stillWaiting;
    for (const auto& [rank, number] : order) {
        const auto it = _waiting.find(number);
        // Serving may have changed the waiting ones.
        if (it == _waiting.end()) continue;
        const Key key = it->second.key;
        if (stillWaiting.count(key) > 0) continue;
        if (_hooks.mayServeWaiting && !_hooks.mayServeWaiting()) break;
        if (_mayServe(key, false)) {
            _hooks.serve(_unwait(it));
        } else {
            stillWaiting.insert(key);
        }
    }
    if (_waiting.empty()) {
        _waitsForPace.clear();
        _turns.reset();
    }
}

bool NewcomerGate::_mayServe(const Key& key, bool arriving) {
    if (_hooks.wouldTakeOwnPlace(key.second, key.first)) return _takeOwnPlace(key);
    if (!_hooks.wouldTakeOtherPlace || !_hooks.wouldTakeOtherPlace(key.second, key.first)) {
        // A place that came free while the line's head waits for the
        // listener's pace is the head's in the next turn, not a newcomer's
        // from an address that proved nothing.
        return !arriving || _waitsForPace.count(key.first) == 0 || _isProven(key);
    }
    // One that proved itself takes places at its own address's pace; a crowd
    // of others at the listener's, and not on the return of one just cut.
    if (_isProven(key)) return _takeOwnPlace(key);
    if (_wasJustCut(key)) return false;
    // While others wait on this listener, the listener's places go in the
    // turns, in their order, not to whoever arrives first.
    if (arriving && _waitingByListener.count(key.first) > 0) return false;
    // The first in the turn's order that finds the listener's pace spent
    // holds the next place-taking: no one behind it takes one in this turn.
    if (!arriving && _waitsForPace.count(key.first) > 0) return false;
    if (_takeCut(key.first)) return true;
    if (!arriving) _waitsForPace.insert(key.first);
    return false;
}

bool NewcomerGate::_takeCut(std::size_t listener) {
    if (_limits.cutsPerWindow == 0) return true;
    const SteadyTime now = _time();
    auto& times = _cutsTaken[listener];
    while (!times.empty() && times.front() <= now - _limits.window) times.pop_front();
    if (times.size() >= _limits.cutsPerWindow) return false;
    times.push_back(now);
    return true;
}

void NewcomerGate::noteCut(const std::string& address, std::size_t listener) {
    const SteadyTime now = _time();
    // Bounded however many addresses come: the expired go first, then the oldest.
    if (_cutAt.size() >= 1024) {
        std::erase_if(_cutAt, [&](const auto& entry) { return now - entry.second >= _limits.cutRankMemory; });
        if (_cutAt.size() >= 4096) _cutAt.erase(_cutAt.begin());
    }
    _cutAt[Key{listener, address}] = now;
}

bool NewcomerGate::_wasJustCut(const Key& key) {
    const auto found = _cutAt.find(key);
    return found != _cutAt.end() && _time() - found->second < _limits.cutMemory;
}

bool NewcomerGate::_wasCutLately(const Key& key) {
    const auto found = _cutAt.find(key);
    if (found == _cutAt.end()) return false;
    if (_time() - found->second < std::max(_limits.cutMemory, _limits.cutRankMemory)) return true;
    _cutAt.erase(found);
    return false;
}

void NewcomerGate::noteProven(const std::string& address, std::size_t listener) {
    Key key{listener, address};
    if (_provenAt.count(key) == 0 && _provenAt.size() >= 256) {
        _provenAt.erase(std::min_element(_provenAt.begin(), _provenAt.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    _provenAt[std::move(key)] = _time();
}

bool NewcomerGate::isProven(const std::string& address, std::size_t listener) {
    return _isProven(Key{listener, address});
}

bool NewcomerGate::_isProven(const Key& key) {
    const auto found = _provenAt.find(key);
    if (found == _provenAt.end()) return false;
    if (_time() - found->second < _limits.provenMemory) return true;
    _provenAt.erase(found);
    return false;
}

bool NewcomerGate::_makeWaitingRoom(bool forProven) {
    // The one waiting longest of an address that proved nothing, whose peer
    // has sent nothing: a crowd's silent connection, which only comes back.
    // Looked at one by one: under a crowd the oldest is nearly always it.
    // One of an address cut lately goes before one of an address not cut.
    std::optional<std::uint64_t> closing;
    std::optional<std::uint64_t> silentNotCut;
    std::optional<std::uint64_t> newestUnproven;
    for (const auto& [number, entry] : _waiting) {
        if (_isProven(entry.key)) continue;
        newestUnproven = number;
        if (closing) continue;
        const bool cutLately = _wasCutLately(entry.key);
        if (!cutLately && silentNotCut) continue;
        pollfd readable{static_cast<int>(entry.descriptor), POLLIN, 0};
        if (::poll(&readable, 1, 0) != 0) continue;
        (cutLately ? closing : silentNotCut) = number;
        if (closing && !forProven) break;
    }
    if (!closing) closing = silentNotCut;
    // For an address that proved itself, the newest of the others if none is silent.
    if (!closing && forProven) closing = newestUnproven;
    if (!closing) return false;
    const Key key = _waiting.at(*closing).key;
    if (_hooks.onRefused) _hooks.onRefused(key.second, key.first);
    // Closed for another's newcomer, it comes back as one cut.
    noteCut(key.second, key.first);
    return closeWaiting(*closing);
}

bool NewcomerGate::_takeOwnPlace(const Key& key) {
    const SteadyTime now = _time();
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
    const auto onListener = _waitingByListener.find(entry->second.key.first);
    if (--onListener->second == 0) _waitingByListener.erase(onListener);
    // The timer dies with the entry unless handed over; when it is the one
    // calling, Qt and the fake both keep the call alive.
    _waiting.erase(entry);
    return newcomer;
}

} // namespace kds
