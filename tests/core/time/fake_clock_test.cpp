/*
 * Checks a scheduler and clock whose time moves only when a test advances or sets it, so timer
 * order and times can be compared exactly without waiting. Advancing runs the due timers in order,
 * with the linked clock standing at each one's due time during its callback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/time/fake_clock.h"

using namespace kds;
using namespace std::chrono_literals;

TEST(FakeScheduler, FiresDueTimersInTimeOrderAndMovesTheClock) {
    FakeClock clock(KdsDateTime::fromMillisSinceEpoch(1'000'000));
    FakeScheduler scheduler(&clock);
    std::vector<std::string> fired;
    auto tick = scheduler.every(1000ms, [&] { fired.push_back("tick@" + std::to_string(clock.now().millisSinceEpoch())); });
    auto highlight = scheduler.after(2500ms, [&] { fired.push_back("end@" + std::to_string(clock.now().millisSinceEpoch())); });

    scheduler.advance(999ms);
    EXPECT_TRUE(fired.empty());
    // 999 ms and 2001 ms end exactly at 3000 ms, so the third tick shows that a timer due at the
    // very end still fires.
    scheduler.advance(2001ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@1001000", "tick@1002000", "end@1002500", "tick@1003000"}));
    EXPECT_EQ(clock.now().millisSinceEpoch(), 1'003'000);
    EXPECT_EQ(scheduler.activeTimers(), 1u) << "the one-shot timer is gone";

    tick.reset();
    scheduler.advance(5000ms);
    EXPECT_EQ(fired.size(), 4u) << "a destroyed handle stops its timer";
}

TEST(FakeScheduler, TimerCancelledFromItsOwnCallbackStops) {
    FakeScheduler scheduler;
    int count = 0;
    std::unique_ptr<TimerHandle> timer;
    // Ten ticks would fit into 100 ms. The handle is captured by reference because it is assigned
    // only after the lambda is made.
    timer = scheduler.every(10ms, [&] { if (++count == 3) timer->cancel(); });
    scheduler.advance(100ms);
    EXPECT_EQ(count, 3);
}

// Time passing moves both readings; a wall clock set (put right) leaves the
// steady one where it was.
TEST(FakeClock, AdvanceMovesBothReadingsAndSetOnlyTheWallClock) {
    FakeClock clock(KdsDateTime::fromMillisSinceEpoch(1'000'000));
    const auto steady = clock.steadyNow();
    clock.advance(2s);
    EXPECT_EQ(clock.steadyNow() - steady, 2s);
    // An hour back from 1'002'000 ms lands before the epoch, at -2'598'000 ms, so negative times
    // must work too.
    clock.set(clock.now().add(-1h));
    EXPECT_EQ(clock.now().millisSinceEpoch(), 1'002'000 - 3'600'000);
    EXPECT_EQ(clock.steadyNow() - steady, 2s);
}
