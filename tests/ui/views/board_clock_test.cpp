/*
 * Drives the board's clock with a fake clock and scheduler and counts its change signal. Time
 * moves only through advance(), so each expected tick can be placed to the millisecond. The tests
 * cover the plain one-second tick, its shift when a blink starts on the same scheduler, and
 * another listener on the same beat.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <vector>

#include "core/time/fake_clock.h"
#include "ui/views/board_clock.h"

namespace kds {
namespace {

TEST(BoardClockTest, TicksOncePerSecondOnTheInjectedSchedulerAndStopsWithTheObject) {
    FakeClock clock(KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000, false));
    FakeScheduler scheduler(&clock);
    // On the heap so that the test can destroy it while the scheduler lives on and then count the
    // timers left.
    auto board = std::make_unique<BoardClock>(clock, scheduler);
    QSignalSpy ticks(board.get(), &BoardClock::nowChanged);
    EXPECT_EQ(board->nowMs(), 1'700'000'000'000);

    scheduler.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(ticks.count(), 0);
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(ticks.count(), 1);
    EXPECT_EQ(board->nowMs(), 1'700'000'001'000);
    // Three separate ticks, not one for the whole jump: 1 + 3 = 4.
    scheduler.advance(std::chrono::seconds(3));
    EXPECT_EQ(ticks.count(), 4);

    // A refresh without a change of time is silent.
    board->refresh();
    EXPECT_EQ(ticks.count(), 4);

    board.reset();
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST(BoardClockTest, ABlinkStartingReadsTheTimeAndTicksInStepWithItsLitFlips) {
    FakeClock clock(KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000, false));
    FakeScheduler scheduler(&clock);
    BoardClock board(clock, scheduler);
    QSignalSpy ticks(&board, &BoardClock::nowChanged);
    // Puts the blink's start at 300 ms, off the second. Its flips then fall at 800 ms (unlit) and
    // 1300 ms (lit), and the board's next tick moves from 1000 ms to 1300 ms.
    scheduler.advance(std::chrono::milliseconds(300));

    auto blink = BlinkClock::shared(scheduler);
    int flips = 0;
    auto hold = BlinkClock::hold(blink, [&](bool) { ++flips; });
    EXPECT_EQ(ticks.count(), 1) << "the time is read when the blink starts";
    EXPECT_EQ(board.nowMs(), 1'700'000'000'300);
    scheduler.advance(std::chrono::milliseconds(700));
    EXPECT_EQ(ticks.count(), 1) << "no tick on the old second";
    scheduler.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks.count(), 2);
    EXPECT_EQ(flips, 2) << "the tick comes with the blink's lit flip";
    EXPECT_TRUE(blink->phase());
    hold.reset();
}

// The board's tick is the scheduler's shared beat, which the engine's state
// tick hears too: no second timer, and both in the same callback.
TEST(BoardClockTest, TicksOnTheSchedulersSharedBeat) {
    FakeClock clock(KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000, false));
    FakeScheduler scheduler(&clock);
    BoardClock board(clock, scheduler);
    const std::size_t timers = scheduler.activeTimers();
    std::vector<qint64> heardAt;
    // Reads the board inside the beat: 1'700'000'001'000 as the first entry means the board had
    // already updated when this listener was called.
    const auto listening = SecondBeat::listen(SecondBeat::shared(scheduler), [&] { heardAt.push_back(board.nowMs()); });
    EXPECT_EQ(scheduler.activeTimers(), timers);
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(heardAt, (std::vector<qint64>{1'700'000'001'000, 1'700'000'002'000}))
        << "the other listener hears the beat in which the board ticked";
}

} // namespace
} // namespace kds
