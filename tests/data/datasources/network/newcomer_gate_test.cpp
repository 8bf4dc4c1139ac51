#include "data/datasources/network/newcomer_gate.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"

using namespace kds;
using namespace std::chrono_literals;

namespace {

// Newcomers as connected socket pairs: the gate gets one end, the test keeps
// the other and sees there whether the gate closed its end.
class GateHarness {
public:
    explicit GateHarness(NewcomerGate::Limits limits, bool toldOfWaitEnds = false) {
        NewcomerGate::Hooks hooks;
        hooks.wouldTakeOwnPlace = [this](const std::string& address, std::size_t listener) {
            busy(lookCost);
            return crowded.count({listener, address}) > 0;
        };
        hooks.wouldTakeOtherPlace = [this](const std::string& address, std::size_t listener) {
            busy(lookCost);
            return others.count({listener, address}) > 0;
        };
        hooks.serve = [this](NewcomerGate::Newcomer newcomer) {
            served.push_back(_arrivalOf.at(newcomer.descriptor));
            numbers.push_back(newcomer.number);
            keptTimers.push_back(std::move(newcomer.waitTimer));
            ::close(static_cast<int>(newcomer.descriptor));
        };
        hooks.mayServeWaiting = [this] { return !blocked; };
        hooks.onRefused = [this](const std::string&, std::size_t) { ++refused; };
        if (toldOfWaitEnds) {
            hooks.onWaitEnded = [this](std::uint64_t number) {
                waitEnds.push_back(number);
                gate->closeWaiting(number);
            };
        }
        gate = std::make_unique<NewcomerGate>(limits, std::move(hooks), scheduler, scheduler, [this] {
            _catchUp();
            return NewcomerGate::SteadyTime(1h) + scheduler.elapsed() + _work;
        });
    }
    ~GateHarness() {
        gate.reset();
        for (const int peer : _peers) ::close(peer);
    }

    void arrive(const std::string& address, std::size_t listener = 0) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        _arrivalOf[ends[0]] = _peers.size();
        _peers.push_back(ends[1]);
        gate->arrive(ends[0], address, listener);
    }
    // Arrivals whose end the gate closed without serving them.
    std::vector<std::size_t> closedUnserved() const {
        std::vector<std::size_t> closed;
        for (std::size_t i = 0; i < _peers.size(); ++i) {
            char byte;
            const bool ended = ::recv(_peers[i], &byte, 1, MSG_DONTWAIT) == 0;
            if (ended && std::find(served.begin(), served.end(), i) == served.end()) closed.push_back(i);
        }
        return closed;
    }

    // The loop at work for `by` within the present moment of the timers:
    // the steady clock moves on, the turns due stay where they are.
    void busy(std::chrono::milliseconds by) {
        _catchUp();
        _work += by;
    }

    FakeScheduler scheduler;
    // What one look at the places costs (busy).
    std::chrono::milliseconds lookCost{0};
    std::set<std::pair<std::size_t, std::string>> crowded;
    std::set<std::pair<std::size_t, std::string>> others;
    bool blocked = false;
    std::unique_ptr<NewcomerGate> gate;
    std::vector<std::size_t> served; // arrival indices, in the order served
    std::vector<std::uint64_t> numbers;
    std::vector<std::unique_ptr<TimerHandle>> keptTimers;
    std::vector<std::uint64_t> waitEnds;
    int refused = 0;

private:
    // Work done belongs to the moment it was done in.
    void _catchUp() {
        if (scheduler.elapsed() == _workAt) return;
        _workAt = scheduler.elapsed();
        _work = {};
    }

    std::chrono::milliseconds _work{0};
    decltype(FakeScheduler{}.elapsed()) _workAt{};
    std::map<qintptr, std::size_t> _arrivalOf;
    std::vector<int> _peers;
};

struct Step {
    enum Kind { arrive, advance, crowd, uncrowd, block, unblock, other, cut, proven } kind;
    std::string address;
    std::size_t listener = 0;
    std::chrono::milliseconds by{0};
};
Step arrive(std::string address, std::size_t listener = 0) { return {Step::arrive, std::move(address), listener}; }
Step advance(std::chrono::milliseconds by) { return {Step::advance, {}, 0, by}; }
Step crowd(std::string address, std::size_t listener = 0) { return {Step::crowd, std::move(address), listener}; }
Step uncrowd(std::string address) { return {Step::uncrowd, std::move(address)}; }
Step block() { return {Step::block}; }
Step unblock() { return {Step::unblock}; }
// Its newcomers would take another address's place; its connection was cut;
// one of its connections proved itself.
Step other(std::string address) { return {Step::other, std::move(address)}; }
Step cut(std::string address) { return {Step::cut, std::move(address)}; }
Step proven(std::string address) { return {Step::proven, std::move(address)}; }

NewcomerGate::Limits limits(std::size_t share, std::size_t perAddress = 64, std::size_t inAll = 128,
                            std::chrono::milliseconds maxWait = 10s) {
    return NewcomerGate::Limits{share, 1000ms, perAddress, inAll, maxWait, 25ms};
}
// With `cuts` places of other addresses a window on a listener.
NewcomerGate::Limits paced(std::size_t cuts, std::size_t share = 8, std::size_t inAll = 128) {
    auto paced = limits(share, 64, inAll);
    paced.cutsPerWindow = cuts;
    return paced;
}

} // namespace

// The share of own places per window, the caps and the wait bound, on the
// fake clock: which newcomers are served (and in what order), which are
// closed unserved, how many are refused at once and how many still wait.
TEST(NewcomerGateTest, ShareWindowCapsAndWaitBound) {
    struct Case {
        const char* name;
        NewcomerGate::Limits limits;
        std::vector<Step> steps;
        std::vector<std::size_t> served;
        std::vector<std::size_t> closed;
        int refused;
        std::size_t waiting;
    };
    const std::vector<Case> cases = {
        {"not taking its own places: all served at once", limits(0),
         {arrive("a"), arrive("a"), arrive("b")}, {0, 1, 2}, {}, 0, 0},
        {"beyond its share it waits within the window", limits(2),
         {crowd("a"), arrive("a"), arrive("a"), arrive("a"), arrive("a"), advance(975ms)}, {0, 1}, {}, 0, 2},
        {"the share comes back with the window, oldest first", limits(2),
         {crowd("a"), arrive("a"), arrive("a"), arrive("a"), arrive("a"), advance(1000ms)}, {0, 1, 2, 3}, {}, 0, 0},
        {"a place of its own: served on the next turn, in order", limits(1),
         {crowd("a"), arrive("a"), arrive("a"), arrive("a"), uncrowd("a"), advance(25ms)}, {0, 1, 2}, {}, 0, 0},
        {"behind its address's waiting ones even with a place", limits(1),
         {crowd("a"), arrive("a"), arrive("a"), uncrowd("a"), arrive("a")}, {0}, {}, 0, 2},
        {"another address is not held behind", limits(0),
         {crowd("a"), arrive("a"), arrive("b"), arrive("a"), arrive("b")}, {1, 3}, {}, 0, 2},
        {"over the cap per address: closed at once", limits(0, 2),
         {crowd("a"), arrive("a"), arrive("a"), arrive("a"), arrive("b")}, {3}, {2}, 1, 2},
        {"over the cap in all: the one waiting longest that sent nothing is closed for it", limits(0, 64, 3),
         {crowd("a"), crowd("b"), arrive("a"), arrive("b"), arrive("a"), arrive("b")}, {}, {0}, 1, 3},
        {"other addresses' places at the listener's pace, however many addresses", paced(2),
         {other("a"), other("b"), other("c"), arrive("a"), arrive("b"), arrive("c"), advance(975ms)}, {0, 1}, {}, 0, 1},
        {"the listener's pace comes back with the window", paced(2),
         {other("a"), other("b"), other("c"), arrive("a"), arrive("b"), arrive("c"), advance(1000ms)}, {0, 1, 2}, {}, 0,
         0},
        {"while others wait, a newcomer waits behind them for the listener's places", paced(1),
         {other("a"), other("b"), other("c"), arrive("a"), arrive("b"), advance(1000ms), arrive("c")}, {0, 1}, {}, 0, 1},
        {"an address just cut takes no other's place on its return", paced(8),
         {other("a"), cut("a"), arrive("a"), advance(1975ms)}, {}, {}, 0, 1},
        {"once that has passed, it does", paced(8), {other("a"), cut("a"), arrive("a"), advance(2000ms)}, {0}, {}, 0, 0},
        {"an address that proved itself goes first at its own share", paced(1),
         {other("a"), other("b"), other("c"), arrive("a"), arrive("b"), arrive("c"), proven("c"), advance(25ms)},
         {0, 2}, {}, 0, 1},
        {"an address cut lately waits behind one not cut, silent as both are", paced(1),
         {other("a"), other("b"), other("d"), cut("b"), advance(2000ms), arrive("a"), arrive("b"), arrive("d"),
          advance(1000ms)},
         {0, 2}, {}, 0, 1},
        {"a full waiting line closes the newcomer of an address cut lately first", paced(1, 8, 2),
         {other("a"), other("b"), other("c"), other("e"), arrive("a"), arrive("b"), cut("c"), arrive("c"), arrive("e")},
         {0}, {2}, 1, 2},
        {"a full waiting line makes room for one that proved itself", paced(0, 0, 1),
         {crowd("a"), crowd("c"), proven("c"), arrive("a"), arrive("c")}, {}, {0}, 1, 1},
        {"no waiting at all with a zero cap", limits(0, 0),
         {crowd("a"), arrive("a"), arrive("a")}, {}, {0, 1}, 2, 0},
        {"the wait bound closes it unserved", limits(0, 64, 128, 100ms),
         {crowd("a"), arrive("a"), advance(99ms), arrive("a"), advance(1ms)}, {}, {0}, 0, 1},
        {"each listener has its own share and waiting line", limits(1),
         {crowd("a", 0), crowd("a", 1), arrive("a", 0), arrive("a", 1), arrive("a", 0), uncrowd("a"),
          arrive("a", 1)},
         {0, 1, 3}, {}, 0, 1},
        {"no turn while the owner has no place at all", limits(1),
         {crowd("a"), arrive("a"), arrive("a"), block(), advance(2000ms)}, {0}, {}, 0, 1},
        {"turns go on once it has", limits(1),
         {crowd("a"), arrive("a"), arrive("a"), block(), advance(2000ms), unblock(), advance(25ms)}, {0, 1}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GateHarness harness(c.limits);
        for (const auto& step : c.steps) {
            switch (step.kind) {
            case Step::arrive: harness.arrive(step.address, step.listener); break;
            case Step::advance: harness.scheduler.advance(step.by); break;
            case Step::crowd: harness.crowded.insert({step.listener, step.address}); break;
            case Step::uncrowd:
                harness.crowded.erase({0, step.address});
                harness.crowded.erase({1, step.address});
                break;
            case Step::other: harness.others.insert({step.listener, step.address}); break;
            case Step::cut: harness.gate->noteCut(step.address, step.listener); break;
            case Step::proven: harness.gate->noteProven(step.address, step.listener); break;
            case Step::block: harness.blocked = true; break;
            case Step::unblock: harness.blocked = false; break;
            }
        }
        EXPECT_EQ(harness.served, c.served);
        EXPECT_EQ(harness.closedUnserved(), c.closed);
        EXPECT_EQ(harness.refused, c.refused);
        EXPECT_EQ(harness.gate->waitingCount(), c.waiting);
        // Numbers follow the arrivals.
        EXPECT_TRUE(std::is_sorted(harness.numbers.begin(), harness.numbers.end()));
        // No turns are due once none wait.
        if (c.waiting == 0) {
            EXPECT_EQ(harness.scheduler.activeTimers(), 0u);
        }
    }
}

// An owner told of wait ends gets a served newcomer's wait bound with it:
// the bound goes on from the accept and ends with a call, not a close.
TEST(NewcomerGateTest, AServedNewcomerKeepsItsWaitBoundWhenTheOwnerIsToldOfItsEnd) {
    GateHarness harness(limits(1, 64, 128, 100ms), true);
    harness.crowded.insert({0, "a"});
    harness.arrive("a"); // served at once, no bound
    harness.arrive("a"); // waits
    harness.arrive("a"); // waits
    harness.scheduler.advance(40ms);
    harness.crowded.clear();
    harness.scheduler.advance(10ms); // the turn at 50 ms serves both
    ASSERT_EQ(harness.served, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(harness.keptTimers[0], nullptr);
    EXPECT_NE(harness.keptTimers[1], nullptr);
    harness.keptTimers[2].reset(); // dropped: its bound ends here
    harness.scheduler.advance(49ms);
    EXPECT_TRUE(harness.waitEnds.empty());
    harness.scheduler.advance(1ms);
    EXPECT_EQ(harness.waitEnds, (std::vector<std::uint64_t>{harness.numbers[1]}));
    EXPECT_TRUE(harness.closedUnserved().empty());
}

// A turn over a long line takes time. A place-taking that comes free while
// it runs goes to the head of the line on the next turn, not to one behind
// it looked at after the expiry; nor does a place that came free meanwhile
// go to a newcomer while the head waits for the pace.
TEST(NewcomerGateTest, TheHeadOfTheLineGetsTheNextPlaceTaking) {
    GateHarness harness(paced(1));
    harness.lookCost = 1ms;
    for (const char* address : {"crowd-a", "device", "crowd-b", "crowd-c", "crowd-d"}) harness.others.insert({0, address});
    harness.busy(3ms);
    harness.arrive("crowd-a"); // takes the pace, 5 ms into its moment
    harness.arrive("device");  // the head of the line
    harness.arrive("crowd-b");
    harness.arrive("crowd-c");
    harness.arrive("crowd-d");
    ASSERT_EQ(harness.served, (std::vector<std::size_t>{0}));
    // The turn one window on: the place-taking comes free 5 ms into it,
    // after the head was looked at.
    harness.scheduler.advance(1000ms);
    harness.scheduler.advance(25ms);
    EXPECT_EQ(harness.served, (std::vector<std::size_t>{0, 1}));
    // The pace spent again, a place comes free: the next in line gets it on
    // the next turn, before a newcomer that arrives meanwhile.
    harness.scheduler.advance(5ms);
    harness.others.erase({0, "crowd-b"});
    harness.others.erase({0, "crowd-e"});
    harness.arrive("crowd-e");
    EXPECT_EQ(harness.served, (std::vector<std::size_t>{0, 1}));
    harness.scheduler.advance(20ms);
    EXPECT_EQ(harness.served, (std::vector<std::size_t>{0, 1, 2, 5}));
    EXPECT_EQ(harness.gate->waitingCount(), 2u);
}
