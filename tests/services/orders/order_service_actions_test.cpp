// Staff actions on the real store and station link: what lands in "orders",
// "completed_orders" and the outbox, what the board hears, what prints, and
// that two actions on one order never interleave.
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Adds a quick start with one order on the board and settings that make a finished item print.
class OrderServiceActionsTest : public OrderEngineTest {
protected:
    // The order is stored before the engine starts, since the engine takes its board from the
    // store. Draining the events afterwards leaves only those caused by the action under test.
    void startWithOrder(const Order& order, const KDSSettings& s) {
        storeActive(order);
        startEngine(s);
        takeEvents();
    }
    void startWithOrder(const Order& order) { startWithOrder(order, settings()); }
    // With combine on, several finished units share one printed ticket; with it off, each unit
    // gets its own.
    KDSSettings printingSettings(bool combine) const {
        return settings([&](KDSSettings::Fields& f) {
            f.printerEnabled = true;
            f.autoPrintOnBump = true;
            f.combineItemPrints = combine;
        });
    }
};

TEST_F(OrderServiceActionsTest, ToggleMarksDoneStoresItAndForwardsTheDelta) {
    enableSendToNext();
    startWithOrder(ticket("o1", {item("i1", "Burger", 3)}), printingSettings(true));
    // Moves the clock off the start time, so the completion stamp can only come from the moment of
    // the tap.
    clock.advance(seconds(30));
    const KdsDateTime tapAt = clock.now();

    runTask(engine->toggleItemCompletion("o1", "i1"));

    // Read back from the store and not from the engine, so the checks cover what would survive a
    // restart.
    const Json stored = storedActive().at("o1")["items"][0];
    EXPECT_EQ(stored["remainingQuantity"], 0);
    EXPECT_EQ(stored["isCompleted"], true);
    EXPECT_EQ(stored["completedBy"], "KDS-TEST0001");
    EXPECT_EQ(stored["completedAt"], tapAt.toIsoString());
    // All three units were open, so the tap finishes and forwards 3.
    EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ITEM_FORWARD_UPDATE i1 3"}));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:o1"}));
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"o1: Burger x3"}));
    EXPECT_EQ(posMessages(), (std::vector<std::string>{"ITEM_FORWARDED", "ITEM_BUMPED"}));

    // Toggled again: open again, nothing printed, the quantity taken back.
    runTask(engine->toggleItemCompletion("o1", "i1"));
    const Json reopened = storedActive().at("o1")["items"][0];
    EXPECT_EQ(reopened["remainingQuantity"], 3);
    EXPECT_EQ(reopened["isCompleted"], false);
    EXPECT_TRUE(reopened["completedBy"].is_null());
    EXPECT_TRUE(reopened["completedAt"].is_null());
    // The first command is still pending and is not rewritten; the reopening adds its own with -3,
    // and the two cancel out.
    EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ITEM_FORWARD_UPDATE i1 3", "ITEM_FORWARD_UPDATE i1 -3"}));
    // Still the one ticket from the first tap.
    EXPECT_EQ(printer->tickets.size(), 1u);
}

TEST_F(OrderServiceActionsTest, UncombinedPrintsGiveOneTicketPerUnit) {
    startWithOrder(ticket("o1", {item("i1", "Burger", 3)}), printingSettings(false));
    runTask(engine->toggleItemCompletion("o1", "i1"));
    // One tap finishes three units and prints three tickets of one unit each.
    EXPECT_EQ(printer->tickets, (std::vector<std::string>(3, "o1: Burger x1")));
}

TEST_F(OrderServiceActionsTest, OverrideLimitsTheQuantityAndPrintsWhatWasFinished) {
    struct Case {
        std::int64_t chosen;
        std::int64_t remaining;
        std::vector<std::string> commands;
        std::vector<std::string> tickets;
    };
    // The expected command and ticket carry 3 minus the limited remaining quantity: a choice of 1
    // gives 2, a choice of -2 becomes 0 and gives 3, and a choice of 5 becomes 3 and gives nothing
    // to send or print.
    const std::vector<Case> cases = {
        {5, 3, {}, {}},                                             // above the quantity: all of it, nothing done
        {1, 1, {"ITEM_FORWARD_UPDATE i1 2"}, {"o1: Fries x2"}},     // two of three finished
        {-2, 0, {"ITEM_FORWARD_UPDATE i1 3"}, {"o1: Fries x3"}},    // below zero: done
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Run by hand so that each case gets a fresh store, outbox and printer. The first pass
        // takes down what the framework had set up, and the framework itself takes down the last
        // case.
        TearDown();
        SetUp();
        enableSendToNext();
        startWithOrder(ticket("o1", {item("i1", "Fries", 3)}), printingSettings(true));
        runTask(engine->overrideItemRemainingQuantity("o1", "i1", c.chosen));
        EXPECT_EQ(storedActive().at("o1")["items"][0]["remainingQuantity"], c.remaining);
        EXPECT_EQ(pendingCommands(), c.commands);
        EXPECT_EQ(printer->tickets, c.tickets);
        // Stored and announced even when nothing changed.
        EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:o1"}));
    }
}

TEST_F(OrderServiceActionsTest, ReopeningAnItemOfAFinishedOrderRestartsItsTiming) {
    // Both lines have nothing left, so the order is finished though still on the board.
    startWithOrder(ticket("o1", {item("i1", "Soup", 1, 0), item("i2", "Tea", 2, 0)}));
    clock.advance(minutes(7));
    runTask(engine->toggleItemCompletion("o1", "i2"));
    const Json items = storedActive().at("o1")["items"];
    // Only i2 was toggled, but i1 gets the new time as well: the timing restarts for the whole
    // order.
    for (const auto& stored : items) EXPECT_EQ(stored["receivedAt"], clock.now().toIsoString());
}

TEST_F(OrderServiceActionsTest, UnknownOrderOrItemDoesNothing) {
    startWithOrder(ticket("o1", {item("i1", "Soup", 1)}));
    runTask(engine->toggleItemCompletion("o1", "nope"));
    runTask(engine->toggleItemCompletion("nope", "i1"));
    runTask(engine->bumpOrder("nope"));
    runTask(engine->startOrder("nope"));
    // The startup events were already drained, so an empty list shows that none of the four calls
    // announced anything. None of them throws either, unlike a recall of an unknown order.
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(pos->pendingStatusMessages().empty());
}

TEST_F(OrderServiceActionsTest, BumpCompletesTheOrderAndForwardsWhatWasLeftInOneTransaction) {
    enableSendToNext();
    // Finished earlier by another station. Its station and time differ from those of the bump, so
    // an overwrite would show.
    const OrderItem done = item("i1", "Soup", 1, 0).copyWith([](OrderItem::Fields& f) {
        f.completedBy = "KDS-OTHER";
        f.completedAt = kStart;
    });
    startWithOrder(ticket("o1", {done, item("i2", "Fries", 2), item("i3", "Tea", 3, 1)}), printingSettings(true));
    clock.advance(minutes(3));
    const KdsDateTime bumpAt = clock.now();
    // Forgets the writes made while setting up, so the count below covers the bump alone.
    transactionWrites.clear();

    runTask(engine->bumpOrder("o1"));

    EXPECT_EQ(storedActive().count("o1"), 0u);
    const Json completed = storedCompleted().at("o1");
    EXPECT_EQ(completed["completedAt"], bumpAt.toIsoString());
    EXPECT_EQ(completed["items"][0]["completedBy"], "KDS-OTHER");
    EXPECT_EQ(completed["items"][0]["completedAt"], kStart.toIsoString());
    // Items 1 and 2 still had units open and get this station and the bump time; item 0 keeps its
    // earlier stamp.
    for (int i : {1, 2}) {
        EXPECT_EQ(completed["items"][i]["completedBy"], "KDS-TEST0001");
        EXPECT_EQ(completed["items"][i]["completedAt"], bumpAt.toIsoString());
        EXPECT_EQ(completed["items"][i]["remainingQuantity"], 0);
    }
    // Each command carries what was left and not the full quantity: 2 of 2 for i2, 1 of 3 for i3.
    // The finished i1 sends nothing.
    EXPECT_EQ(pendingCommands(),
              (std::vector<std::string>{"ITEM_FORWARD_UPDATE i2 2", "ITEM_FORWARD_UPDATE i3 1"}));
    // The move between the boxes and the outbox entries in one transaction.
    ASSERT_EQ(transactionWrites.size(), 1u);
    // If the order left one box without reaching the other, or without its outbox entries, a crash
    // in between would lose it or its forwards. All three keys therefore have to be in the same
    // transaction.
    const auto& writes = transactionWrites[0];
    EXPECT_NE(std::find(writes.begin(), writes.end(), "orders/o1"), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "completed_orders/o1"), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), std::string("settings/") + kScreenCommOutboxKey), writes.end());

    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:0", "removed:o1"}));
    // The print follows the same amounts as the forwards, so Soup is left out and Tea shows 1, not
    // 3.
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"o1: Fries x2 Tea x1"}));
    // Order bumped plus one forward notice per item with something left.
    EXPECT_EQ(posMessages(), (std::vector<std::string>{"ORDER_BUMPED", "ITEM_FORWARDED", "ITEM_FORWARDED"}));
    EXPECT_EQ(pos->activeOrderCount(), 0);
}

TEST_F(OrderServiceActionsTest, BumpWithSendToNextOffForwardsNothingButSyncsTheExpoStation) {
    // Only the expo link is set up here; send-to-next is left off, so no item command may appear
    // beside the order sync.
    screenComm->setPrepExpoEnabled(true);
    screenComm->setPrepExpoTarget(KDSScreen("KDS-EXPO", "Expo", "127.0.0.1", 9100));
    startWithOrder(ticket("o1", {item("i1", "Soup", 2)}));
    runTask(engine->bumpOrder("o1"));
    EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ORDER_SYNC"}));
}

TEST_F(OrderServiceActionsTest, RecallPlacesTheOrderByThePrioritySetting) {
    struct Case {
        bool prioritize;
        std::vector<std::string> board;
    };
    // With priority on, R lands behind A, which has nothing left, and ahead of B and C, which each
    // have a unit open. With priority off it goes to the end.
    for (const auto& c : {Case{true, {"A", "R", "B", "C"}}, Case{false, {"A", "B", "C", "R"}}}) {
        SCOPED_TRACE(c.prioritize);
        TearDown();
        SetUp();
        storeActive(ticket("A", {item("i", "Soup", 1, 0)}, kStart.add(-minutes(3))));
        storeActive(ticket("B", {item("i", "Soup", 1)}, kStart.add(-minutes(2))));
        storeActive(ticket("C", {item("i", "Soup", 1)}, kStart.add(-minutes(1))));
        // R exists only among the completed orders, so the recall has to move it between the two
        // boxes.
        storeCompleted(ticket("R", {item("i", "Soup", 1, 0)}).copyWith([](Order::Fields& f) {
            f.completedAt = kStart;
        }));
        screenComm->setCommMode(ScreenCommMode::sendToNext);
        screenComm->setTargetScreen(KDSScreen("KDS-T", "Grill", "127.0.0.1", 9100));
        startEngine(settings([&](KDSSettings::Fields& f) { f.prioritizeRecalledOrders = c.prioritize; }));
        // Drops the startup events, so only the recall's own are compared below.
        takeEvents();

        runTask(engine->recallOrder("R"));
        std::vector<std::string> board;
        for (const auto& order : engine->activeOrders()) board.push_back(order.id());
        EXPECT_EQ(board, c.board);
        EXPECT_EQ(storedActive().count("R"), 1u);
        EXPECT_EQ(storedCompleted().count("R"), 0u);
        EXPECT_EQ(pendingCommands(), (std::vector<std::string>{"ORDER_RECALL"}));
        // R was not on the board before, hence "added" and a list of four.
        EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:4", "added:R"}));
        EXPECT_EQ(pos->activeOrderCount(), 4);
        EXPECT_EQ(posMessages(), (std::vector<std::string>{"ORDER_RECALLED"}));
    }
}

TEST_F(OrderServiceActionsTest, RecallOfAnIdThatIsActiveAgainKeepsBothOrders) {
    startEngine();
    // Puts X among the completed orders, so that the resend below creates a second record under
    // the same id.
    intake(ticket("X", {item("a", "Soup", 1)}));
    runTask(engine->bumpOrder("X"));
    // The same ticket is sent again after its bump, with one more line: a new order.
    clock.set(kStart.add(minutes(5)));
    intake(ticket("X", {item("a", "Soup", 1), item("b", "Bread", 2)}, kStart.add(minutes(5))));
    // The starting point of this test: one X on the board and another among the completed orders.
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    ASSERT_EQ(storedCompleted().count("X"), 1u);
    takeEvents();

    clock.set(kStart.add(minutes(6)));
    runTask(engine->recallOrder("X"));
    ASSERT_EQ(engine->activeOrders().size(), 1u) << "one card per id";
    const Order& merged = engine->activeOrders().front();
    std::vector<std::string> lines;
    for (const auto& line : merged.items()) lines.push_back(line.id() + ":" + std::to_string(line.quantity()));
    // Line a is in both orders with quantity 1 and stays at 1, so lines with the same id are not
    // summed. Line b comes from the newer order alone.
    EXPECT_EQ(lines, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(Order::fromJson(storedActive().at("X")), merged) << "the stored record is the merged order";
    EXPECT_EQ(storedCompleted().count("X"), 0u);
    // The card was already on the board, so it is reported as updated and not as added.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:X"}));

    // Bumping the merged order must leave a single completed record with both lines and nothing
    // active.
    runTask(engine->bumpOrder("X"));
    EXPECT_TRUE(engine->activeOrders().empty());
    EXPECT_TRUE(storedActive().empty());
    ASSERT_EQ(storedCompleted().count("X"), 1u);
    EXPECT_EQ(Order::fromJson(storedCompleted().at("X")).items().size(), 2u) << "nothing of either order is lost";
}

TEST_F(OrderServiceActionsTest, RecallOfAnUnknownOrderFailsWithoutTouchingAnything) {
    startEngine();
    takeEvents();
    // A recall reports an unknown id to its caller as an error, whereas bump and start ignore one.
    EXPECT_THROW(runTask(engine->recallOrder("ghost")), StateError);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(pendingCommands().empty());
}

TEST_F(OrderServiceActionsTest, HeaderTapPrintsTheWholeOrderAfterTheBump) {
    // Printing on bump off: only the header tap's own print happens.
    startWithOrder(ticket("o1", {item("i1", "Soup", 1, 0), item("i2", "Fries", 2)}),
                   settings([](KDSSettings::Fields& f) { f.printerEnabled = true; }));
    runTask(engine->closeOrderFromHeader("o1", HeaderTapAction::printAll));
    EXPECT_EQ(storedCompleted().count("o1"), 1u);
    // Soup had nothing left but is printed too: this print lists the full quantities, while the
    // print on bump lists only what was still open.
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"o1: Soup x1 Fries x2"}));
}

TEST_F(OrderServiceActionsTest, HeaderTapOnACancelTicketRemovesItWithoutABump) {
    storeActive(ticket("x1", {item("i1", "Soup", 1)}).copyWith([](Order::Fields& f) {
        f.cancelState = CancelState::canceled;
    }));
    startEngine();
    takeEvents();
    // Printing is asked for, yet a cancel ticket skips both the bump and the print. It does not
    // become a completed order, and the point of sale is told nothing.
    runTask(engine->closeOrderFromHeader("x1", HeaderTapAction::printAll));
    EXPECT_TRUE(storedActive().empty());
    EXPECT_TRUE(storedCompleted().empty());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"removed:x1", "list:0"}));
    EXPECT_TRUE(pos->pendingStatusMessages().empty());
    EXPECT_TRUE(printer->tickets.empty());
}

TEST_F(OrderServiceActionsTest, StartAndClearAll) {
    startWithOrder(ticket("o1", {item("i1", "Soup", 1)}));
    // Stored after the engine has started, so clearing has to empty the store itself and not just
    // what the engine loaded.
    storeCompleted(ticket("c1", {item("i1", "Soup", 1, 0)}).copyWith([](Order::Fields& f) { f.completedAt = kStart; }));
    runTask(engine->startOrder("o1"));
    EXPECT_EQ(storedActive().at("o1")["startedAt"], kStart.toIsoString());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:o1"}));

    runTask(engine->clearAllOrders());
    EXPECT_TRUE(storedActive().empty());
    EXPECT_TRUE(storedCompleted().empty());
    EXPECT_TRUE(engine->activeOrders().empty());
    // Clearing announces one empty list and no removal for the single order.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:0"}));
}

// --- two actions on one order, the second started while the first commits ---

TEST_F(OrderServiceActionsTest, ATapFollowedAtOnceByABumpForwardsTheQuantityOnce) {
    enableSendToNext();
    startWithOrder(ticket("o1", {item("i1", "Burger", 2), item("i2", "Fries", 1)}));

    // Holds up the store so that the first action cannot finish its commit before the second is
    // called.
    StoreBlocker blocker(*db);
    auto tap = engine->toggleItemCompletion("o1", "i1");
    auto bump = engine->bumpOrder("o1");
    blocker.release();
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable until the task is done.
    auto both = [&]() -> Task<> {
        co_await std::move(tap);
        co_await std::move(bump);
    };
    auto running = both();
    runTask(std::move(running));

    // The tap forwards both units of i1. The bump has to see that result and send only i2; working
    // from the order as it was before the tap, it would forward i1 a second time.
    EXPECT_EQ(pendingCommands(),
              (std::vector<std::string>{"ITEM_FORWARD_UPDATE i1 2", "ITEM_FORWARD_UPDATE i2 1"}));
    EXPECT_EQ(storedActive().count("o1"), 0u);
    EXPECT_EQ(storedCompleted().count("o1"), 1u);
}

TEST_F(OrderServiceActionsTest, ABumpFollowedAtOnceByATapDoesNotBringTheOrderBack) {
    startWithOrder(ticket("o1", {item("i1", "Burger", 2)}));

    StoreBlocker blocker(*db);
    auto bump = engine->bumpOrder("o1");
    // By the time the tap gets its turn the order has left the board, so it must do nothing.
    // Saving a copy taken before the bump would put the order back among the active ones.
    auto tap = engine->toggleItemCompletion("o1", "i1");
    blocker.release();
    auto both = [&]() -> Task<> {
        co_await std::move(bump);
        co_await std::move(tap);
    };
    auto running = both();
    runTask(std::move(running));

    EXPECT_EQ(storedActive().count("o1"), 0u);
    EXPECT_EQ(storedCompleted().count("o1"), 1u);
    EXPECT_TRUE(engine->activeOrders().empty());
    // After a restart the board stays empty.
    engine.reset();
    // The new engine knows only what is stored, so a record wrongly left in the active box would
    // reappear here.
    engine = std::make_unique<OrderService>(*repository, *pos, *screenComm, *audio, *printer, clock, scheduler);
    startEngine();
    EXPECT_TRUE(engine->activeOrders().empty());
}

} // namespace
} // namespace kds::test
