// Order updates driven through the engine: add-on tickets with and without a
// sequence, the re-send window, merging into the base order, rush, header
// data, notes and content, checked against the stored JSON.
#include "services/orders/faulty_order_repository.h"
#include "services/orders/order_engine_test_fixture.h"
#include "services/orders/order_service_test_peer.h"

namespace kds::test {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// Sends update payloads to a running engine and compares the stored JSON, the board, the events
// and the sounds with what the update should leave. The engine works over a wrapper whose saves
// can be made to fail, for chosen orders if need be. base() puts an order on the board and clears
// events and sounds, so that a test sees its update alone. update() passes no message id; tests
// about transactions hand one to the engine or go through the POS stream. Add-on tickets are
// stored under the POS order id, a plus sign and the sequence, cancel cards under an id ending in
// ~voided.
class OrderServiceUpdatesTest : public OrderEngineTest {
protected:
    void SetUp() override {
        OrderEngineTest::SetUp();
        // The wrapper needs the repository that the base SetUp() makes, so that runs first. The
        // engine made there is then replaced, and the subscriptions are taken again on the new
        // one.
        faulty = std::make_unique<FaultyOrderRepository>(*repository);
        subscriptions.clear();
        engine = std::make_unique<OrderService>(*faulty, *pos, *screenComm, *audio, *printer, clock, scheduler);
        subscribe();
        startEngine();
    }

    void base(const std::string& posId, std::vector<OrderItem> items) {
        intake(ticket(posId, std::move(items), kStart, posId));
        takeEvents();
        sounds.clear();
    }
    void update(const std::string& json) { runTask(engine->handleOrderUpdate(Json::parse(json))); }
    // An update adding one burger to POS order 1001, with the given "changes" keys added.
    void addBurger(const std::string& extra = "") {
        // The extra text lands inside "changes", right behind the items_added array, so it has to
        // begin with a comma.
        update(R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger","quantity":1}])" + extra +
               "}}");
    }
    std::vector<std::string> storedIds() const {
        std::vector<std::string> ids;
        // Ids come in the order of the stored map, which the comparisons expect to be sorted:
        // 1001, 1001+2, 1001~voided.
        for (const auto& [id, json] : storedActive()) ids.push_back(id);
        return ids;
    }

    std::unique_ptr<FaultyOrderRepository> faulty;
};

TEST_F(OrderServiceUpdatesTest, ItemsAddedBecomeAnAddOnTicketNumberedByTheGivenOrNextSequence) {
    base("1001", {item("a", "Soup", 1)});
    // The given 2 is used as it stands, although there is no add-on 1. The payload has no order
    // number or remaining quantity, so the ticket has to fill in both.
    addBurger(R"(,"add_on_sequence":2)");
    const auto stored = storedActive();
    ASSERT_EQ(stored.count("1001+2"), 1u);
    const Json& addOn = stored.at("1001+2");
    EXPECT_EQ(addOn["posOrderId"], "1001");
    EXPECT_EQ(addOn["isAddOn"], true);
    EXPECT_EQ(addOn["addOnSequence"], 2);
    EXPECT_EQ(addOn["parentOrderId"], "1001");
    EXPECT_EQ(addOn["orderNumber"], "7");
    EXPECT_EQ(addOn["items"][0]["name"], "Burger");
    EXPECT_EQ(addOn["items"][0]["remainingQuantity"], 1);
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound}));

    // Without a sequence: one above the highest on the board.
    update(R"({"order_id":"1001","changes":{"items_added":[{"id":"n2","name":"Fries"}]}})");
    // The highest sequence plus one is 3. Counting the one add-on present would give 2 and run
    // into the ticket already there.
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+2", "1001+3"}));
    EXPECT_EQ(storedActive().at("1001+3")["addOnSequence"], 3);
}

TEST_F(OrderServiceUpdatesTest, TheSameUnnumberedAddOnWithinFiveSecondsIsOneTicket) {
    base("1001", {item("a", "Soup", 1)});
    addBurger();
    // Exactly five seconds is still a re-send. The window runs from the add-on that was stored and
    // a re-send does not extend it: one microsecond more makes 5.000001 seconds since the first,
    // and a second ticket comes.
    clock.advance(seconds(5));
    addBurger();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+1"}));
    clock.advance(microseconds(1));
    addBurger();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+1", "1001+2"}));
}

// The window is time passed: a wall clock put an hour right between an add-on
// and its re-send two seconds later makes no second ticket.
TEST_F(OrderServiceUpdatesTest, TheSameUnnumberedAddOnAfterAClockStepIsOneTicket) {
    const std::vector<std::pair<std::string, std::chrono::hours>> cases = {{"2001", std::chrono::hours(1)},
                                                                           {"2002", -std::chrono::hours(1)}};
    for (const auto& [posId, step] : cases) {
        SCOPED_TRACE(posId);
        base(posId, {item("a", "Soup", 1)});
        const std::string burger =
            R"({"order_id":")" + posId + R"(","changes":{"items_added":[{"id":"n1","name":"Burger","quantity":1}]}})";
        update(burger);
        // The set moves the wall clock, the advance lets time pass. By wall time the re-send comes
        // 1:00:02 after the add-on or 59:58 before it; by time passed it is two seconds in both
        // cases.
        clock.set(clock.now().add(step));
        clock.advance(seconds(2));
        update(burger);
        EXPECT_EQ(storedActive().count(posId + "+1"), 1u);
        EXPECT_EQ(storedActive().count(posId + "+2"), 0u);
    }
}

TEST_F(OrderServiceUpdatesTest, NumberedAddOnsWithTheSameItemsAreSeparateTickets) {
    base("1001", {item("a", "Soup", 1)});
    addBurger(R"(,"add_on_sequence":2)");
    addBurger(R"(,"add_on_sequence":3)");
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+2", "1001+3"}));
    // The same numbered add-on again merges into its ticket and changes nothing.
    const Json before = storedActive().at("1001+3");
    takeEvents();
    // The number names the ticket and the line id matches, so the burger stays at 1 instead of
    // growing to 2. As nothing changes, no event goes out.
    addBurger(R"(,"add_on_sequence":3)");
    EXPECT_EQ(storedActive().at("1001+3"), before);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});
}

TEST_F(OrderServiceUpdatesTest, AFailedAddOnLeavesNoSignatureSoTheResendIsTaken) {
    base("1001", {item("a", "Soup", 1)});
    faulty->failSaves = true;
    EXPECT_THROW(addBurger(), StateError);
    EXPECT_EQ(active("1001+1"), nullptr);
    faulty->failSaves = false;
    // One second is well inside the window. If the failed attempt were remembered, this add-on
    // would pass for a re-send and the burger would be lost.
    clock.advance(seconds(1));
    addBurger();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+1"}));
    EXPECT_NE(active("1001+1"), nullptr);
}

TEST_F(OrderServiceUpdatesTest, AFailedMessagePutsBackTheAddOnItRememberedSoTheResendIsTaken) {
    // The add-on is stored in the message's transaction; the base order's note
    // after it fails, so nothing of the message is kept.
    storeActive(ticket("base-1001", {item("a", "Soup", 1)}, kStart, "1001"));
    // Starting again loads the order just stored. Its id differs from the POS id so that the
    // failure below can hit the base order and let the add-on 1001+1 through.
    startEngine();
    const std::string addOn = R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger"}])";
    faulty->failSaves = true;
    faulty->failSavesOf = "base";
    EXPECT_THROW(runTask(engine->handleOrderUpdate(
                     Json::parse(addOn + R"(,"items_note_updated":[{"id":"a","notes":[{"text":"hot"}]}]}})"), "m1")),
                 StateError);
    EXPECT_EQ(active("1001+1"), nullptr);
    faulty->failSaves = false;
    clock.advance(seconds(1));
    // The three messages carry different ids, so it is the remembered add-on, not a message id,
    // that drops the last one. That memory has to be undone after m1 and kept after m2.
    runTask(engine->handleOrderUpdate(Json::parse(addOn + "}}"), "m2"));
    EXPECT_NE(active("1001+1"), nullptr);
    // Remembered once stored: the same add-on again is a re-send.
    runTask(engine->handleOrderUpdate(Json::parse(addOn + "}}"), "m3"));
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001+1", "base-1001"}));
}

TEST_F(OrderServiceUpdatesTest, RememberedAddOnsStayBoundedAndTheLatestStillCatchesItsResend) {
    // Each add-on is bumped at once: its POS order then has nothing on the board.
    const auto addOnFor = [this](const std::string& posOrderId) {
        update(R"({"order_id":")" + posOrderId + R"(","changes":{"items_added":[{"id":"n1","name":"Burger"}]}})");
    };
    const std::size_t bound = OrderServiceTestPeer::kMaxAddOnSignatures;
    const struct {
        const char* prefix;
        std::chrono::microseconds between;
        int count;
        std::size_t most;
    } cases[] = {
        // Past the window, those no longer among the completed go too.
        {"apart-", seconds(6), 300, 250},
        // All within one window: only the bound holds them.
        {"burst-", microseconds(0), static_cast<int>(bound) + 100, bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::size_t most = 0;
        for (int i = 0; i < c.count; ++i) {
            clock.advance(c.between);
            const std::string posOrderId = c.prefix + std::to_string(i);
            addOnFor(posOrderId);
            ASSERT_NE(active(posOrderId + "+1"), nullptr);
            runTask(engine->bumpOrder(posOrderId + "+1"));
            // The peak is taken after every add-on, since a count at the end would miss a memory
            // that grew too large and was trimmed later.
            most = std::max(most, OrderServiceTestPeer::addOnSignatureCount(*engine));
        }
        EXPECT_LE(most, c.most);
        // The latest is still remembered: its re-send brings no new card.
        addOnFor(c.prefix + std::to_string(c.count - 1));
        EXPECT_TRUE(engine->activeOrders().empty());
    }
}

TEST_F(OrderServiceUpdatesTest, AddOnsForACompletedSequenceAreIgnored) {
    storeCompleted(ticket("1001+2", {item("n1", "Burger", 1, 0)}, kStart, "1001")
                       .copyWith([](Order::Fields& f) {
                           f.isAddOn = true;
                           f.addOnSequence = 2;
                       }));
    // Sequence 2 is already done, and a late copy must not bring it back. The board holds nothing
    // for this POS order, so the answer has to come from the completed orders.
    addBurger(R"(,"add_on_sequence":2)");
    EXPECT_TRUE(storedActive().empty());
}

TEST_F(OrderServiceUpdatesTest, MergingAddsToTheBaseOrderAndNeverToACancelTicket) {
    // A cancel ticket of the same POS order stands first on the board.
    storeActive(ticket("1001~voided", {item("x", "Cake", 1)}, kStart.add(-seconds(60)), "1001")
                    .copyWith([](Order::Fields& f) { f.cancelState = CancelState::voided; }));
    storeActive(ticket("1001", {item("n1", "Burger", 2, 1)}, kStart, "1001"));
    startEngine(settings([](KDSSettings::Fields& f) { f.mergeAddOnsIntoExisting = true; }));
    ASSERT_EQ(engine->activeOrders().front().id(), "1001~voided");
    takeEvents();
    sounds.clear();

    // The added quantity goes onto both figures: 2 + 2 = 4 ordered and 1 + 2 = 3 left, so the
    // burger already made stays made. Fries come without a quantity and count as 1. The summary
    // event names what was added, not the new totals.
    update(R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger","quantity":2},
                                                          {"id":"n2","name":"Fries"}]}})");
    const auto stored = storedActive();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001~voided"}));
    const Json& merged = stored.at("1001");
    ASSERT_EQ(merged["items"].size(), 2u);
    EXPECT_EQ(merged["items"][0]["quantity"], 4);
    EXPECT_EQ(merged["items"][0]["remainingQuantity"], 3);
    EXPECT_EQ(merged["items"][1]["name"], "Fries");
    EXPECT_EQ(stored.at("1001~voided")["items"].size(), 1u);
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:2", "updated:1001", "summary:+ Burgerx2 Friesx1"}));
}

TEST_F(OrderServiceUpdatesTest, RushMetadataNotesAndContentInTheirOrder) {
    base("1001", {item("a", "Soup", 2, 1), item("b", "Tea", 1)});
    addBurger();
    takeEvents();
    sounds.clear();

    // Rush reaches the base order and its add-on, but the update plays one warning sound, not one
    // for each ticket.
    update(R"({"order_id":"1001","type":"rush","is_rush":true})");
    EXPECT_EQ(storedActive().at("1001")["isRush"], true);
    EXPECT_EQ(storedActive().at("1001+1")["isRush"], true);
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"updated:1001", "updated:1001+1", "list:2"}));

    // Numbers in the header become text, 12.5 as "12.5", and the note loses its outer spaces.
    // Quantity 1 is what line b already has, so its content alone changes. The soup keeps its
    // remaining 1, as a note does not reset progress.
    update(R"({"order_id":"1001","changes":{"order_metadata":{"table_number":12,"orderNumber":12.5,"ticket_note":" ring "},
        "items_note_updated":[{"id":"a","notes":[{"text":"no salt"}],"is_takeout":true}],
        "items_modified":[{"id":"b","quantity":1,"content":{"name":"Green tea","modifiers":[{"text":"hot"}]}}]}})");
    const Json soup = storedActive().at("1001");
    EXPECT_EQ(soup["tableNumber"], "12");
    EXPECT_EQ(soup["orderNumber"], "12.5");
    EXPECT_EQ(soup["notes"], "ring");
    EXPECT_EQ(soup["items"][0]["notes"][0]["text"], "no salt");
    EXPECT_EQ(soup["items"][0]["is_takeout"], true);
    EXPECT_EQ(soup["items"][0]["remainingQuantity"], 1);
    EXPECT_EQ(soup["items"][1]["name"], "Green tea");
    EXPECT_EQ(soup["items"][1]["modifiers"][0]["text"], "hot");
    EXPECT_EQ(soup["items"][1]["quantity"], 1);
    EXPECT_EQ(storedActive().at("1001+1")["tableNumber"], "12");

    // Clearing the rush flag: a rush without "is_rush".
    update(R"({"order_id":"1001","type":"rush"})");
    EXPECT_EQ(storedActive().at("1001")["isRush"], false);
}

// A cancel card tells the kitchen what to stop making: later notes and
// contents change the lines still wanted, never what was cancelled. Its
// table and number follow the order like every other card's.
TEST_F(OrderServiceUpdatesTest, LaterNotesAndContentsLeaveACancelCardAsItWasCancelled) {
    base("1001", {item("L1", "Tacos", 5)});
    update(R"({"order_id":"1001","changes":{"items_modified":[{"id":"L1","quantity":2}]}})");
    // Going from 5 to 2 cancels 3, which stand on a card of their own. This copy is what the card
    // is compared with at the end.
    Json cancelled = storedActive().at("1001~voided");
    ASSERT_EQ(cancelled["items"].size(), 1u);
    ASSERT_EQ(cancelled["items"][0]["name"], "Tacos");
    ASSERT_EQ(cancelled["items"][0]["quantity"], 3);
    takeEvents();

    // The order already has quantity 2, so nothing more is cancelled and just the content changes.
    // The cancel card came from the same line L1, so matching by line id without regard to the
    // cancel state would rename it too.
    update(R"({"order_id":"1001","changes":{"items_modified":[{"id":"L1","quantity":2,
        "content":{"name":"Burger deluxe","modifiers":[{"text":"cheese"}]}}]}})");
    update(R"({"order_id":"1001","changes":{"items_note_updated":[{"id":"L1","notes":[{"text":"extra hot"}]}]}})");
    update(R"({"order_id":"1001","changes":{"order_metadata":{"notes":"Guest left","table_number":"7"}}})");

    const auto stored = storedActive();
    Json wanted = stored.at("1001");
    EXPECT_EQ(wanted["items"][0]["name"], "Burger deluxe");
    EXPECT_EQ(wanted["items"][0]["notes"][0]["text"], "extra hot");
    EXPECT_EQ(wanted["notes"], "Guest left");
    Json card = stored.at("1001~voided");
    EXPECT_EQ(card["tableNumber"], "7");
    // The table number is the one field meant to differ, so it is taken out of both copies and
    // everything else is compared whole.
    card.erase("tableNumber");
    Json before = cancelled;
    before.erase("tableNumber");
    EXPECT_EQ(card, before) << "lines, names, quantities and notes as cancelled";
}

// With a message id the update's steps share one transaction and the board
// is announced once it is committed; a later step still builds on what an
// earlier one made of the add-on.
TEST_F(OrderServiceUpdatesTest, AMessagesLaterStepBuildsOnItsGrownAddOn) {
    base("1001", {item("a", "Soup", 1)});
    runTask(engine->handleOrderUpdate(
        Json::parse(R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger"}],"add_on_sequence":2}})"),
        "m-1"));
    takeEvents();
    // The note is for n2, which this same message adds. Until the commit the board still shows the
    // add-on with one line, so the note step has to work on the two-line version in the
    // transaction; starting from the board would lose the fries or the note.
    runTask(engine->handleOrderUpdate(Json::parse(R"({"order_id":"1001","changes":{
        "items_added":[{"id":"n1","name":"Burger"},{"id":"n2","name":"Fries"}],"add_on_sequence":2,
        "items_note_updated":[{"id":"n2","notes":[{"text":"no salt"}]}]}})"),
                                      "m-2"));
    const Json stored = storedActive().at("1001+2");
    ASSERT_EQ(stored["items"].size(), 2u) << stored.dump();
    const Json notes = stored["items"][1].value("notes", Json::array());
    ASSERT_EQ(notes.size(), 1u) << stored.dump();
    EXPECT_EQ(notes[0].value("text", ""), "no salt");
    ASSERT_NE(active("1001+2"), nullptr);
    EXPECT_EQ(active("1001+2")->toJson(), stored);
    const auto events = takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "updated:1001+2"), events.end());
}

// The add-on of an update whose message's commit fails neither sounds nor
// prints: its re-send does, once.
TEST_F(OrderServiceUpdatesTest, AnAddOnWhoseMessageFailsToCommitIsNotSoundedOrPrinted) {
    engine->updateSettings(settings([](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.autoPrintOnNewOrder = true;
    }));
    base("1001", {item("a", "Soup", 1)});
    // base() clears sounds and events but not the printer, so a print of the base order is removed
    // here.
    printer->tickets.clear();
    const Json payload =
        Json::parse(R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger"}],"add_on_sequence":2}})");
    faulty->failEngineRecords = true;
    EXPECT_THROW(runTask(engine->handleOrderUpdate(payload, "m-1")), StateError);
    drainEvents();
    EXPECT_EQ(active("1001+2"), nullptr);
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(printer->tickets.empty());
    faulty->failEngineRecords = false;
    // The same id is taken again because the failed commit left it unremembered. Sound and print
    // wait for the commit, so the add-on made twice is heard and printed once.
    runTask(engine->handleOrderUpdate(payload, "m-1"));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kNewOrderSound}));
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"1001+2: whole order"}));
}

TEST_F(OrderServiceUpdatesTest, WithItemsAddedTheTicketNoteGoesToTheAddOnOnly) {
    base("1001", {item("a", "Soup", 1)});
    addBurger(R"(,"order_metadata":{"notes":"allergy","table_number":"9"})");
    const auto stored = storedActive();
    // The table number belongs to the whole order and goes to both tickets, while the note came
    // with the burger and stays off the soup's ticket.
    EXPECT_EQ(stored.at("1001")["notes"], nullptr);
    EXPECT_EQ(stored.at("1001")["tableNumber"], "9");
    EXPECT_EQ(stored.at("1001+1")["notes"], "allergy");
    EXPECT_EQ(stored.at("1001+1")["tableNumber"], "9");
}

TEST_F(OrderServiceUpdatesTest, AnUpdateDeliveredTwiceLeavesTheStoreAsAfterOne) {
    base("1001", {item("a", "Soup", 2), item("b", "Tea", 1)});
    const std::string payload = R"({"order_id":"1001","changes":{"items_added":[{"id":"n1","name":"Burger"}],
        "add_on_sequence":1,"items_modified":[{"id":"a","quantity":1}],
        "order_metadata":{"table_number":"4"}}})";
    PosInboundOrderUpdate record(Json::parse(payload));
    pos->inboundOrderUpdateStream().add(record);
    // The lambda needs a name because its coroutine reads the captures from the lambda object, not
    // from a copy in its own frame, so the object has to outlive the run. Awaiting the completion
    // waits until the engine is done with the record.
    auto waiting = [&]() -> Task<> { co_await record.completion().result(); };
    auto running = waiting();
    runTask(std::move(running));
    const auto once = storedActive();
    // Quantities in items_modified are absolute, so 1 is already reached and nothing more is
    // cancelled, and add-on 1 is found by its number.
    update(payload);
    EXPECT_EQ(storedActive(), once);
    EXPECT_EQ(once.at("1001")["items"][0]["quantity"], 1);
    EXPECT_EQ(once.count("1001~voided"), 1u);
}

TEST_F(OrderServiceUpdatesTest, AnUpdateWithoutOrderIdOrForAnUnknownOrderChangesNothing) {
    base("1001", {item("a", "Soup", 1)});
    const auto before = storedActive();
    // The first update names no order and the second one that has no ticket. Both end without an
    // exception, a stored change, an event or a sound.
    update(R"({"changes":{"items_added":[{"name":"Burger"}]}})");
    update(R"({"order_id":"999","type":"rush","is_rush":true,"changes":{"order_metadata":{"table_number":"1"}}})");
    EXPECT_EQ(storedActive(), before);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});
    EXPECT_TRUE(sounds.empty());
}

TEST_F(OrderServiceUpdatesTest, AStoreFailureLateInAnUpdateWithAMessageIdStoresNothingAndPutsTheBoardBack) {
    base("1001", {item("a", "Soup", 1)});
    const auto stored = storedActive();
    const Order board = *active("1001");
    const std::string payload = R"({"order_id":"1001","type":"rush","is_rush":true,
        "changes":{"order_metadata":{"table_number":"4"},"items_added":[{"id":"n1","name":"Burger"}]}})";
    const auto deliver = [&] {
        // Each call makes a fresh record with the same id, as a re-sent message would. A failure
        // in the engine comes back through the completion and is thrown by runTask.
        PosInboundOrderUpdate record(Json::parse(payload), std::string("m-7"));
        pos->inboundOrderUpdateStream().add(record);
        auto waiting = [&]() -> Task<> { co_await record.completion().result(); };
        auto running = waiting();
        runTask(std::move(running));
    };
    // The add-on ticket's write fails after the rush and the header were written into the transaction.
    faulty->failSaves = true;
    // Matches 1001+1 but not 1001, so the earlier writes succeed and there is something to roll
    // back.
    faulty->failSavesOf = "+1";
    EXPECT_THROW(deliver(), StateError);
    EXPECT_EQ(storedActive(), stored);
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    // The whole order is compared, so a rush flag or table number left behind would show. The last
    // event is the list with one order, which leaves listeners with the restored board.
    EXPECT_EQ(*active("1001"), board);
    EXPECT_EQ(takeEvents().back(), "list:1");
    EXPECT_FALSE(repository->getEngineRecord(POSCommunicationService::kSeenMessageIdsKey));

    // The re-send is taken whole: no remembered id or add-on makes it look done.
    faulty->failSaves = false;
    deliver();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"1001", "1001+1"}));
    EXPECT_EQ(storedActive().at("1001")["isRush"], true);
    EXPECT_EQ(storedActive().at("1001")["tableNumber"], "4");
    // The id is remembered now that the message has gone through; after the failure this record
    // did not exist.
    EXPECT_EQ(repository->getEngineRecord(POSCommunicationService::kSeenMessageIdsKey), std::string(R"(["m-7"])"));
}

} // namespace
} // namespace kds::test
