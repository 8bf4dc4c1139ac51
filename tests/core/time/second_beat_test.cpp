// The shared once-a-second beat: one timer for every listener, started by
// the first and stopped with the last, a restart beats and moves everyone's next beat,
// and listeners may come, go or restart the beat while hearing it. A
// listener of every few beats counts its own beats from when it joined.
#include "core/time/second_beat.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/time/fake_clock.h"

namespace kds {
namespace {

using std::chrono::milliseconds;

class SecondBeatTest : public ::testing::Test {
protected:
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(1'700'000'000'000, false)};
    FakeScheduler scheduler{&clock};
};

TEST_F(SecondBeatTest, ListenersShareOneTimerThatRunsOnlyWhileSomeoneListens) {
    auto beat = SecondBeat::shared(scheduler);
    EXPECT_EQ(SecondBeat::shared(scheduler), beat) << "one beat per scheduler";
    EXPECT_FALSE(beat->running());
    EXPECT_EQ(scheduler.activeTimers(), 0u);
    int first = 0;
    int second = 0;
    auto a = SecondBeat::listen(beat, [&] { ++first; });
    scheduler.advance(milliseconds(400));
    auto b = SecondBeat::listen(beat, [&] { ++second; });
    EXPECT_EQ(scheduler.activeTimers(), 1u) << "one timer for every listener";
    scheduler.advance(milliseconds(599));
    EXPECT_EQ(first, 0);
    scheduler.advance(milliseconds(1));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1) << "a joiner hears the running beat, not a beat of its own";
    a.reset();
    scheduler.advance(SecondBeat::kInterval);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    b.reset();
    EXPECT_FALSE(beat->running());
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(SecondBeatTest, ARestartBeatsAtOnceAndPutsEveryonesNextBeatOneIntervalLater) {
    auto beat = SecondBeat::shared(scheduler);
    std::vector<std::chrono::milliseconds> heard;
    auto a = SecondBeat::listen(beat, [&] { heard.push_back(scheduler.elapsed()); });
    auto b = SecondBeat::listen(beat, [&] { heard.push_back(scheduler.elapsed()); });
    scheduler.advance(milliseconds(1300));
    beat->restart();
    scheduler.advance(milliseconds(2000));
    EXPECT_EQ(heard, (std::vector<milliseconds>{milliseconds(1000), milliseconds(1000), milliseconds(1300),
                                                milliseconds(1300), milliseconds(2300), milliseconds(2300),
                                                milliseconds(3300), milliseconds(3300)}));
    EXPECT_EQ(scheduler.activeTimers(), 1u);
}

TEST_F(SecondBeatTest, RestartsFasterThanTheIntervalNeverHoldTheBeatBack) {
    // Blinks starting every 600 ms: without a beat at each restart, the
    // next beat would move away for ever and no order state would change.
    auto beat = SecondBeat::shared(scheduler);
    std::vector<std::chrono::milliseconds> heard;
    auto a = SecondBeat::listen(beat, [&] { heard.push_back(scheduler.elapsed()); });
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(milliseconds(600));
        beat->restart();
    }
    ASSERT_EQ(heard.size(), 5u);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_LE(heard[i] - heard[i - 1], SecondBeat::kInterval);
}

TEST_F(SecondBeatTest, ListenersMayGoJoinOrRestartWhileHearingABeat) {
    auto beat = SecondBeat::shared(scheduler);
    std::unique_ptr<SecondBeat::Listening> leaving;
    std::unique_ptr<SecondBeat::Listening> joining;
    int left = 0;
    int joined = 0;
    int restarts = 0;
    auto restarting = SecondBeat::listen(beat, [&] {
        // Twice in one beat: the timer being heard is stopped only once.
        if (restarts++ == 0) {
            beat->restart();
            beat->restart();
        }
        leaving.reset();
        if (!joining) joining = SecondBeat::listen(beat, [&] { ++joined; });
    });
    leaving = SecondBeat::listen(beat, [&] { ++left; });
    scheduler.advance(SecondBeat::kInterval);
    EXPECT_EQ(left, 0) << "a listener gone during the beat is not called after it went";
    EXPECT_EQ(joined, 0) << "a joiner hears the next beat";
    scheduler.advance(SecondBeat::kInterval);
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(scheduler.activeTimers(), 1u);
}

TEST_F(SecondBeatTest, AListenerOfEveryFewBeatsCountsItsOwnFromWhenItJoined) {
    auto beat = SecondBeat::shared(scheduler);
    std::vector<milliseconds> everyThird;
    std::vector<milliseconds> everySecond;
    auto a = SecondBeat::listenEvery(beat, 3, [&] { everyThird.push_back(scheduler.elapsed()); });
    scheduler.advance(milliseconds(1500));
    auto b = SecondBeat::listenEvery(beat, 2, [&] { everySecond.push_back(scheduler.elapsed()); });
    EXPECT_EQ(scheduler.activeTimers(), 1u) << "on the one beat, not on timers of their own";
    scheduler.advance(milliseconds(5500));
    EXPECT_EQ(everyThird, (std::vector<milliseconds>{milliseconds(3000), milliseconds(6000)}));
    EXPECT_EQ(everySecond, (std::vector<milliseconds>{milliseconds(3000), milliseconds(5000), milliseconds(7000)}))
        << "counted from its join, each listener on its own count";
    // A restart's beat counts: the period ends a beat early rather than late
    // (9 s without the restart at 7 s).
    beat->restart();
    EXPECT_EQ(everyThird.back(), milliseconds(6000));
    scheduler.advance(milliseconds(1000));
    EXPECT_EQ(everyThird.back(), milliseconds(8000));
    a.reset();
    b.reset();
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(SecondBeatTest, AListenerOfEveryFewBeatsMayLetGoWhileHearingItsBeat) {
    auto beat = SecondBeat::shared(scheduler);
    std::unique_ptr<SecondBeat::Listening> self;
    int heard = 0;
    self = SecondBeat::listenEvery(beat, 2, [&] {
        ++heard;
        self.reset();
    });
    scheduler.advance(milliseconds(6000));
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(beat->running());
}

} // namespace
} // namespace kds
