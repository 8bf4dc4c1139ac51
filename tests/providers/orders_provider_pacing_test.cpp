// The orders state with a frame pacer: what the engine publishes notifies
// once per frame however many tickets came in between, the screens' own
// calls notify at once and take a waiting notification with them, and a
// provider gone before its frame is never called back. While tickets come in
// the paced notification waits for intake to be quiet, for a bounded time.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

#include "providers/orders_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/manual_frame_pacer.h"

namespace kds::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

class OrdersProviderPacingTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        provider->setSettings(settings());
        startEngine();
        drainEvents();
        provider->setFramePacer(&pacer);
    }
    void TearDown() override {
        provider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    ManualFramePacer pacer;
    std::unique_ptr<OrdersProvider> provider;
};

TEST_F(OrdersProviderPacingTest, TicketsBetweenTwoFramesNotifyOnce) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    for (int i = 0; i < 3; ++i) intake(ticket("o" + std::to_string(i), {item("i" + std::to_string(i), "Burger", 1)}));
    drainEvents();
    // The orders are there to read; the board's rows and listeners wait for the frame.
    EXPECT_EQ(provider->allOrders().size(), 3u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(provider->boardModel().rowCount(), 0);
    EXPECT_EQ(pacer.tasks.size(), 1u);
    pacer.frame();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->boardModel().rowCount(), 3);
    // Nothing new: the next frame notifies nothing.
    pacer.frame();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OrdersProviderPacingTest, OwnCallsNotifyAtOnceAndTakeTheWaitingNotificationAlong) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    EXPECT_EQ(changed.count(), 0);
    provider->setSearchQuery("fries");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->boardModel().rowCount(), 1);
    EXPECT_EQ(provider->searchMatchCount(), 1);
    pacer.frame();
    EXPECT_EQ(changed.count(), 1) << "the waiting notification went out with the search";
}

TEST_F(OrdersProviderPacingTest, AProviderGoneBeforeItsFrameIsNotCalledBack) {
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    ASSERT_EQ(pacer.tasks.size(), 1u);
    provider.reset();
    pacer.frame();
    SUCCEED();
}

class OrdersProviderIntakeHoldTest : public OrdersProviderPacingTest {
protected:
    void SetUp() override {
        OrdersProviderPacingTest::SetUp();
        provider->setIntakeActivity(&activity);
    }
    // Frames drawn every 4 ms of (fake) time, as long as frames are asked for.
    void frameAfter(milliseconds by) {
        scheduler.advance(by);
        pacer.frame();
    }

    IntakeActivity activity{clock};
};

TEST_F(OrdersProviderIntakeHoldTest, WaitsUntilIntakeIsQuietThenNotifiesOnce) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    activity.note();
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    pacer.frame();
    EXPECT_EQ(changed.count(), 0) << "a ticket came in just now";
    frameAfter(OrdersProvider::kIntakeRecheck);
    EXPECT_EQ(changed.count(), 0);
    frameAfter(OrdersProvider::kIntakeQuiet);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(provider->boardModel().rowCount(), 1);
    frameAfter(OrdersProvider::kIntakeRecheck);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OrdersProviderIntakeHoldTest, AStreamOfTicketsHoldsTheBoardAtMostTheBound) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    milliseconds waited{0};
    while (changed.count() == 0 && waited < 2 * OrdersProvider::kMaxIntakeHold) {
        activity.note();
        pacer.frame();
        scheduler.advance(OrdersProvider::kIntakeRecheck);
        waited += OrdersProvider::kIntakeRecheck;
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_GE(waited, OrdersProvider::kMaxIntakeHold);
    EXPECT_LE(waited, OrdersProvider::kMaxIntakeHold + 2 * OrdersProvider::kIntakeRecheck);
    // The hold starts again for the next change.
    intake(ticket("o2", {item("b", "Soda", 1)}));
    drainEvents();
    activity.note();
    pacer.frame();
    EXPECT_EQ(changed.count(), 1);
}

// The held notification looks again when intake will be quiet, not every few
// milliseconds, and a change during intake asks for no frame yet: each look
// asks for a frame, and each frame wakes the loop and walks the scene.
TEST_F(OrdersProviderIntakeHoldTest, AHoldAsksForAFrameOnlyWhenIntakeCanBeQuiet) {
    struct Case {
        const char* name;
        std::vector<milliseconds> notesAt; // more intake while held, from the hold's start
        int looks;                         // frames the hold asks for until it delivers
        milliseconds deliveredAt;
    };
    const milliseconds quiet = OrdersProvider::kIntakeQuiet;
    const std::vector<Case> cases{
        {"one ticket", {}, 1, quiet},
        {"a second ticket while held", {milliseconds(10)}, 2, milliseconds(10) + quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy changed(provider.get(), &OrdersProvider::changed);
        activity.note();
        intake(ticket(std::string("o-") + c.name, {item("a", "Fries", 1)}));
        drainEvents();
        EXPECT_TRUE(pacer.tasks.empty()) << "a frame asked for during intake would only hold";
        pacer.frame();
        ASSERT_EQ(changed.count(), 0);
        int looks = 0;
        milliseconds waited{0};
        while (changed.count() == 0 && waited < 2 * OrdersProvider::kMaxIntakeHold) {
            scheduler.advance(milliseconds(1));
            waited += milliseconds(1);
            for (milliseconds at : c.notesAt) {
                if (at == waited) activity.note();
            }
            if (pacer.tasks.empty()) continue;
            ++looks;
            pacer.frame();
        }
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(looks, c.looks);
        EXPECT_EQ(waited, c.deliveredAt);
        // The next case starts with intake long quiet.
        scheduler.advance(2 * OrdersProvider::kMaxIntakeHold);
    }
}

TEST_F(OrdersProviderIntakeHoldTest, OwnCallsDoNotWaitForIntake) {
    QSignalSpy changed(provider.get(), &OrdersProvider::changed);
    activity.note();
    intake(ticket("o1", {item("a", "Fries", 1)}));
    drainEvents();
    pacer.frame();
    EXPECT_EQ(changed.count(), 0);
    provider->setSearchQuery("fries");
    EXPECT_EQ(changed.count(), 1);
    frameAfter(OrdersProvider::kIntakeQuiet + OrdersProvider::kIntakeRecheck);
    EXPECT_EQ(changed.count(), 1) << "the held notification went out with the search";
}

} // namespace
} // namespace kds::test
