// The board's shared blink: lit at the first hold, one flip every 500 ms for
// every holder at once, joiners take the running phase, unlit and no timer
// once the last hold is gone; one clock per scheduler.
#include "ui/views/blink_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/time/fake_clock.h"

namespace kds {
namespace {

using std::chrono::milliseconds;

class BlinkClockTest : public ::testing::Test {
protected:
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000, false)};
    // Takes a pointer to the clock, so the clock must be declared, and thus built, before it.
    FakeScheduler scheduler{&clock};
};

TEST_F(BlinkClockTest, HoldersShareOnePhaseAndTheLastHoldStopsIt) {
    auto blink = BlinkClock::shared(scheduler);
    EXPECT_EQ(BlinkClock::shared(scheduler), blink) << "one clock per scheduler";
    EXPECT_FALSE(blink->phase());
    // Each list records only the flips its holder hears; the lit start is read from phase() and is
    // not delivered.
    std::vector<bool> first;
    std::vector<bool> second;
    auto a = BlinkClock::hold(blink, [&](bool phase) { first.push_back(phase); });
    EXPECT_TRUE(blink->phase()) << "lit when the blink starts";
    EXPECT_EQ(scheduler.activeTimers(), 1u);

    scheduler.advance(milliseconds(300));
    auto b = BlinkClock::hold(blink, [&](bool phase) { second.push_back(phase); });
    EXPECT_TRUE(blink->phase()) << "a joiner takes the running phase";
    // 300 + 199 = 499 ms since the blink began, one short of the flip.
    scheduler.advance(milliseconds(199));
    EXPECT_TRUE(first.empty());
    scheduler.advance(milliseconds(1));
    EXPECT_EQ(first, std::vector<bool>{false});
    EXPECT_EQ(second, std::vector<bool>{false}) << "flips 500 ms after the blink began, not after the join";
    EXPECT_EQ(scheduler.activeTimers(), 1u) << "one timer for every holder";

    // The other holder keeps the blink going: the flip at 1000 ms reaches only the second list.
    a.reset();
    scheduler.advance(milliseconds(500));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, (std::vector<bool>{false, true}));
    b.reset();
    EXPECT_FALSE(blink->phase());
    EXPECT_EQ(scheduler.activeTimers(), 0u);

    // A new blink starts lit again.
    auto c = BlinkClock::hold(blink, [](bool) {});
    EXPECT_TRUE(blink->phase());
}

TEST_F(BlinkClockTest, AHolderMayLetGoWhileHearingAFlip) {
    auto blink = BlinkClock::shared(scheduler);
    std::unique_ptr<BlinkClock::Hold> hold;
    int heard = 0;
    // The callback destroys its own hold. It counts first, so nothing it captured is used after
    // the hold is gone.
    hold = BlinkClock::hold(blink, [&](bool) {
        ++heard;
        hold.reset();
    });
    scheduler.advance(milliseconds(500));
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(blink->phase());
    scheduler.advance(milliseconds(2000));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(BlinkClockTest, AClockNobodyUsesIsGone) {
    // The returned pointer dies with this statement, so expiry shows that the lookup by scheduler
    // keeps no owning reference.
    std::weak_ptr<BlinkClock> weak = BlinkClock::shared(scheduler);
    EXPECT_TRUE(weak.expired());
    // Runs on the same clock, so only the scheduler can make the difference.
    FakeScheduler other{&clock};
    // Both temporaries live until the comparison ends, so the second clock can't reuse the first
    // one's address.
    EXPECT_NE(BlinkClock::shared(scheduler), BlinkClock::shared(other));
}

} // namespace
} // namespace kds
