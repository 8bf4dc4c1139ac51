// The customer display's controller on a fake clock: the ready time of an
// order that turns ready while watched, the one-shot refresh at the earliest
// expiry (never early, never looping), durations from the settings, dispose.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <memory>
#include <vector>

#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "ui/views/customer_display_controller.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

Order source(const std::string& id, std::string number, KdsDateTime createdAt) {
    return Order(Order::Fields{.id = id,
                               .orderNumber = std::move(number),
                               .type = OrderType::pickup,
                               .items = {item(id + "-burger", "Burger", 1)},
                               .createdAt = createdAt});
}

Order finished(const std::string& id, std::string number, KdsDateTime createdAt) {
    OrderItem::Fields f{.id = id + "-done", .name = "Burger", .quantity = 1};
    f.forwardedQuantities = {{"KDS-PREP0001", 1}};
    return Order(Order::Fields{.id = id,
                               .orderNumber = std::move(number),
                               .type = OrderType::pickup,
                               .items = {OrderItem(std::move(f))},
                               .createdAt = createdAt});
}

// The fixture's scheduler, recording the delay of every one-shot timer.
class RecordingScheduler final : public Scheduler {
public:
    explicit RecordingScheduler(Scheduler& inner) : _inner(inner) {}
    std::unique_ptr<TimerHandle> every(milliseconds interval, std::function<void()> callback) override {
        return _inner.every(interval, std::move(callback));
    }
    std::unique_ptr<TimerHandle> after(milliseconds delay, std::function<void()> callback) override {
        delays.push_back(delay);
        return _inner.after(delay, std::move(callback));
    }
    std::vector<milliseconds> delays;

private:
    Scheduler& _inner;
};

class CustomerDisplayControllerTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
    }
    void TearDown() override {
        controller.reset();
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    void make(minutes ready = minutes(5), minutes waiting = minutes(60)) {
        controller = std::make_unique<CustomerDisplayController>(
            *provider, [this]() -> const std::vector<Order>& { return orders; }, ready, waiting, clock, recording);
    }
    // An orders-state notification.
    void ordersChanged() { emit provider->changed(); }

    std::vector<std::string> readyNumbers() const {
        std::vector<std::string> out;
        for (const auto& e : controller->board().ready) out.push_back(e.orderNumber);
        return out;
    }
    std::vector<std::string> preparingNumbers() const {
        std::vector<std::string> out;
        for (const auto& e : controller->board().preparing) out.push_back(e.orderNumber);
        return out;
    }

    std::vector<Order> orders;
    RecordingScheduler recording{scheduler};
    std::unique_ptr<OrdersProvider> provider;
    std::unique_ptr<CustomerDisplayController> controller;
};

TEST_F(CustomerDisplayControllerTest, OrderTurningReadyWhileWatchedShowsForTheReadyDurationThenGoesAtTheTimer) {
    orders = {source("s", "12", kStart)};
    make();
    QSignalSpy changed(controller.get(), &CustomerDisplayController::changed);
    // The first board is computed without notifying.
    EXPECT_EQ(preparingNumbers(), std::vector<std::string>{"0012"});
    EXPECT_EQ(changed.count(), 0);

    // Finished 20 minutes later (the kitchen bumps it): ready from this refresh.
    scheduler.advance(minutes(20));
    orders.push_back(finished("f", "12", kStart.add(minutes(1))));
    ordersChanged();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(preparingNumbers().empty());
    EXPECT_EQ(readyNumbers(), std::vector<std::string>{"0012"});
    EXPECT_EQ(controller->board().ready[0].statusTime, kStart.add(minutes(20)));

    // No order event: the timer alone takes it off after 5 minutes, not before.
    scheduler.advance(minutes(5) - milliseconds(1));
    EXPECT_EQ(readyNumbers(), std::vector<std::string>{"0012"});
    EXPECT_EQ(changed.count(), 1);
    scheduler.advance(milliseconds(1));
    EXPECT_TRUE(readyNumbers().empty());
    EXPECT_EQ(changed.count(), 2);
    // Nothing left to expire: no timer, no more refreshes.
    EXPECT_EQ(scheduler.activeTimers(), 0u);
    scheduler.advance(minutes(30));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CustomerDisplayControllerTest, RefreshDelayIsRoundedUpSoTheTimerNeverFiresEarlyOrLoops) {
    // Created 0.4 ms past a millisecond: the expiry lies between two
    // milliseconds of the scheduler.
    clock.set(kStart.addMicros(400));
    orders = {source("s", "7", kStart)};
    make(minutes(5), minutes(1));
    QSignalSpy changed(controller.get(), &CustomerDisplayController::changed);
    // 59 999.6 ms left: rounded down the timer would fire at 59 999 ms, find
    // the order still inside its window and arm a 0 ms timer again and again.
    ASSERT_EQ(recording.delays, std::vector<milliseconds>{milliseconds(60000)});
    scheduler.advance(milliseconds(59999));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(preparingNumbers(), std::vector<std::string>{"0007"});
    scheduler.advance(milliseconds(1));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(preparingNumbers().empty());
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

TEST_F(CustomerDisplayControllerTest, AlreadyReadyOrdersCountFromTheirLatestTicket) {
    // Ready 3 minutes ago when the display starts: 2 minutes left of 5.
    orders = {source("a", "30", kStart), finished("af", "30", kStart.add(minutes(1)))};
    clock.set(kStart.add(minutes(4)));
    // Ready long ago: never shown.
    orders.push_back(source("b", "31", kStart.add(minutes(-30))));
    orders.push_back(finished("bf", "31", kStart.add(minutes(-29))));
    make();
    EXPECT_EQ(readyNumbers(), std::vector<std::string>{"0030"});
    scheduler.advance(minutes(2));
    EXPECT_TRUE(readyNumbers().empty());

    // A new source ticket makes it preparing again; when ready again it
    // starts a new ready time.
    orders.push_back(source("a2", "30", kStart.add(minutes(6))));
    ordersChanged();
    EXPECT_EQ(preparingNumbers(), std::vector<std::string>{"0030"});
    scheduler.advance(minutes(1));
    orders.push_back(finished("af2", "30", kStart.add(minutes(6))));
    ordersChanged();
    EXPECT_EQ(readyNumbers(), std::vector<std::string>{"0030"});
    EXPECT_EQ(controller->board().ready[0].statusTime, clock.now());
}

TEST_F(CustomerDisplayControllerTest, DurationsRefreshOnlyWhenTheyChangeAndDisposeStopsEverything) {
    orders = {source("s", "5", kStart)};
    make(minutes(5), minutes(60));
    QSignalSpy changed(controller.get(), &CustomerDisplayController::changed);
    controller->setDurations(minutes(5), minutes(60));
    EXPECT_EQ(changed.count(), 0);
    scheduler.advance(minutes(20));
    controller->setDurations(minutes(5), minutes(15));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(preparingNumbers().empty());

    controller->setDurations(minutes(5), minutes(60));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(preparingNumbers(), std::vector<std::string>{"0005"});
    controller->dispose();
    ordersChanged();
    scheduler.advance(minutes(60));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(scheduler.activeTimers(), 0u);
}

} // namespace
} // namespace kds::test
