#pragma once
// The flood bound of the listeners that give a newcomer the place of an open
// connection: an address whose newcomers keep taking the places of its own
// connections (a flood reconnecting as fast as it is cut) may do so
// `ownPlacesPerWindow` times a window; its other newcomers wait accepted but
// unread, as bare descriptors (no socket, no notifier), behind the others of
// their address. Every `checkInterval` while any wait, they get their turn,
// oldest first, as their address has a place or its share again. Over
// `maxWaitingPerAddress` or `maxWaiting` waiting, a newcomer is closed at
// once; one that has waited `maxWait` is closed unserved. So TCP holds such a
// flood back, and the loop does not turn into accepts and closes while
// another host waits.
//
// A crowd of addresses is bounded per listener too: newcomers that would
// take the place of another address's connection may do so
// `cutsPerWindow` times a window on a listener in all; beyond, they wait
// like the above. An address whose connection was just closed for a
// newcomer (`noteCut`, within `cutMemory`) does not take another address's
// place on its return: it waits for a free place or until that has passed.
// An address whose connection proved itself (`noteProven`, within
// `provenMemory`: the real device, the point of sale, the app) is not held
// to the listener's pace but to its own share, and its waiting newcomers go
// first, then those whose peer already sent bytes, then the rest, and
// last those of an address cut lately (`cutRankMemory`): a crowd that comes
// back the moment it is cut, behind the real device's first connection,
// which is silent until served and from an address not cut. A turn
// reads the clock once, and the first in its order that finds the listener's
// pace spent holds the next place-taking: no one behind it takes one in that
// turn, and a place that comes free before the next turn waits for it rather
// than going to a newcomer of an address that proved nothing. When too
// many wait, the one waiting longest of an address that proved nothing, whose
// peer sent nothing, of an address cut lately if any, makes room for a
// newcomer, and its address counts as cut (for one of an address that
// proved itself, if none such, the newest of an address that proved
// nothing); without one, the newcomer is closed.
//
// Addresses count per listener: an owner with two ports passes each its own
// number. The window and the turns are the loop's own time (a steady clock
// and the pacing scheduler); the wait bound is a time limit and runs on the
// time-limit scheduler, from the accept.
#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/time/clock.h"

namespace kds {

class NewcomerGate {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // The system's queue of connections waiting for their accept, for a
    // listener behind a gate. A crowd whose newcomers are closed and come
    // back at once keeps Qt's default of 50 full, and the real device's
    // connection is then dropped by the system and retried a second or more
    // later; a queue longer than the crowd's hosts takes it at once.
    static constexpr int listenBacklog = 1024;

    struct Limits {
        std::size_t ownPlacesPerWindow = 0; // per address
        std::chrono::milliseconds window{1000};
        std::size_t maxWaitingPerAddress = 0;
        std::size_t maxWaiting = 0; // in all
        std::chrono::milliseconds maxWait{10000};
        std::chrono::milliseconds checkInterval{25};
        // Places a listener's newcomers may take from other addresses per
        // window, in all; 0: no bound.
        std::size_t cutsPerWindow = 0;
        std::chrono::milliseconds cutMemory{2000};
        // How long an address cut (or whose waiting newcomer was closed for
        // another's) waits behind the others in the line.
        std::chrono::milliseconds cutRankMemory{60000};
        std::chrono::milliseconds provenMemory{std::chrono::minutes(10)};
    };

    // An accepted descriptor handed on to be served, now the owner's.
    struct Newcomer {
        qintptr descriptor = -1;
        std::string address;
        std::size_t listener = 0;
        // From 1, in the order of arrival.
        std::uint64_t number = 0;
        // The wait bound of one that waited, still running, when the owner
        // wants it (Hooks::onWaitEnded set): kept, the bound goes on while it
        // is served; dropped, it ends. Null otherwise.
        std::unique_ptr<TimerHandle> waitTimer;
    };

    struct Hooks {
        // Whether a newcomer from `address` on `listener` would take the
        // place of a connection of its own address.
        std::function<bool(const std::string& address, std::size_t listener)> wouldTakeOwnPlace;
        // Whether a newcomer from `address` on `listener` would take the
        // place of another address's connection. Empty: never.
        std::function<bool(const std::string& address, std::size_t listener)> wouldTakeOtherPlace;
        // Serves a newcomer, as it arrives or when its turn came.
        std::function<void(Newcomer newcomer)> serve;
        // Whether anyone waiting could be served now; false ends a turn.
        // Empty: always.
        std::function<bool()> mayServeWaiting;
        // Called with the number of a newcomer whose wait bound ended, still
        // waiting (closeWaiting closes it) or served with its timer kept.
        // Empty: the gate closes it when still waiting.
        std::function<void(std::uint64_t number)> onWaitEnded;
        // A newcomer (or a waiting one, for a newcomer) is about to be closed
        // at once, too many waiting (for the
        // owner's log line).
        std::function<void(const std::string& address, std::size_t listener)> onRefused;
    };

    // `timeLimits` runs the wait bound, `pacing` the turns; `now` reads the
    // steady clock the window is measured on.
    NewcomerGate(Limits limits, Hooks hooks, Scheduler& timeLimits, Scheduler& pacing,
                 std::function<SteadyTime()> now = &std::chrono::steady_clock::now);
    // Closes every waiting descriptor, telling no one.
    ~NewcomerGate();
    NewcomerGate(const NewcomerGate&) = delete;
    NewcomerGate& operator=(const NewcomerGate&) = delete;

    // A newcomer as the listener accepted it: served at once, left waiting,
    // or closed.
    void arrive(qintptr descriptor, std::string address, std::size_t listener = 0);
    // Closes a waiting newcomer unserved; false when `number` does not wait.
    bool closeWaiting(std::uint64_t number);
    // Closes every waiting newcomer unserved, telling no one.
    void closeAll();

    std::size_t waitingCount() const { return _waiting.size(); }

    // A connection of `address` was closed for a newcomer of another address.
    void noteCut(const std::string& address, std::size_t listener = 0);
    // A connection of `address` proved itself (a job, a message, a request).
    void noteProven(const std::string& address, std::size_t listener = 0);
    bool isProven(const std::string& address, std::size_t listener = 0);

private:
    using Key = std::pair<std::size_t, std::string>; // listener, address
    struct Waiting {
        qintptr descriptor = -1;
        Key key;
        std::unique_ptr<TimerHandle> timer;
    };

    // One turn: the waiting ones served as far as places and shares go.
    void _serveWaiting();
    // Whether a newcomer of `key` may be served now, taking a share if so.
    bool _mayServe(const Key& key, bool arriving);
    bool _takeCut(std::size_t listener);
    bool _wasJustCut(const Key& key);
    bool _wasCutLately(const Key& key);
    bool _isProven(const Key& key);
    // Closes a waiting one for a newcomer when too many wait: the oldest of
    // an address that proved nothing whose peer sent nothing, or, for an
    // address that proved itself, the newest of an address that did not.
    bool _makeWaitingRoom(bool forProven);
    // Takes one of the places `key` may take from its own in this window.
    bool _takeOwnPlace(const Key& key);
    Newcomer _unwait(std::map<std::uint64_t, Waiting>::iterator entry);
    // The turn's time during a turn, else the clock's.
    SteadyTime _time() const { return _turnTime ? *_turnTime : _now(); }

    Limits _limits;
    Hooks _hooks;
    Scheduler& _timeLimits;
    Scheduler& _pacing;
    std::function<SteadyTime()> _now;
    std::uint64_t _lastNumber = 0;
    // Oldest first.
    std::map<std::uint64_t, Waiting> _waiting;
    std::map<Key, std::size_t> _waitingByKey;
    std::map<std::size_t, std::size_t> _waitingByListener;
    std::map<Key, std::deque<SteadyTime>> _ownPlacesTaken;
    std::map<std::size_t, std::deque<SteadyTime>> _cutsTaken;
    std::map<Key, SteadyTime> _cutAt;
    std::map<Key, SteadyTime> _provenAt;
    std::unique_ptr<TimerHandle> _turns;
    std::optional<SteadyTime> _turnTime;
    // Listeners whose line's head found their pace spent in the last turn.
    std::set<std::size_t> _waitsForPace;
};

} // namespace kds
