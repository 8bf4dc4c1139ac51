// The engine's core: start-up, the state tick and its sounds, the cleanups
// and the statistics, over the real store and services.
#include "services/orders/faulty_order_repository.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/time_zone.h"

namespace kds::test {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Puts orders straight into the store, starts the engine on them, moves time through the scheduler
// and compares the board, the store, the events and the sounds. Orders stored before startEngine()
// go through the start-up cleanup, while intake() brings one in on a running engine. Events and
// sounds pile up, so a test empties them before the step it measures and lets queued work finish
// with drainEvents(). Ages count from kStart, noon on 5 March 2024, unless a test sets the clock
// elsewhere.
class OrderServiceCoreTest : public OrderEngineTest {};

TEST_F(OrderServiceCoreTest, InitWithNothingStoredEmitsOneEmptyListAndReportsZeros) {
    startEngine();
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:0"}));
    EXPECT_EQ(engine->activeOrderCount(), 0);
    EXPECT_EQ(engine->lateOrderCount(), 0);
    EXPECT_EQ(engine->averageItemTime(), seconds(0));
    EXPECT_EQ(pos->activeOrderCount(), 0);
    EXPECT_EQ(scheduler.activeTimers(), 2u);
}

TEST_F(OrderServiceCoreTest, InitNormalisesStoredOrdersAndSortsThemForDisplay) {
    const KdsDateTime early = kStart.add(-minutes(30));
    // The later order is stored first, and its 5 remaining of 2 is capped at 2. The other has -1
    // soup left, which becomes 0 and completes the line, and a tea without a remaining quantity or
    // receive time, which takes its full quantity and the order's own time.
    storeActive(ticket("b-later", {item("i1", "Fries", 2, 5)}, kStart.add(-minutes(5))));
    storeActive(ticket("a-early", {item("i1", "Soup", 2, -1), item("i2", "Tea", 1)}, early));
    startEngine();

    ASSERT_EQ(engine->activeOrders().size(), 2u);
    const Order& first = engine->activeOrders()[0];
    EXPECT_EQ(first.id(), "a-early");
    EXPECT_EQ(first.items()[0].remainingQuantity(), 0);
    EXPECT_TRUE(first.items()[0].isCompleted());
    EXPECT_EQ(first.items()[1].remainingQuantity(), 1);
    EXPECT_EQ(first.items()[1].receivedAt(), early);
    const Order& second = engine->activeOrders()[1];
    EXPECT_EQ(second.items()[0].remainingQuantity(), 2);
    EXPECT_FALSE(second.items()[0].isCompleted());
    EXPECT_EQ(pos->activeOrderCount(), 2);
}

TEST_F(OrderServiceCoreTest, InitLeavesOutAStoredOrderWithANegativeQuantityInsteadOfFailing) {
    storeActive(ticket("bad", {item("i1", "Soup", -2)}));
    storeActive(ticket("good", {item("i1", "Soup", 1)}));
    startEngine();
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    EXPECT_EQ(engine->activeOrders()[0].id(), "good");
    // Keeping an order off the board does not delete it: the row stays stored, and the log line
    // tells of it.
    EXPECT_EQ(storedActive().count("bad"), 1u);
    bool logged = false;
    for (const auto& line : logLines()) logged = logged || line.starts_with("OrderService: skipping stored order bad");
    EXPECT_TRUE(logged);
}

TEST_F(OrderServiceCoreTest, StartUpCleanupKeepsTheNewest250AndDropsOrdersOlderThan18Hours) {
    for (int i = 0; i < 260; ++i) {
        storeActive(ticket("o" + std::to_string(1000 + i), {item("i", "Soup", 1)}, kStart.add(-minutes(300 - i))));
    }
    storeActive(ticket("exactly-18h", {item("i", "Soup", 1)}, kStart.add(-hours(18))));
    // One microsecond over falls to the age rule. The order at exactly 18 hours passes that rule
    // but is the oldest of the 261 left, so the count limit takes it together with o1000 to o1009,
    // and o1010 is the first one kept.
    storeActive(ticket("just-over-18h", {item("i", "Soup", 1)}, kStart.add(-hours(18) - microseconds(1))));
    startEngine();

    const auto stored = storedActive();
    EXPECT_EQ(stored.size(), 250u);
    EXPECT_EQ(stored.count("just-over-18h"), 0u);
    // The 250 newest of the 261 young enough stay: the 11 oldest went.
    EXPECT_EQ(stored.count("exactly-18h"), 0u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stored.count("o" + std::to_string(1000 + i)), 0u) << i;
    EXPECT_EQ(stored.count("o1010"), 1u);
    EXPECT_EQ(engine->activeOrders().size(), 250u);
    // Nothing was on the board during the cleanup: no removal events.
    for (const auto& event : takeEvents()) EXPECT_FALSE(event.starts_with("removed:")) << event;
}

TEST_F(OrderServiceCoreTest, StartUpReadsTheStoredOrdersOnceAndStillTrimsThem) {
    storeActive(ticket("young", {item("i", "Soup", 1)}, kStart));
    storeActive(ticket("stale", {item("i", "Soup", 1)}, kStart.add(-hours(19))));
    storeActive(ticket("bad", {item("i", "Soup", -2)}, kStart));
    FaultyOrderRepository counting(*repository);
    // The subscriptions belong to the engine being replaced, so they are dropped first and taken
    // again on the new one.
    subscriptions.clear();
    engine = std::make_unique<OrderService>(counting, *pos, *screenComm, *audio, *printer, clock, scheduler);
    subscribe();
    startEngine();
    // Filling the board and trimming stale rows share this one read, so neither step may fetch the
    // active orders again for itself.
    EXPECT_EQ(counting.activeReads, 1u) << "a store at the order limits takes seconds to parse";
    EXPECT_EQ(storedActive().count("stale"), 0u);
    EXPECT_EQ(storedActive().count("bad"), 1u) << "an unreadable quantity stays stored";
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    EXPECT_EQ(engine->activeOrders()[0].id(), "young");
}

TEST_F(OrderServiceCoreTest, StaleOrderCleanupAtTheBoundaryOf18Hours) {
    storeActive(ticket("exact", {item("i", "Soup", 1)}, kStart.add(-hours(18))));
    storeActive(ticket("older", {item("i", "Soup", 1)}, kStart.add(-hours(18) - microseconds(1))));
    startEngine();
    EXPECT_EQ(storedActive().count("exact"), 1u);
    EXPECT_EQ(storedActive().count("older"), 0u);
}

TEST_F(OrderServiceCoreTest, HourlyCleanupRemovesAgedOrdersFromTheBoardAndAnnouncesThem) {
    // At 17:30 hours it passes the start-up cleanup, and the run an hour later finds it at 18:30.
    // By then it is on the board, so its removal is announced.
    storeActive(ticket("old", {item("i", "Soup", 1)}, kStart.add(-hours(17) - minutes(30))));
    storeActive(ticket("young", {item("i", "Soup", 1)}, kStart));
    startEngine();
    takeEvents();
    scheduler.advance(minutes(60));
    drainEvents();
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    EXPECT_EQ(engine->activeOrders()[0].id(), "young");
    EXPECT_EQ(storedActive().count("old"), 0u);
    const auto events = takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "removed:old"), events.end());
}

TEST_F(OrderServiceCoreTest, CompletedRetentionRunsAtStartUp) {
    // Completion ages run from 200 minutes for c100 down to 96 for c204. The 73-hour order goes by
    // age, and the limit of 100 takes the five oldest of the other 105, c100 to c104.
    for (int i = 0; i < 105; ++i) {
        storeCompleted(ticket("c" + std::to_string(100 + i), {item("i", "Soup", 1, 0)}).copyWith(
            [&](Order::Fields& f) { f.completedAt = kStart.add(-minutes(200 - i)); }));
    }
    storeCompleted(ticket("ancient", {item("i", "Soup", 1, 0)}).copyWith([&](Order::Fields& f) {
        f.completedAt = kStart.add(-hours(73));
    }));
    startEngine();
    const auto completed = storedCompleted();
    EXPECT_EQ(completed.size(), 100u);
    EXPECT_EQ(completed.count("ancient"), 0u);
    EXPECT_EQ(completed.count("c100"), 0u);
    EXPECT_EQ(completed.count("c204"), 1u);
}

// A station whose clock read 2020 (a reset PC) stamped its orders with that
// time; once the clock is put right they look years old. A forward step is
// not time passed: nothing taken before it is lost, and the age rules
// count again once their own age has gone by since the step.
const KdsDateTime kWrongClock = *KdsDateTime::parse("2020-01-01T08:00:00.000");

std::set<std::string> ids(const std::vector<Order>& orders) {
    std::set<std::string> out;
    for (const Order& order : orders) out.insert(order.id());
    return out;
}

TEST_F(OrderServiceCoreTest, AClockPutRightWhileRunningKeepsEveryOrderOnTheBoardOrCompleted) {
    clock.set(kWrongClock);
    startEngine();
    for (const char* id : {"a", "b", "c"}) intake(ticket(id, {item("i", "Soup", 1)}, clock.now()));
    clock.advance(minutes(10));
    // Bumped before the step, so its completion time is from 2020 too. By plain subtraction the
    // next hourly run would find it years past the retention.
    runTask(engine->bumpOrder("c"));

    clock.set(kStart); // put right: four years forward
    scheduler.advance(minutes(60)); // the hourly run
    drainEvents();
    EXPECT_EQ(ids(engine->activeOrders()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"c"}));

    // A restart soon after keeps them as they are.
    stopStoreServices();
    // The new engine has only the store to learn of the step from; by the bare 2020 times, a and b
    // would leave the board at this start.
    clock.advance(minutes(5));
    reopenStoreServices();
    makeLinkAndEngine(settings());
    EXPECT_EQ(ids(engine->activeOrders()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"c"}));

    // Eighteen hours on the board after the step: they leave it for the
    // completed orders, where the one bumped before the step still is.
    log.clear();
    // Since the step, 60 minutes, 5 minutes and 18 hours have passed, together 19:05. Several
    // hourly runs fall into this stretch, so the single log line counted below shows that order a
    // is moved once and not again by a later run.
    scheduler.advance(hours(18));
    drainEvents();
    EXPECT_TRUE(engine->activeOrders().empty());
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(std::count_if(logLines().begin(), logLines().end(), [](const std::string& line) {
                  return line.starts_with("OrderService: order a moved to the completed orders: created more than 18 hours ago");
              }), 1);

    // Past 72 hours after the step the retention takes what was completed
    // before it; what left the board later stays its own 72 hours.
    scheduler.advance(hours(55));
    drainEvents();
    // It is now 74:05 since the step, so c is past its 72 hours. The other two were completed when
    // they left the board, 18 to 19 hours after the step, and are still well inside theirs.
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"a", "b"}));
}

TEST_F(OrderServiceCoreTest, AClockPutRightWhileTheStationWasOffKeepsEveryOrderCompleted) {
    clock.set(kWrongClock);
    startEngine();
    for (const char* id : {"a", "b"}) intake(ticket(id, {item("i", "Soup", 1)}, clock.now()));
    clock.advance(minutes(10));
    runTask(engine->bumpOrder("b"));
    stopStoreServices();

    // No engine was running at the step, so the new one meets orders that look four years old. The
    // one still active moves to the completed orders instead of being lost, and both stay there
    // through the hourly run and can be recalled.
    clock.set(kStart); // started again with the clock right
    reopenStoreServices();
    makeLinkAndEngine(settings());
    EXPECT_TRUE(engine->activeOrders().empty()) << "older than 18 hours by the stored times";
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"a", "b"}));
    scheduler.advance(minutes(60));
    drainEvents();
    EXPECT_EQ(ids(engine->getCompletedOrders()), (std::set<std::string>{"a", "b"}));
    runTask(engine->recallOrder("b"));
    EXPECT_EQ(ids(engine->activeOrders()), (std::set<std::string>{"b"}));
}

TEST_F(OrderServiceCoreTest, TickPlaysWarningAndLateOnceEachAndCancelTicketsNever) {
    // Stands beside o1 for the whole test, so a warning or late sound of its own would show as an
    // additional entry.
    storeActive(ticket("cancel", {item("i", "Soup", 1)}).copyWith([](Order::Fields& f) {
        f.cancelState = CancelState::canceled;
    }));
    startEngine();
    intake(ticket("o1", {item("i", "Soup", 1)}));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound}));
    sounds.clear();

    // The warning is due at 10 minutes and late at 15. The stops are 9:00, 10:00, 14:59 and 15:00,
    // which pins the late sound to its exact second.
    scheduler.advance(minutes(9));
    drainEvents();
    EXPECT_TRUE(sounds.empty());
    scheduler.advance(minutes(1));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
    scheduler.advance(minutes(4) + seconds(59));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
    scheduler.advance(seconds(1));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound, kLateSound}));
    takeEvents();
    scheduler.advance(minutes(30));
    EXPECT_EQ(sounds.size(), 2u);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(engine->lateOrderCount(), 1);
    EXPECT_EQ(engine->activeOrderCount(), 1);
}

TEST_F(OrderServiceCoreTest, RaisingTheWarningThresholdTurnsAWarningOrderBackSilently) {
    startEngine();
    intake(ticket("o1", {item("i", "Soup", 1)}));
    scheduler.advance(minutes(11));
    drainEvents();
    sounds.clear();
    takeEvents();

    // At 11 minutes the order is past the old threshold of 10 but below 12. The next beat turns it
    // back and sends one list; the beat after finds nothing changed and sends none.
    engine->updateSettings(settings([](KDSSettings::Fields& f) { f.warningThresholdMinutes = 12; }));
    scheduler.advance(seconds(1));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1"}));
    EXPECT_TRUE(sounds.empty());
    scheduler.advance(seconds(1));
    EXPECT_TRUE(takeEvents().empty());
}

// The beat skips looking at the orders while nothing can have changed; a
// clock set back (a wrong time corrected) is a change.
TEST_F(OrderServiceCoreTest, AClockSetBackTurnsAWarningOrderBackAndItsWarningComesAgain) {
    startEngine();
    intake(ticket("o1", {item("i", "Soup", 1)}));
    scheduler.advance(minutes(10));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound, kWarningSound}));
    sounds.clear();
    takeEvents();

    // The age drops from 10 minutes to 5. The next beat turns the order back at 5:01, and this
    // also makes its warning due again, so it sounds a second time once ten minutes are reached.
    clock.set(clock.now().add(-minutes(5)));
    scheduler.advance(seconds(1));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1"}));
    scheduler.advance(minutes(5));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
}

TEST_F(OrderServiceCoreTest, CustomerScreenModeSilencesEverySound) {
    startEngine(settings([](KDSSettings::Fields& f) { f.screenMode = ScreenMode::customer; }));
    intake(ticket("o1", {item("i", "Soup", 1)}).copyWith([](Order::Fields& f) { f.isRush = true; }));
    scheduler.advance(minutes(20));
    drainEvents();
    EXPECT_TRUE(sounds.empty());
}

TEST_F(OrderServiceCoreTest, AverageItemTimeCountsOnlyTodaysItemsOfAtMost12Hours) {
    // Local 12:00; every item below is done.
    auto done = [](std::string id, KdsDateTime received, KdsDateTime completed) {
        return OrderItem(OrderItem::Fields{.id = std::move(id), .name = "x", .quantity = 1, .remainingQuantity = 0,
                                           .isCompleted = true, .receivedAt = received, .completedAt = completed});
    };
    const KdsDateTime midnight = *KdsDateTime::parse("2024-03-05T00:00:00.000");
    // Three lines count: 10 + 10 + 11 seconds over 3, cut down to 10. One was completed a
    // microsecond before local midnight and belongs to yesterday, and the last was completed
    // before it was received, so its negative time is left out.
    storeActive(ticket("a", {done("ten", kStart.add(-seconds(10)), kStart),
                             done("ten2", kStart.add(-seconds(20)), kStart.add(-seconds(10))),
                             done("eleven", kStart.add(-seconds(11)), kStart),
                             done("yesterday", midnight.add(-seconds(20)), midnight.add(-microseconds(1))),
                             done("backwards", kStart, kStart.add(-seconds(5)))}));
    startEngine();
    EXPECT_EQ(engine->averageItemTime(), seconds(10));

    // Exactly twelve hours still counts, and completed orders count along with the board: 43,231
    // seconds over four lines give 10,807. The next order is one second too long; with it the
    // average would be 17,286.
    storeCompleted(ticket("c", {done("twelve", kStart.add(-hours(12)), kStart)}).copyWith(
        [&](Order::Fields& f) { f.completedAt = kStart; }));
    EXPECT_EQ(engine->averageItemTime(), seconds((10 + 10 + 11 + 43'200) / 4));
    storeCompleted(ticket("d", {done("too-long", kStart.add(-hours(12) - seconds(1)), kStart)}).copyWith(
        [&](Order::Fields& f) { f.completedAt = kStart; }));
    EXPECT_EQ(engine->averageItemTime(), seconds((10 + 10 + 11 + 43'200) / 4));
}

TEST_F(OrderServiceCoreTest, AverageItemTimeCoversTheWholeLocalDayWhenTheClocksGoBack) {
    // 27 October 2024 has 25 hours in Berlin: 23:30 is still that day.
    test::ScopedTimeZone zone("Europe/Berlin");
    // Parsed as local time, so the zone has to be set first. Midnight plus 24 hours is 23:00 on
    // this day, and a day ending there would miss an item completed at 23:30:10.
    const KdsDateTime late = *KdsDateTime::parse("2024-10-27T23:30:00.000");
    storeActive(ticket("a", {OrderItem(OrderItem::Fields{.id = "late", .name = "x", .quantity = 1,
                                                         .remainingQuantity = 0, .isCompleted = true,
                                                         .receivedAt = late,
                                                         .completedAt = late.add(seconds(10))})},
                       late));
    clock.set(late.add(seconds(20)));
    startEngine();
    EXPECT_EQ(engine->averageItemTime(), seconds(10));
}

// The state tick is the scheduler's shared beat, which the board's clock
// hears too: one timer (one wake-up a second) for both, and a restart of the
// beat (a blink starting) moves the tick with it.
TEST_F(OrderServiceCoreTest, TheStateTickHearsTheSchedulersSharedBeat) {
    startEngine();
    intake(ticket("o1", {item("i", "Soup", 1)}));
    drainEvents();
    sounds.clear();
    const std::size_t timers = scheduler.activeTimers();
    const auto beat = SecondBeat::shared(scheduler);
    int beats = 0;
    const auto listening = SecondBeat::listen(beat, [&] { ++beats; });
    EXPECT_EQ(scheduler.activeTimers(), timers) << "a second listener adds no timer";

    // By now 599 beats have come, the last at 9:59. The restart at 9:59.5 gives one at once and
    // puts the next at 10:00.5, so the order is due at 10:00 but noticed half a second later, and
    // the count ends at 601.
    scheduler.advance(minutes(9) + seconds(59) + milliseconds(500));
    beat->restart();
    scheduler.advance(milliseconds(500));
    drainEvents();
    EXPECT_TRUE(sounds.empty()) << "the warning is due, but the beat now comes half a second later";
    scheduler.advance(milliseconds(500));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
    EXPECT_EQ(beats, 10 * 60 + 1) << "one a second, and one at the restart";
}

TEST_F(OrderServiceCoreTest, ABoardOfCancelTicketsCountsNoActiveOrLateOrders) {
    // An hour is far past the 15 minutes for late, so by age it would count. It still takes a
    // place on the board, hence one order listed and both counts at zero.
    storeActive(ticket("cancel", {item("i", "Soup", 1)}, kStart.add(-hours(1))).copyWith([](Order::Fields& f) {
        f.cancelState = CancelState::voided;
    }));
    startEngine();
    EXPECT_EQ(engine->activeOrders().size(), 1u);
    EXPECT_EQ(engine->activeOrderCount(), 0);
    EXPECT_EQ(engine->lateOrderCount(), 0);
}

} // namespace
} // namespace kds::test
