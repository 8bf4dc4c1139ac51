// Cancellations driven through the engine with a real store: items removed
// and lowered across a base order and its add-ons, the cancel ticket they
// feed, whole-order voids of active and completed orders, and printed Clover
// void slips, checked against the stored JSON.
#include "services/orders/faulty_order_repository.h"
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

using std::chrono::minutes;

// Printed on the ID line of both tickets and void slips, which is what ties a slip to its tickets.
constexpr const char* kCloverId = "ABCDEFGHJK123";

// Runs the engine on a repository whose saves and deletes can be made to fail, while the checks
// read the stored JSON underneath.
class OrderServiceCancelTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        // Wraps the fixture's repository, so both work on the same stored data. The engine the
        // fixture built does not use the wrapper and is replaced at once.
        faulty = std::make_unique<FaultyOrderRepository>(*repository);
        restartEngine();
    }
    // A new engine over the same store, as after a restart.
    void restartEngine() {
        // The subscriptions to the old engine go before it is replaced, and new ones are made
        // before the start. Events and sounds from loading the board are then thrown away.
        subscriptions.clear();
        engine = std::make_unique<OrderService>(*faulty, *pos, *screenComm, *audio, *printer, clock, scheduler);
        subscribe();
        startEngine();
        takeEvents();
        sounds.clear();
    }

    void update(const std::string& json) { runTask(engine->handleOrderUpdate(Json::parse(json))); }
    void voidOrder(const std::string& posId) { runTask(engine->handleOrderVoid(posId)); }
    // Takes a JSON array as text and puts it into an update for order 2001, so it must be valid
    // JSON.
    void removeItems(const std::string& entries) {
        update(R"({"order_id":"2001","changes":{"items_removed":)" + entries + "}}");
    }
    void modifyItems(const std::string& entries) {
        update(R"({"order_id":"2001","changes":{"items_modified":)" + entries + "}}");
    }

    // POS order 2001: base (a x1, b x2) and two add-ons holding a x1 each.
    void boardWithAddOns() {
        // One of the two units of b is already finished, which lets later tests tell open units
        // from finished ones.
        intake(ticket("2001", {item("a", "Soup", 1), item("b", "Tea", 2, 1)}, kStart, "2001"));
        // Each sequence number makes an order of its own, 2001+1 and 2001+2. The added items name
        // no quantity and count as one.
        for (int sequence : {1, 2}) {
            update(R"({"order_id":"2001","changes":{"add_on_sequence":)" + std::to_string(sequence) +
                   R"(,"items_added":[{"id":"a","name":"Soup"}]}})");
        }
        takeEvents();
        sounds.clear();
    }

    // "id qty/remaining" of each stored line of an order.
    std::vector<std::string> storedLines(const Json& order) const {
        // A trailing v marks a voided line, so "a 1/1v" is one voided unit of a.
        std::vector<std::string> out;
        for (const auto& line : order["items"]) {
            out.push_back(line["id"].get<std::string>() + " " + std::to_string(line["quantity"].get<int>()) + "/" +
                          std::to_string(line["remainingQuantity"].get<int>()) +
                          (line["isVoided"].get<bool>() ? "v" : ""));
        }
        return out;
    }
    std::vector<std::string> storedIds() const {
        std::vector<std::string> ids;
        for (const auto& [id, json] : storedActive()) ids.push_back(id);
        return ids;
    }

    // The age sets the creation time, which decides the ticket that gives up its units first.
    Order printedTicket(std::string id, std::vector<OrderItem> items, int minutesAgo) const {
        return ticket(std::move(id), std::move(items), kStart.add(-minutes(minutesAgo))).copyWith([](Order::Fields& f) {
            f.orderSource = std::string(kCloverPrinterSource);
            f.printedText = std::string("KITCHEN\nTable 4\nID: ") + kCloverId + "\n";
        });
    }
    // The printed time is part of the text, so two slips for the same dish can be told apart by
    // it.
    Order voidSlip(std::string id, std::vector<OrderItem> items, const std::string& printedTime = "10:15") const {
        return ticket(std::move(id), std::move(items)).copyWith([&](Order::Fields& f) {
            f.orderSource = std::string(kCloverPrinterSource);
            f.cancelState = CancelState::voided;
            f.printedText = "** VOID **\nPrinted " + printedTime + "\nID: " + kCloverId + "\n";
        });
    }
    // Two printed tickets of one Clover order on the board.
    void twoPrintedTickets() {
        // Both tickets have burgers, two on the older and one on the newer, so a slip for more
        // than one has to reach across them.
        intake(printedTicket("t-old", {item("o1", "Burger", 2), item("o2", "Fries", 1)}, 10));
        intake(printedTicket("t-new", {item("n1", "Burger", 1), item("n2", "Cola", 1)}, 2));
        takeEvents();
        sounds.clear();
    }

    std::unique_ptr<FaultyOrderRepository> faulty;
};

TEST_F(OrderServiceCancelTest, RemovalAndModificationSpreadOverABaseOrderAndTwoAddOns) {
    boardWithAddOns();
    // Three units are asked for and each order holds one, so the removal has to take one from each
    // of the three.
    removeItems(R"([{"id":"a","quantity":3}])");
    // Each order gives up its line; the add-ons had nothing else and are gone.
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"2001", "2001~voided"}));
    auto stored = storedActive();
    EXPECT_EQ(storedLines(stored.at("2001")), (std::vector<std::string>{"b 2/1"}));
    const Json& cancel = stored.at("2001~voided");
    EXPECT_EQ(cancel["cancelState"], "voided");
    EXPECT_EQ(cancel["posOrderId"], "2001");
    EXPECT_EQ(cancel["orderNumber"], "7");
    // The three units stay separate lines, one for each order they came from, and are not merged
    // into "a 3/3".
    EXPECT_EQ(storedLines(cancel), (std::vector<std::string>{"a 1/1v", "a 1/1v", "a 1/1v"}));
    // One sound for the whole update, although three orders changed.
    EXPECT_EQ(sounds, (std::vector<std::string>{kCancelSound}));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"removed:2001+1", "removed:2001+2", "updated:2001",
                                                      "added:2001~voided", "summary:- Soupx1 Soupx1 Soupx1", "list:2"}));

    // Lowering b adds its voided unit to the same cancel ticket.
    modifyItems(R"([{"id":"b","quantity":1}])");
    stored = storedActive();
    // Before this b was 2/1. The voided unit is the open one, so the finished unit stays and
    // leaves 1/0.
    EXPECT_EQ(storedLines(stored.at("2001")), (std::vector<std::string>{"b 1/0"}));
    EXPECT_EQ(storedLines(stored.at("2001~voided")), (std::vector<std::string>{"a 1/1v", "a 1/1v", "a 1/1v", "b 1/1v"}));

    // Raising it back adds an outstanding unit, no cancel ticket change.
    sounds.clear();
    modifyItems(R"([{"id":"b","quantity":2}])");
    // From 1/0 to 2/1: the finished unit remains finished and only the new one is open.
    EXPECT_EQ(storedLines(storedActive().at("2001")), (std::vector<std::string>{"b 2/1"}));
    EXPECT_TRUE(sounds.empty());
}

TEST_F(OrderServiceCancelTest, AFailedRemovalWriteLeavesTheBoardSoTheResendTakesTheUnitsOnce) {
    intake(ticket("2001", {item("a", "Soup", 3)}, kStart, "2001"));
    takeEvents();
    faulty->failSaves = true;
    EXPECT_THROW(removeItems(R"([{"id":"a","quantity":1}])"), StateError);
    // This looks at the engine's own board. Had it been lowered before the failed write, the
    // resend would take a second unit and end at 1 instead of 2.
    EXPECT_EQ(active("2001")->items()[0].quantity(), 3);
    EXPECT_EQ(active("2001~voided"), nullptr);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});

    faulty->failSaves = false;
    removeItems(R"([{"id":"a","quantity":1}])");
    EXPECT_EQ(storedLines(storedActive().at("2001")), (std::vector<std::string>{"a 2/2"}));
    EXPECT_EQ(active("2001")->items()[0].quantity(), 2);
    EXPECT_EQ(storedLines(storedActive().at("2001~voided")), (std::vector<std::string>{"a 1/1v"}));
}

TEST_F(OrderServiceCancelTest, AFailedModificationWriteLeavesTheBoard) {
    intake(ticket("2001", {item("a", "Soup", 3)}, kStart, "2001"));
    faulty->failSaves = true;
    // Aims the failure at the cancel ticket, whose id ends this way, and not at the order itself.
    faulty->failSavesOf = "~voided";
    EXPECT_THROW(modifyItems(R"([{"id":"a","quantity":1}])"), StateError);
    EXPECT_EQ(active("2001")->items()[0].quantity(), 3);
    // The lowered order must not be stored without its cancel ticket, or two units would vanish
    // with no trace for the kitchen.
    EXPECT_EQ(storedLines(storedActive().at("2001")), (std::vector<std::string>{"a 3/3"}));
}

TEST_F(OrderServiceCancelTest, ANegativeModificationVoidsWhatTheLineHeld) {
    intake(ticket("2001", {item("a", "Soup", 2), item("b", "Tea", 1)}, kStart, "2001"));
    // A target below zero counts as zero: the line goes and its 2 units are voided, not 7.
    modifyItems(R"([{"id":"a","quantity":-5}])");
    EXPECT_EQ(storedLines(storedActive().at("2001")), (std::vector<std::string>{"b 1/1"}));
    EXPECT_EQ(storedLines(storedActive().at("2001~voided")), (std::vector<std::string>{"a 2/2v"}));
}

TEST_F(OrderServiceCancelTest, AModificationThatMatchesNothingFailsUnlessAlreadyInForce) {
    intake(ticket("2001", {item("a", "Soup", 2)}, kStart, "2001"));
    modifyItems(R"([{"id":"a","quantity":1}])");
    // The line already has this quantity, so a repeated message is accepted without an error.
    EXPECT_NO_THROW(modifyItems(R"([{"id":"a","quantity":1}])"));
    // An absent line already has quantity 0 in effect. Asking for 2 of it, as next, cannot be met
    // and fails.
    EXPECT_NO_THROW(modifyItems(R"([{"id":"gone","quantity":0}])"));
    EXPECT_THROW(modifyItems(R"([{"id":"gone","quantity":2}])"), StateError);
    try {
        // No order 3003 is on the board, so even a valid entry matches nothing.
        update(R"({"order_id":"3003","changes":{"items_modified":[{"id":"a","quantity":1}]}})");
        FAIL() << "no error";
    } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "ORDER_UPDATE items_modified did not match active order 3003");
    }
}

TEST_F(OrderServiceCancelTest, RemovalForACompletedOrderLendsItsHeaderAndLines) {
    storeCompleted(ticket("2001", {item("a", "Soup", 2, 0)}, kStart, "2001").copyWith([](Order::Fields& f) {
        f.tableNumber = "T9";
    }));
    // Order 2001 is no longer active, so the table number and the line's name for the cancel
    // ticket have to come from the completed record.
    removeItems(R"([{"id":"a","quantity":1}])");
    const auto stored = storedActive();
    ASSERT_EQ(stored.count("2001~voided"), 1u);
    EXPECT_EQ(stored.at("2001~voided")["tableNumber"], "T9");
    EXPECT_EQ(storedLines(stored.at("2001~voided")), (std::vector<std::string>{"a 1/1v"}));
    // The completed record is only read: it still shows both units, although one is now on a
    // cancel ticket.
    EXPECT_EQ(storedLines(storedCompleted().at("2001")), (std::vector<std::string>{"a 2/0"}));
}

TEST_F(OrderServiceCancelTest, AVoidOfActiveOrdersLeavesOneCancelTicketPerOrderAndRepeatsAsNothing) {
    boardWithAddOns();
    removeItems(R"([{"id":"b","quantity":1}])");  // an earlier cancel ticket
    takeEvents();
    sounds.clear();

    voidOrder("2001");
    // The base order and each add-on get their own cancel ticket. The ids are in key order, where
    // a plus sign sorts before a tilde.
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"2001+1~voided", "2001+2~voided", "2001~voided"}));
    const auto stored = storedActive();
    // The earlier ticket already had a unit of b. Two lines and not three show that it was
    // replaced by the voided base order and not added to.
    EXPECT_EQ(storedLines(stored.at("2001~voided")), (std::vector<std::string>{"a 1/1v", "b 1/1v"}));
    EXPECT_EQ(stored.at("2001+1~voided")["isAddOn"], true);
    EXPECT_EQ(sounds, (std::vector<std::string>{kCancelSound}));
    // The four removals are the base order, its two add-ons and the earlier cancel ticket.
    const auto events = takeEvents();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("removed:"); }),
              4);

    const auto once = storedActive();
    // Only cancel tickets are left for 2001 now, and these are not voided again.
    voidOrder("2001");
    voidOrder("no-such-order");
    EXPECT_EQ(storedActive(), once);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});
}

TEST_F(OrderServiceCancelTest, AVoidOfACompletedOrderTakesItOutOfBothStores) {
    storeCompleted(ticket("2001", {item("a", "Soup", 2, 0)}, kStart, "2001"));
    PosInboundOrderVoid record("2001");
    // Goes in through the point of sale's stream, as a live void would, and then waits on the
    // record's completion so that the checks run after the engine has handled it.
    pos->inboundOrderVoidStream().add(record);
    auto waiting = [&]() -> Task<> { co_await record.completion().result(); };
    auto running = waiting();
    runTask(std::move(running));
    EXPECT_EQ(storedCompleted().count("2001"), 0u);
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"2001~voided"}));
    // Both units were finished, 2/0, but the voided line shows its full quantity again as 2/2.
    EXPECT_EQ(storedLines(storedActive().at("2001~voided")), (std::vector<std::string>{"a 2/2v"}));
}

TEST_F(OrderServiceCancelTest, AFailedVoidOfACompletedOrderLeavesItCompletedAndOffTheBoard) {
    storeCompleted(ticket("2001", {item("a", "Soup", 2, 0)}, kStart, "2001"));
    faulty->failDeletes = true;
    EXPECT_THROW(voidOrder("2001"), StateError);
    EXPECT_EQ(storedCompleted().count("2001"), 1u);
    // The cancel ticket must not stay behind when the delete fails. The restart below confirms it
    // from the store.
    EXPECT_TRUE(storedActive().empty());
    restartEngine();
    EXPECT_TRUE(engine->activeOrders().empty());
}

TEST_F(OrderServiceCancelTest, ARepeatedCancelTicketChangesNothing) {
    const Order cancel = ticket("c1", {item("a", "Soup", 1)}, kStart, "2001").copyWith([](Order::Fields& f) {
        f.cancelState = CancelState::canceled;
    });
    intake(cancel);
    EXPECT_EQ(sounds, (std::vector<std::string>{kCancelSound}));
    const auto once = storedActive();
    takeEvents();
    // Only the creation time differs in the repeat, and that alone must not count as a change.
    clock.advance(minutes(1));
    intake(cancel.copyWith([&](Order::Fields& f) { f.createdAt = clock.now(); }));
    EXPECT_EQ(storedActive(), once);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});
    // One more line: replaced in place, first time kept.
    intake(cancel.copyWith([&](Order::Fields& f) { f.items.push_back(item("b", "Tea", 1)); }));
    EXPECT_EQ(storedActive().at("c1")["items"].size(), 2u);
    EXPECT_EQ(storedActive().at("c1")["createdAt"], kStart.toIsoString());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:c1"}));
}

TEST_F(OrderServiceCancelTest, AVoidSlipStrikesTheNamedLinesFromBothTicketsAndSurvivesARestart) {
    twoPrintedTickets();
    // The slip's line ids are on neither ticket, so its lines are matched by name: Burger 2 and
    // Cola 1.
    intake(voidSlip("slip1", {item("s1", "Burger", 2), item("s2", "Cola", 1)}));
    auto stored = storedActive();
    // The newer ticket gives its burger and cola first, the older the second burger.
    EXPECT_EQ(stored.count("t-new"), 0u);
    EXPECT_EQ(storedLines(stored.at("t-old")), (std::vector<std::string>{"o1 1/1", "o2 1/1"}));
    ASSERT_EQ(stored.count("slip1"), 1u);
    EXPECT_EQ(stored.at("slip1")["cancelState"], "voided");
    EXPECT_EQ(sounds, (std::vector<std::string>{kCancelSound}));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"updated:t-old", "removed:t-new", "list:2", "added:slip1",
                                                      "summary:- Burgerx2 Colax1"}));
    EXPECT_TRUE(pendingCommands().empty());

    // The remaining ticket and the slip have to come back from the store, with the older ticket
    // still at one burger.
    restartEngine();
    EXPECT_EQ(engine->activeOrders().size(), 2u);
    EXPECT_EQ(active("t-old")->items()[0].quantity(), 1);
    EXPECT_NE(active("slip1"), nullptr);
}

TEST_F(OrderServiceCancelTest, ARepeatedVoidSlipChangesNothingAlsoAfterItsCardWasClosed) {
    twoPrintedTickets();
    // Takes the single burger of the newer ticket, so the older one still has two.
    const Order slip = voidSlip("slip1", {item("s1", "Burger", 1)});
    intake(slip);
    const auto once = storedActive();
    sounds.clear();
    takeEvents();

    // The same print job again (the reader gives it a fresh id).
    intake(slip.copyWith([](Order::Fields& f) { f.id = "slip1-again"; }));
    // The new id does not make it a new slip: what is printed on it is the same, so no more
    // burgers are taken.
    EXPECT_EQ(storedActive(), once);
    EXPECT_TRUE(sounds.empty());

    // With its card closed the slip is no longer among the active orders, so recognising a repeat
    // cannot depend on finding it there.
    runTask(engine->closeOrderFromHeader("slip1", HeaderTapAction::none));
    const auto closed = storedActive();
    EXPECT_EQ(closed.count("slip1"), 0u);
    intake(slip.copyWith([](Order::Fields& f) { f.id = "slip1-third"; }));
    // Placed between two repeats so that the memory of applied slips has to survive in the store
    // and not just in the engine.
    restartEngine();
    intake(slip.copyWith([](Order::Fields& f) { f.id = "slip1-fourth"; }));
    EXPECT_EQ(storedActive(), closed);
    EXPECT_TRUE(sounds.empty());

    // A later void of the same dish is a different slip and is applied.
    intake(voidSlip("slip2", {item("s1", "Burger", 1)}, "10:20"));
    // The newer ticket has no burger left, so this one comes from the older: 2 becomes 1.
    EXPECT_EQ(storedLines(storedActive().at("t-old")), (std::vector<std::string>{"o1 1/1", "o2 1/1"}));
}

TEST_F(OrderServiceCancelTest, AFailedCapacityCleanupAfterASlipIsLoggedNotRaised) {
    // Enough orders that taking in the slip sets off a cleanup that tries to delete some. Each has
    // its own POS id, so none is taken for an add-on of another.
    for (int i = 0; i < 250; ++i) {
        storeActive(ticket("o" + std::to_string(1000 + i), {item("a", "Soup", 1)}, kStart.add(-minutes(1)),
                           "p" + std::to_string(i)));
    }
    restartEngine();
    // Switched on after the restart, so only the cleanup that follows the slip meets the failing
    // delete.
    faulty->failDeletes = true;
    EXPECT_NO_THROW(intake(voidSlip("slip1", {item("s1", "Burger", 1)})));
    // The slip was saved before the cleanup ran, so a failed cleanup must not take it back.
    EXPECT_EQ(storedActive().count("slip1"), 1u);
    EXPECT_NE(active("slip1"), nullptr);
    bool logged = false;
    // Only the start of the line is compared, since the error's own text follows it.
    for (const auto& line : logLines()) logged = logged || line.starts_with("OrderService: capacity cleanup failed: ");
    EXPECT_TRUE(logged);
}

TEST_F(OrderServiceCancelTest, AFailedSlipWriteLeavesNoTrace) {
    twoPrintedTickets();
    faulty->failSaves = true;
    // Aims the failure at the save of the slip, so changes to the two tickets must not go through
    // without it.
    faulty->failSavesOf = "slip";
    EXPECT_THROW(intake(voidSlip("slip1", {item("s1", "Burger", 3)})), StateError);
    // The newer ticket is checked on the board and in the store, as both have to be as they were
    // before.
    EXPECT_NE(active("t-new"), nullptr);
    EXPECT_EQ(storedActive().count("t-new"), 1u);
    EXPECT_EQ(storedLines(storedActive().at("t-old")), (std::vector<std::string>{"o1 2/2", "o2 1/1"}));
    // Not marked as applied: the re-sent job is taken.
    faulty->failSaves = false;
    intake(voidSlip("slip1", {item("s1", "Burger", 3)}));
    // Three burgers are struck: one from the newer ticket and two from the older, which leaves
    // only the cola and the fries.
    EXPECT_EQ(storedLines(storedActive().at("t-new")), (std::vector<std::string>{"n2 1/1"}));
    EXPECT_EQ(storedLines(storedActive().at("t-old")), (std::vector<std::string>{"o2 1/1"}));
}

} // namespace
} // namespace kds::test
