// Printed tickets (durable, without a store transaction) hand the engine's
// action queue on once they are applied: the next ticket is taken while the
// earlier one's sync runs, and each is acknowledged (its intake completes)
// only once its own write is on the disk. The store's sync rounds are held by
// the test, so nothing here waits on time.
#include "services/orders/order_engine_test_fixture.h"

#include "support/held_sync_runner.h"

namespace kds::test {
namespace {

class OrderServiceDurableIntakeTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        startEngine();
        takeEvents();
        db->setSyncRunner(held.runner());
    }
    void TearDown() override {
        for (std::size_t i = 0; i < held.started(); ++i) held.release(i);
        drainEvents();
        OrderEngineTest::TearDown();
    }
    struct Intake {
        int state = 0;
        std::string error;
        std::unique_ptr<Task<>> task;
    };
    // Starts a printed ticket's intake and lets the engine run as far as it can.
    std::unique_ptr<Intake> startIntake(const std::string& id, std::int64_t quantity = 1) {
        auto intake = std::make_unique<Intake>();
        const Order printed = ticket(id, {item("a", "Burger", quantity)});
        intake->task = std::make_unique<Task<>>(track(engine->_handleDurableNewOrder(printed), intake->state, intake->error));
        drainEvents();
        return intake;
    }

    HeldSyncRunner held;
};

TEST_F(OrderServiceDurableIntakeTest, TheNextTicketIsTakenDuringASyncAndNeitherIsAcknowledgedBeforeItsOwn) {
    const auto a = startIntake("A");
    ASSERT_EQ(held.started(), 1u);
    EXPECT_EQ(a->state, 0) << "not acknowledged before its sync";
    EXPECT_NE(active("A"), nullptr);

    // A's sync is still in flight: B's turn runs, and B is on the board and
    // in the store, joined to the next round.
    const auto b = startIntake("B");
    EXPECT_NE(active("B"), nullptr);
    EXPECT_EQ(storedActive().count("B"), 1u);
    EXPECT_EQ(b->state, 0);
    EXPECT_EQ(held.started(), 1u);

    held.release(0);
    drainEvents();
    EXPECT_EQ(a->state, 1) << a->error;
    EXPECT_EQ(b->state, 0) << "B's write came after A's round began";
    ASSERT_EQ(held.started(), 2u);

    held.release(1);
    drainEvents();
    EXPECT_EQ(b->state, 1) << b->error;
    EXPECT_EQ(held.started(), 2u);
}

TEST_F(OrderServiceDurableIntakeTest, TicketsThatArriveDuringOneSyncShareTheNextOne) {
    const auto first = startIntake("A");
    std::vector<std::unique_ptr<Intake>> burst;
    for (const char* id : {"B", "C", "D"}) burst.push_back(startIntake(id));
    held.release(0);
    drainEvents();
    ASSERT_EQ(held.started(), 2u);
    held.release(1);
    drainEvents();
    for (const auto& intake : burst) EXPECT_EQ(intake->state, 1) << intake->error;
    EXPECT_EQ(held.started(), 2u) << "three tickets, one sync";
}

TEST_F(OrderServiceDurableIntakeTest, AFailedSyncIsNoAcknowledgementAndAReSendIsSyncedAgain) {
    const auto a = startIntake("A");
    held.release(0, false);
    drainEvents();
    EXPECT_EQ(a->state, -1);
    EXPECT_NE(a->error.find("Could not sync"), std::string::npos) << a->error;
    // The board keeps what the store holds; the printer's re-send merges into it.
    ASSERT_NE(active("A"), nullptr);

    const auto again = startIntake("A");
    EXPECT_EQ(again->state, 0);
    ASSERT_EQ(held.started(), 2u);
    held.release(1);
    drainEvents();
    EXPECT_EQ(again->state, 1) << again->error;
    EXPECT_EQ(engine->activeOrders().size(), 1u);
}

TEST_F(OrderServiceDurableIntakeTest, AReSendThatStoresNothingWaitsForTheSyncOfTheTicketItMatches) {
    const Order addOn = ticket("p1+1", {item("x", "Soup", 1)}, kStart, "p1").copyWith([](Order::Fields& f) {
        f.isAddOn = true;
        f.addOnSequence = 1;
    });
    int firstState = 0, againState = 0;
    std::string firstError, againError;
    auto first = track(engine->_handleDurableNewOrder(addOn), firstState, firstError);
    drainEvents();
    ASSERT_EQ(held.started(), 1u);
    // The unchanged re-send writes nothing, but its acknowledgement says the
    // add-on is kept: not before the add-on's own sync.
    auto again = track(engine->_handleDurableNewOrder(addOn), againState, againError);
    drainEvents();
    EXPECT_EQ(againState, 0);
    EXPECT_EQ(held.started(), 1u) << "no write, no round of its own";

    held.release(0);
    drainEvents();
    EXPECT_EQ(firstState, 1) << firstError;
    EXPECT_EQ(againState, 1) << againError;
}

TEST_F(OrderServiceDurableIntakeTest, ATicketWithATransactionWaitsForTheSyncInFlight) {
    // A point-of-sale ticket with a message id commits its order and the
    // link's remembered ids in one transaction, after the round in flight.
    const auto a = startIntake("A");
    int state = 0;
    std::string error;
    auto withId = track(engine->_handleDurableNewOrder(ticket("P", {item("a", "Soup", 1)}, kStart, "P"), "m-1"),
                        state, error);
    drainEvents();
    EXPECT_EQ(state, 0);
    held.release(0);
    runTask(std::move(withId));
    EXPECT_EQ(state, 1) << error;
    EXPECT_EQ(a->state, 1) << a->error;
    EXPECT_EQ(storedActive().count("P"), 1u);
    EXPECT_EQ(held.started(), 1u) << "a commit syncs its own journal";
}

} // namespace
} // namespace kds::test
