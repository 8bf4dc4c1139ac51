// Ticket intake: new tickets, re-sends merged into the active order, replays
// of completed tickets, the item identity rules and the capacity trim.
#include "services/orders/faulty_order_repository.h"
#include "services/orders/order_engine_test_fixture.h"
#include "services/orders/order_service_test_peer.h"

#include <filesystem>

#include "support/power_cut_recorder.h"

namespace kds::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The event list is emptied after the start, so a test's expectations hold just what the test
// itself caused. A test that needs a faulty repository replaces the engine and subscribes again.
class OrderServiceIntakeTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        startEngine();
        takeEvents();
    }
    // The id serves twice, as the ticket's own id and as its point-of-sale order id, so it is
    // copied rather than moved. A second ticket with the same id therefore counts as a re-send of
    // the first.
    Order posTicket(std::string id, std::vector<OrderItem> items, KdsDateTime createdAt = kStart) {
        return ticket(id, std::move(items), createdAt, id);
    }
};

TEST_F(OrderServiceIntakeTest, ANewTicketIsStoredBeforeItIsAnnounced) {
    // The fourth argument of item is the remaining quantity: the fries arrive with 0 left to cook,
    // which is why the summary below names the burgers alone.
    intake(posTicket("p1", {item("i1", "Burger", 2), item("i2", "Fries", 1, 0)}));
    const auto stored = storedActive();
    ASSERT_EQ(stored.count("p1"), 1u);
    EXPECT_EQ(stored.at("p1")["items"][0]["remainingQuantity"], 2);
    EXPECT_EQ(stored.at("p1")["items"][0]["receivedAt"], kStart.toIsoString());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "added:p1", "summary:+ Burgerx2"}));
    // The fixture notes, at the moment of the added event, whether the store already held the
    // order. Checking the store after the intake could not tell which of the two came first.
    EXPECT_TRUE(storedWhenAdded.at("p1"));
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound}));
    EXPECT_EQ(pos->activeOrderCount(), 1);
}

TEST_F(OrderServiceIntakeTest, ADurableTicketIsOnTheDiskBeforeItIsAcknowledged) {
    startEngine();
    const auto orders = db->box(kOrdersBox).dataPath();
    const auto& sizes = test::PowerCutRecorder::sizes();
    // A new ticket, then a re-send merged into it: both acknowledged writes are synced.
    for (const auto& t : {ticket("D", {item("a", "Soup", 1)}), ticket("D", {item("a", "Soup", 1), item("b", "Tea", 1)})}) {
        {
            // The recorder lives for this one intake, so the inner block ends it before the sizes
            // are read through the reference taken above.
            test::PowerCutRecorder recorder;
            intake(t);
        }
        ASSERT_EQ(sizes.count(orders.filename().string()), 1u) << "the order write was synced";
        // The size at the last sync has to equal the size of the file now. If 300 bytes were
        // synced and the file had grown to 340, the last 40 could be lost although the ticket was
        // acknowledged.
        EXPECT_EQ(sizes.at(orders.filename().string()), std::filesystem::file_size(orders)) << "a power cut now keeps it";
    }
    // The second ticket matched the stored soup by its id and added the tea, so one order with two
    // lines is left, not three lines.
    EXPECT_EQ(Order::fromJson(storedActive().at("D")).items().size(), 2u);
}

TEST_F(OrderServiceIntakeTest, ARushTicketAlsoWarnsAndANewTicketPrintsWhenAutoPrintIsOn) {
    engine->updateSettings(settings([](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.autoPrintOnNewOrder = true;
    }));
    intake(posTicket("p1", {item("i1", "Burger", 1)}).copyWith([](Order::Fields& f) { f.isRush = true; }));
    // Sounds and paper tickets are read after the drain, so that work the intake left queued has
    // run by then.
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound, kWarningSound}));
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"p1: whole order"}));
}

TEST_F(OrderServiceIntakeTest, APointOfSaleOrderIsAcknowledgedOnlyOnceStored) {
    PosInboundOrder record(posTicket("p1", {item("i1", "Burger", 1)}));
    pos->inboundOrderStream().add(record);
    // The lambda's captures live in the closure, not in the coroutine, so the closure has to stay
    // a named local until the task has finished. Calling a temporary lambda here would leave the
    // coroutine with dangling captures.
    auto waiting = [&]() -> Task<> { co_await record.completion().result(); };
    auto running = waiting();
    runTask(std::move(running));
    // Nothing is drained between the completion and this read: an acknowledgement given ahead of
    // the write would show here as a missing order.
    EXPECT_EQ(storedActive().count("p1"), 1u);
}

TEST_F(OrderServiceIntakeTest, APlainPointOfSaleOrderIsTakenInWithoutWaiting) {
    // This stream carries a bare order with no completion to await, so the test drains the event
    // queue until the intake has run instead of waiting for a result.
    pos->newOrderStream().add(posTicket("p1", {item("i1", "Burger", 1)}));
    drainEvents();
    drainEvents();
    EXPECT_NE(active("p1"), nullptr);
    EXPECT_EQ(storedActive().count("p1"), 1u);
}

TEST_F(OrderServiceIntakeTest, AReSentTicketMergesIntoTheActiveOrder) {
    // One of the two burgers is already cooked (1 remaining), which lets the checks tell growth
    // added to the remaining count from a count that is simply reset.
    intake(posTicket("p1", {item("a", "Burger", 2, 1), item("b", "Fries", 3), item("c", "Tea", 1)}));
    takeEvents();
    sounds.clear();
    clock.advance(minutes(2));

    // a grows 2 -> 3, b comes with less, c is missing, d is new.
    intake(posTicket("p1", {item("a", "Burger", 3), item("b", "Fries", 1), item("d", "Soup", 1)},
                     kStart.add(minutes(2))));

    const Order* merged = active("p1");
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->items().size(), 4u);
    EXPECT_EQ(merged->items()[0].quantity(), 3);
    // The growth is added to what was left: 1 remaining plus 3 - 2 = 1 new gives 2. Taking over
    // the re-send's own remaining count would give 3 and bring the cooked burger back.
    EXPECT_EQ(merged->items()[0].remainingQuantity(), 2);
    // A re-send with less does not shrink a line: the fries stay at 3 although the ticket now says
    // 1.
    EXPECT_EQ(merged->items()[1].quantity(), 3);
    EXPECT_EQ(merged->items()[1].remainingQuantity(), 3);
    // The tea, missing from the re-send, keeps its place. Stored lines come first in their old
    // order, and a line that is new goes to the end.
    EXPECT_EQ(merged->items()[2].name(), "Tea");
    EXPECT_EQ(merged->items()[3].name(), "Soup");
    // The re-send was created two minutes later, but the order keeps its first creation time, so
    // its age on the board does not restart.
    EXPECT_EQ(merged->createdAt(), kStart);
    EXPECT_EQ(storedActive().at("p1")["items"][0]["remainingQuantity"], 2);
    EXPECT_EQ(engine->activeOrders().size(), 1u);
    // The summary holds the difference alone: burger 3 - 2 = 1 and one soup. The unchanged tea and
    // the reduced fries are not in it, and the event is an update, not an addition.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:p1", "summary:+ Burgerx1 Soupx1"}));
    EXPECT_TRUE(sounds.empty());
}

TEST_F(OrderServiceIntakeTest, APlainReSendIsAlwaysAnnouncedAnUnchangedAddOnReSendIsNot) {
    const Order plain = posTicket("p1", {item("a", "Burger", 1)});
    intake(plain);
    takeEvents();
    intake(plain);
    // With no growth there is no summary line, yet the list and the order are still announced.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:p1"}));

    // An add-on has an id of its own but carries the point-of-sale id of the order it belongs to,
    // and its sequence tells it from the other add-ons of that order.
    const Order addOn = ticket("p1+1", {item("x", "Soup", 1)}, kStart, "p1").copyWith([](Order::Fields& f) {
        f.isAddOn = true;
        f.addOnSequence = 1;
    });
    intake(addOn);
    takeEvents();
    intake(addOn);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(OrderServiceIntakeTest, AFinishedOrderReopenedByAReSendRestartsItsTiming) {
    // The order comes in with nothing left to cook, so it is finished while still on the board.
    intake(posTicket("p1", {item("a", "Burger", 1, 0)}));
    clock.advance(minutes(5));
    intake(posTicket("p1", {item("a", "Burger", 2)}));
    const Order* reopened = active("p1");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->items()[0].remainingQuantity(), 1);
    // Remaining goes from 0 to 0 + (2 - 1) = 1. The re-send was created at kStart like the first
    // ticket, so the new received time, five minutes later, can come from the engine's clock
    // alone.
    EXPECT_EQ(reopened->items()[0].receivedAt(), clock.now());
}

TEST_F(OrderServiceIntakeTest, AReplayOfACompletedTicketIsIgnoredUnlessItIsNewer) {
    const KdsDateTime completedAt = kStart.add(minutes(10));
    storeCompleted(posTicket("p1", {item("a", "Burger", 1, 0)}).copyWith([&](Order::Fields& f) {
        f.completedAt = completedAt;
    }));
    // A ticket created at the very moment of completion still counts as a replay; one microsecond
    // later, below, it is a new order. The limit is therefore strict: created after completed.
    intake(posTicket("p1", {item("a", "Burger", 1)}, completedAt));
    EXPECT_TRUE(storedActive().empty());
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(sounds.empty());

    intake(posTicket("p1", {item("a", "Burger", 1)}, completedAt.add(std::chrono::microseconds(1))));
    EXPECT_EQ(storedActive().count("p1"), 1u);
}

TEST_F(OrderServiceIntakeTest, AnAddOnIsAReplayOnlyOfTheCompletedAddOnWithItsSequence) {
    auto addOn = [](std::int64_t sequence, KdsDateTime createdAt) {
        return ticket("p1+" + std::to_string(sequence), {item("x", "Soup", 1)}, createdAt, "p1")
            .copyWith([&](Order::Fields& f) {
                f.isAddOn = true;
                f.addOnSequence = sequence;
            });
    };
    // The completed add-on is stored under an unrelated id, so the replay can be recognised just
    // by its point-of-sale order id and sequence, not by comparing ids.
    storeCompleted(addOn(1, kStart).copyWith([](Order::Fields& f) {
        f.id = "old-id";
        f.completedAt = kStart.add(minutes(1));
    }));
    intake(addOn(1, kStart));
    // Same order and creation time as the ignored ticket, and also older than the completion at
    // one minute. The sequence 2 is what makes it a new add-on.
    intake(addOn(2, kStart));
    EXPECT_EQ(storedActive().count("p1+1"), 0u);
    EXPECT_EQ(storedActive().count("p1+2"), 1u);
}

TEST_F(OrderServiceIntakeTest, PrintedTicketsNeverMerge) {
    // Neither the ticket nor its item carries a point-of-sale identity. Two such tickets with
    // equal content may be two guests' orders, so equal content must not join them.
    const Order printed = ticket("uuid-1", {item("", "Burger", 1)}).copyWith([](Order::Fields& f) {
        f.orderSource = std::string(kCloverPrinterSource);
    });
    intake(printed);
    intake(printed.copyWith([](Order::Fields& f) { f.id = "uuid-2"; }));
    EXPECT_EQ(engine->activeOrders().size(), 2u);
}

TEST_F(OrderServiceIntakeTest, ATicketWithANegativeQuantityIsRefusedBeforeAnyWrite) {
    // The refusal reaches the caller as an exception, and the checks below show that it came ahead
    // of the store write and the events.
    EXPECT_THROW(intake(posTicket("p1", {item("a", "Burger", -1)})), ArgumentError);
    EXPECT_TRUE(storedActive().empty());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(OrderServiceIntakeTest, AtCapacityTheOldestOtherOrderMakesRoomForTheNewTicket) {
    for (int i = 0; i < 250; ++i) {
        // Creation times lie one second apart, so o1000 is clearly the oldest and o1249 the
        // newest, and exactly one candidate for removal exists once the 251st ticket arrives.
        intake(posTicket("o" + std::to_string(1000 + i), {item("a", "Soup", 1)}, kStart.add(seconds(i))));
    }
    takeEvents();
    // The newcomer is the oldest by createdAt and still stays.
    intake(posTicket("new", {item("a", "Soup", 1)}, kStart.add(-hours(1))));
    EXPECT_EQ(engine->activeOrders().size(), 250u);
    EXPECT_NE(active("new"), nullptr);
    // By age alone the newcomer, an hour older than o1000, would have to go. It is left out of the
    // choice, so the oldest of the others leaves the board.
    EXPECT_EQ(active("o1000"), nullptr);
    EXPECT_EQ(storedActive().count("o1000"), 0u);
    const auto events = takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "removed:o1000"), events.end());
}


// A full board makes room without destroying: the oldest order goes to the
// completed orders as it was, recallable, with one line, and neither the
// point of sale nor another station hears of a bump.
TEST_F(OrderServiceIntakeTest, AtCapacityTheOldestGoesToTheCompletedOrdersAndCanBeRecalled) {
    for (int i = 0; i < 250; ++i) {
        // One of the two soups is already cooked. A trim that treated the order as bumped, or
        // reset it, would change the remaining 1 that is checked below and again after the recall.
        intake(posTicket("o" + std::to_string(1000 + i), {item("a", "Soup", 2, 1)}, kStart.add(seconds(i))));
    }
    takeEvents();
    log.clear();
    const auto statusBefore = posMessages();
    const auto commandsBefore = pendingCommands();
    // Moving the clock separates the time of removal from the order's creation: completedAt has to
    // be kStart plus four minutes.
    clock.advance(minutes(4));
    intake(posTicket("o1250", {item("a", "Soup", 1)}, kStart.add(seconds(250))));

    EXPECT_EQ(engine->activeOrders().size(), 250u);
    EXPECT_EQ(active("o1000"), nullptr);
    EXPECT_EQ(storedActive().count("o1000"), 0u);
    ASSERT_EQ(storedCompleted().count("o1000"), 1u);
    const Order kept = Order::fromJson(storedCompleted().at("o1000"));
    EXPECT_EQ(kept.completedAt(), clock.now()) << "its retention counts from when it left the board";
    EXPECT_EQ(kept.items()[0].remainingQuantity(), 1) << "nothing of it is marked cooked";
    std::size_t lines = 0;
    // The log was emptied after the board was filled, so a line with this id can come from the
    // trim alone; exactly one is expected.
    for (const auto& line : logLines()) lines += line.find("o1000") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(posMessages(), statusBefore);
    // A bump would be told to the point of sale and to other stations. Both queues must be as they
    // were before the trim.
    EXPECT_EQ(pendingCommands(), commandsBefore);

    runTask(engine->recallOrder("o1000"));
    ASSERT_NE(active("o1000"), nullptr);
    EXPECT_EQ(active("o1000")->items()[0].remainingQuantity(), 1);
}

// A point-of-sale order with a message id on a full board: the room is made
// in the message's own transaction, and the board changes once it committed.
TEST_F(OrderServiceIntakeTest, AtCapacityAMessagesOrderAndTheRoomItTakesAreOneTransaction) {
    for (int i = 0; i < 250; ++i) {
        intake(posTicket("o" + std::to_string(1000 + i), {item("a", "Soup", 1)}, kStart.add(seconds(i))));
    }
    takeEvents();
    transactionWrites.clear();
    // The message id as second argument makes the engine store the order together with the
    // remembered ids in one transaction. The fill above sent no ids, and its records were cleared.
    runTask(engine->_handleDurableNewOrder(posTicket("p1", {item("a", "Soup", 1)}, kStart.add(seconds(250))), "m-1"));
    ASSERT_EQ(transactionWrites.size(), 1u);
    const auto& writes = transactionWrites.front();
    // The three entries are the new order, the removal of the oldest from the active box and its
    // copy among the completed. Were they split, a failure in between could lose o1000 or leave it
    // in both boxes.
    for (const char* write : {"orders/p1", "orders/o1000", "completed_orders/o1000"}) {
        EXPECT_NE(std::find(writes.begin(), writes.end(), write), writes.end()) << write;
    }
    EXPECT_EQ(engine->activeOrders().size(), 250u);
    EXPECT_EQ(active("o1000"), nullptr);
    const auto events = takeEvents();
    const auto added = std::find(events.begin(), events.end(), "added:p1");
    const auto removed = std::find(events.begin(), events.end(), "removed:o1000");
    ASSERT_NE(added, events.end());
    EXPECT_GT(removed, added);
}

// A point-of-sale message with an id stores its order with the message's
// remembered ids in one transaction: until that is committed, nothing of the
// order is shown, sounded or printed, so a failed commit leaves nothing the
// re-send would repeat.
TEST_F(OrderServiceIntakeTest, APointOfSaleOrderWhoseCommitFailsIsNotShownSoundedOrPrinted) {
    FaultyOrderRepository failing(*repository);
    // The subscriptions belong to the old engine, so they are dropped before it is replaced.
    // Without the new subscribe, events of the second engine would not be recorded and the checks
    // for silence would prove nothing.
    subscriptions.clear();
    engine = std::make_unique<OrderService>(failing, *pos, *screenComm, *audio, *printer, clock, scheduler);
    subscribe();
    startEngine(settings([](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.autoPrintOnNewOrder = true;
    }));
    const auto send = [&](const Order& order, const std::string& messageId) {
        runTask(engine->_handleDurableNewOrder(order, messageId));
    };
    // This order goes in while commits still work, so that a failed re-send can be tried against a
    // card that is already on the board.
    send(posTicket("p0", {item("a", "Soup", 1)}), "m-0");
    takeEvents();
    sounds.clear();
    printer->tickets.clear();

    failing.failEngineRecords = true;
    EXPECT_THROW(send(posTicket("p1", {item("a", "Burger", 1)}), "m-1"), StateError);
    // A re-send of the order on the board, grown by a line.
    EXPECT_THROW(send(posTicket("p0", {item("a", "Soup", 1), item("b", "Tea", 1)}), "m-2"), StateError);
    // A cancel ticket, which sounds.
    EXPECT_THROW(send(posTicket("c1", {item("a", "Soup", 1)}).copyWith([](Order::Fields& f) {
                     f.cancelState = CancelState::canceled;
                 }),
                      "m-3"),
                 StateError);
    // Draining first gives any announcement, sound or print job that was wrongly queued the chance
    // to show up in the checks that follow.
    drainEvents();
    EXPECT_EQ(active("p1"), nullptr);
    EXPECT_EQ(active("c1"), nullptr);
    ASSERT_NE(active("p0"), nullptr);
    // The merge with the tea was worked out but not committed, so the card must still show the one
    // line the store has.
    EXPECT_EQ(active("p0")->items().size(), 1u);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(printer->tickets.empty());

    // The point of sale sends it again: one card, one sound, one paper ticket.
    failing.failEngineRecords = false;
    // The same message id as in the failed attempt is used on purpose: had that attempt left the
    // id remembered, this one would be dropped as already handled.
    send(posTicket("p1", {item("a", "Burger", 1)}), "m-1");
    drainEvents();
    EXPECT_NE(active("p1"), nullptr);
    EXPECT_TRUE(storedWhenAdded.at("p1"));
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound}));
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"p1: whole order"}));
}

TEST_F(OrderServiceIntakeTest, AFailedCapacityTrimIsLoggedAndTheStoredTicketStillCountsAsTaken) {
    // The orders are written straight to the store and the engine is built afterwards, so it
    // starts with a full board without 250 intakes.
    for (int i = 0; i < 250; ++i) storeActive(posTicket("o" + std::to_string(1000 + i), {item("a", "Soup", 1)}));
    // Deletions fail: the capacity trim after the intake cannot run.
    FaultyOrderRepository failing(*repository);
    failing.failDeletes = true;
    subscriptions.clear();
    engine = std::make_unique<OrderService>(failing, *pos, *screenComm, *audio, *printer, clock, scheduler);
    subscribe();
    startEngine();
    takeEvents();

    // The ticket is stored before room is made. Were the failed deletion passed on, the sender
    // would be told that an order already on the board had not been taken.
    EXPECT_NO_THROW(intake(posTicket("new", {item("a", "Soup", 1)})));
    EXPECT_EQ(storedActive().count("new"), 1u);
    EXPECT_NE(active("new"), nullptr);
    bool logged = false;
    for (const auto& line : logLines()) logged = logged || line.starts_with("OrderService: capacity cleanup failed: ");
    EXPECT_TRUE(logged);
}

// --- the item identity rules ----------------------------------------------------

OrderItem line(std::string id, std::optional<std::string> sync = std::nullopt,
               std::optional<std::string> combo = std::nullopt) {
    // Designated initialisers must follow the order in which the fields are declared, which is why
    // the combo parent stands ahead of the sync id here but after it in the parameters.
    return OrderItem(OrderItem::Fields{.id = std::move(id), .name = "Burger", .comboParentId = std::move(combo),
                                       .syncLineId = std::move(sync)});
}

TEST(OrderItemIdentityTest, SameLineRules) {
    const Modifier cheese(Modifier::Fields{.id = "m", .text = "Cheese"});
    const Modifier twoCheese(Modifier::Fields{.id = "m", .text = "Cheese", .quantity = 2});
    // The id is left empty, so two such lines can be compared just by their content: name,
    // modifiers and takeout.
    auto unnamed = [](std::vector<Modifier> modifiers, bool takeout) {
        return OrderItem(OrderItem::Fields{.name = "Burger", .modifiers = std::move(modifiers), .isTakeout = takeout});
    };
    struct Case {
        const char* what;
        OrderItem a;
        OrderItem b;
        bool same;
    };
    // Each row changes one thing. Spaces around an id do not count, one line's sync id may match
    // the other's plain id, and equal names do not help when one line has an identity and the
    // other has none.
    const std::vector<Case> cases = {
        {"equal ids", line("1"), line(" 1 "), true},
        {"different ids", line("1"), line("2"), false},
        {"sync id matches an id", line("", "L7"), line("L7"), true},
        {"different combo groups", line("1", std::nullopt, "c1"), line("1", std::nullopt, "c2"), false},
        {"no identity, equal content", unnamed({cheese}, false), unnamed({cheese}, false), true},
        {"no identity, modifier quantity differs", unnamed({cheese}, false), unnamed({twoCheese}, false), false},
        {"no identity, takeout differs", unnamed({}, false), unnamed({}, true), false},
        {"identity against none", line("1"), unnamed({}, false), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrderService::_sameItemIdentity(c.a, c.b), c.same) << c.what;
        // The swapped call checks that the rule is symmetric, since the answer must not depend on
        // which line is stored and which is incoming.
        EXPECT_EQ(OrderService::_sameItemIdentity(c.b, c.a), c.same) << c.what;
    }
}

TEST(OrderItemIdentityTest, LinesWithoutIdentityMergeIntoOneLineWithTheLargerQuantity) {
    const OrderItem small(OrderItem::Fields{.name = "Fries", .quantity = 2});
    const OrderItem large(OrderItem::Fields{.name = "Fries", .quantity = 3});
    const auto merged = OrderServiceTestPeer::mergeIncomingItems({small}, {large});
    ASSERT_EQ(merged.size(), 1u);
    // The larger count wins and the two are not added up: 2 and 3 give 3, not 5. The same print
    // sent twice would otherwise double the food.
    EXPECT_EQ(merged[0].quantity(), 3);
    EXPECT_EQ(merged[0].remainingQuantity(), 3);
    const auto delta = OrderServiceTestPeer::incomingDeltaItems({small}, {large});
    ASSERT_EQ(delta.size(), 1u);
    // The delta is what the kitchen still has to be told, 3 - 2 = 1.
    EXPECT_EQ(delta[0].quantity(), 1);
}

} // namespace
} // namespace kds::test
