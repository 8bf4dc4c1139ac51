// The engine's side of commands from other stations, driven through the real
// station link's inbound chain (as a received line is), over the real store.
#include <gtest/gtest.h>

#include "data/datasources/network/star_printer_test_client.h"
#include "services/orders/order_engine_test_fixture.h"

namespace kds::test {
namespace {

// Each test sets up the store, starts the engine and feeds it peer commands. It then compares four
// results: the link's answer, the board, the stored records and the published events. The order
// matters: orders must be stored before startEngine() to be on the board, and takeEvents() empties
// the list, so a call right after the start keeps start-up events out of later comparisons.
// Commands sent without a sequence carry no delivery number, so a repeat of one is judged by the
// state of the order alone.
class OrderServiceStationTest : public OrderEngineTest {
protected:
    // A received command as a peer station sends it; true when the link
    // would acknowledge it.
    bool receive(const std::string& type, Json payload, std::int64_t sequence = 0, const std::string& source = "PEER") {
        // The id is new on every call, even for a repeated sequence. A test that repeats a command
        // therefore shows that the sequence is what identifies it, not the message id.
        const bool handled = runTask(screenComm->handleReceivedMessage(
            message(type, "m-" + std::to_string(++_messages), std::move(payload), sequence, source)));
        // Handling can leave work queued after the answer is known. Draining it here lets the
        // tests read board and events at once.
        drainEvents();
        return handled;
    }
    // The line itself, for tests that watch its handling as it runs.
    static Json message(const std::string& type, const std::string& id, Json payload, std::int64_t sequence = 0,
                        const std::string& source = "PEER") {
        Json message{{"type", type},           {"message_id", id}, {"version", "1.0"},
                     {"timestamp", 1},         {"source_id", source}, {"payload", std::move(payload)}};
        // Sequence 0 means unnumbered: both delivery fields are left out, not sent as zero.
        // Numbered messages share one stream, so their receipts land under the single key made of
        // source and stream, ["PEER","stream-1"].
        if (sequence > 0) {
            message["delivery_stream_id"] = "stream-1";
            message["delivery_sequence"] = sequence;
        }
        return message;
    }
    // The delta is the change, the forwarded quantity the sender's running total after it. With
    // nullopt the key is absent, which is a different case from a total of 0.
    Json forwardPayload(const Order& order, const OrderItem& line, std::int64_t delta,
                        std::optional<std::int64_t> forwarded) {
        Json payload{{"order", order.toJson()}, {"item", line.toJson()}, {"delta_quantity", delta}};
        if (forwarded) payload["forwarded_quantity"] = *forwarded;
        return payload;
    }
    int _messages = 0;
};

// The totals received from PEER run 2, 2, 1, 0 and the line follows them: 2, still 2, 1, then
// gone. The order leaves the board with its last line.
TEST_F(OrderServiceStationTest, ForwardUpdate_NewOrderThenRepeatThenTakeBack) {
    startEngine();
    takeEvents();
    const Order theirs = ticket("their-1", {item("i1", "Burger", 2)});
    ASSERT_TRUE(receive("ITEM_FORWARD_UPDATE", forwardPayload(theirs, theirs.items()[0], 2, 2), 1));
    const Order* mine = active("their-1");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(mine->items().size(), 1u);
    EXPECT_EQ(mine->items()[0].quantity(), 2);
    EXPECT_EQ(mine->items()[0].effectiveRemainingQuantity(), 2);
    EXPECT_EQ(mine->items()[0].forwardedQuantities().at("PEER"), 2);
    EXPECT_EQ(mine->createdAt(), clock.now());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "added:their-1"}));
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_EQ(storedActive().count("their-1"), 1u);

    // The same total again under a new sequence: the ledger makes it a no-op.
    ASSERT_TRUE(receive("ITEM_FORWARD_UPDATE", forwardPayload(theirs, theirs.items()[0], 2, 2), 2));
    // A no-op publishes nothing, so the board is not redrawn for it.
    EXPECT_TRUE(takeEvents().empty());
    // The same sequence again: recognised by its receipt.
    ASSERT_TRUE(receive("ITEM_FORWARD_UPDATE", forwardPayload(theirs, theirs.items()[0], 5, 7), 2));
    // Delta 5 and total 7 would have changed the line if they had been read. It stays at 2 because
    // sequence 2 was recorded by the no-op before it.
    EXPECT_EQ(active("their-1")->items()[0].quantity(), 2);

    ASSERT_TRUE(receive("ITEM_FORWARD_UPDATE", forwardPayload(theirs, theirs.items()[0], -1, 1), 3));
    EXPECT_EQ(active("their-1")->items()[0].quantity(), 1);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:their-1"}));

    // Total 0 takes back the last piece. The order has no other line, so it is removed from board
    // and store, not kept empty.
    ASSERT_TRUE(receive("ITEM_FORWARD_UPDATE", forwardPayload(theirs, theirs.items()[0], -1, 0), 4));
    EXPECT_EQ(active("their-1"), nullptr);
    EXPECT_EQ(storedActive().count("their-1"), 0u);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:0", "removed:their-1"}));
    // Every applied change stored its receipt with it.
    EXPECT_EQ(outboxDocument()["receivedSequences"]["[\"PEER\",\"stream-1\"]"], 4);
}

TEST_F(OrderServiceStationTest, ForwardUpdate_TableOfNoOpsAndRefusals) {
    startEngine();
    const Order theirs = ticket("t", {item("i1", "Fries", 1)});
    const auto& line = theirs.items()[0];
    struct Case {
        const char* what;
        Json payload;
        bool handled;
    };
    // True means the link would acknowledge. Taking back from an unknown order counts as handled,
    // since there is nothing to take back; the malformed deltas and totals are refused. None of
    // the rows may leave an order behind.
    const std::vector<Case> cases = {
        {"delta 0 with a total", forwardPayload(theirs, line, 0, 3), false},
        {"no delta", Json{{"order", theirs.toJson()}, {"item", line.toJson()}}, false},
        {"negative for an unknown order", forwardPayload(theirs, line, -1, std::nullopt), true},
        {"negative total", forwardPayload(theirs, line, 1, -2), false},
    };
    for (const auto& c : cases) EXPECT_EQ(receive("ITEM_FORWARD_UPDATE", c.payload), c.handled) << c.what;
    EXPECT_TRUE(engine->activeOrders().empty());
    EXPECT_TRUE(storedActive().empty());
    // A fraction where an integer belongs fails the handler: logged, not handled.
    Json fractional = forwardPayload(theirs, line, 1, std::nullopt);
    // 1.5 replaces a delta of 1 that is otherwise valid, so the fraction alone causes the failure.
    fractional["delta_quantity"] = 1.5;
    EXPECT_FALSE(receive("ITEM_FORWARD_UPDATE", fractional));
    EXPECT_NE(std::find_if(logLines().begin(), logLines().end(),
                           [](const auto& l) { return l.rfind("Screen command persistence failed: ", 0) == 0; }),
              logLines().end());
}

TEST_F(OrderServiceStationTest, ItemStatus_RemainingQuantityDecidesCompletion) {
    storeActive(ticket("o1", {item("a", "Soup", 5), item("b", "Tea", 3)}));
    startEngine();
    struct Case {
        Json payload;
        std::int64_t remaining;
        bool completed;
    };
    // The cases run in turn on the same order, so each starts from what the one before left. For
    // line a with quantity 5, a remaining 7 is capped to 5, then comes 2, then 0. The fourth gives
    // no quantity, and completed alone means 0 left. The last has an unknown item id and finds
    // line b through its line id, with the blanks around it ignored: 3 becomes 1.
    const std::vector<Case> cases = {
        {Json{{"order_id", "o1"}, {"item_id", "a"}, {"remaining_quantity", 7}, {"is_completed", false}}, 5, false},
        // A claim of "completed" with something left is read from what is left.
        {Json{{"order_id", "o1"}, {"item_id", "a"}, {"remaining_quantity", 2}, {"is_completed", true}}, 2, false},
        {Json{{"order_id", "o1"}, {"item_id", "a"}, {"remaining_quantity", 0}, {"is_completed", false}}, 0, true},
        {Json{{"order_id", "o1"}, {"item_id", "a"}, {"is_completed", true}}, 0, true},
        {Json{{"order_id", "o1"}, {"item_id", "zzz"}, {"sync_line_id", " b "}, {"remaining_quantity", 1}}, 1, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(receive("ITEM_STATUS", cases[i].payload)) << i;
        // Only the case with a line id aims at b, the second line; the others change a, the first.
        const bool byLine = cases[i].payload.contains("sync_line_id");
        const OrderItem& changed = active("o1")->items()[byLine ? 1 : 0];
        EXPECT_EQ(changed.effectiveRemainingQuantity(), cases[i].remaining) << i;
        EXPECT_EQ(changed.isCompleted(), cases[i].completed) << i;
        // The stored record is read as well, so a change that reached only the board would fail
        // here.
        const Json stored = storedActive().at("o1")["items"][byLine ? 1 : 0];
        EXPECT_EQ(stored["isCompleted"], cases[i].completed) << i;
    }
    // An unknown order and a missing item id are both refused, so neither would be acknowledged.
    EXPECT_FALSE(receive("ITEM_STATUS", Json{{"order_id", "nope"}, {"item_id", "a"}}));
    EXPECT_FALSE(receive("ITEM_STATUS", Json{{"order_id", "o1"}}));
}

TEST_F(OrderServiceStationTest, OrderSyncBumpAndRecall_RoundTrip) {
    storeActive(ticket("o1", {item("a", "Soup", 1)}));
    startEngine();
    takeEvents();
    ASSERT_TRUE(receive("ORDER_SYNC", Json{{"action", "bump"}, {"order_id", "o1"}, {"order_number", "7"}}, 1));
    EXPECT_EQ(active("o1"), nullptr);
    EXPECT_EQ(storedCompleted().count("o1"), 1u);
    // Already bumped here: nothing left to do.
    EXPECT_TRUE(receive("ORDER_SYNC", Json{{"action", "bump"}, {"order_id", "o1"}}));
    // An order found neither on the board nor among the completed ones is refused, unlike the
    // repeated bump above, whose order is known to be completed.
    EXPECT_FALSE(receive("ORDER_SYNC", Json{{"action", "bump"}, {"order_id", "unknown"}}));
    EXPECT_FALSE(receive("ORDER_SYNC", Json{{"action", "shout"}, {"order_id", "o1"}}));
    // Bumping sends nothing back to other stations.
    EXPECT_TRUE(pendingCommands().empty());

    // The recall takes the next number of the same stream. Sent as 1 again, it would pass for the
    // bump already received.
    ASSERT_TRUE(receive("ORDER_RECALL", Json{{"order_id", "o1"}}, 2));
    ASSERT_NE(active("o1"), nullptr);
    EXPECT_EQ(storedActive().count("o1"), 1u);
    EXPECT_TRUE(receive("ORDER_RECALL", Json{{"order_id", "o1"}})); // already active
    EXPECT_FALSE(receive("ORDER_RECALL", Json{{"order_id", "never"}}));
    EXPECT_TRUE(pendingCommands().empty());
}

TEST_F(OrderServiceStationTest, OrderSyncBump_IsAcknowledgedOnceStoredWhileThePrinterHasNotAnswered) {
    storeActive(ticket("o1", {item("a", "Soup", 1)}));
    startEngine(settings([](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.autoPrintOnBump = true;
    }));
    // While hold is set, a print started by the bump stays unfinished until complete() is called
    // on it.
    printer->hold.emplace();
    const Json bump = message("ORDER_SYNC", "m-print", {{"action", "bump"}, {"order_id", "o1"}}, 1);
    // Empty means no answer yet, which is different from an answer of false. A wait that runs out
    // therefore fails the comparison with true as well.
    std::optional<bool> acknowledged;
    // The coroutine reaches its captures through this closure, so the lambda needs a name and must
    // outlive the handling.
    auto handling = [&]() -> Task<> { acknowledged = co_await screenComm->handleReceivedMessage(bump); };
    // The task is kept in a variable and not passed to runTask, which would wait for its end. The
    // test can then look at the state while the print is still held.
    auto handled = handling();
    // The inbound chain of all stations does not wait for the paper printer.
    runTask(waitUntil([&] { return acknowledged.has_value(); }, std::chrono::seconds(2)));
    EXPECT_EQ(acknowledged, true) << "acknowledged only after the print";
    EXPECT_EQ(storedCompleted().count("o1"), 1u);
    EXPECT_TRUE(printer->tickets.empty());
    // The print still runs, after.
    printer->hold->complete();
    runTask(waitUntil([&] { return acknowledged.has_value(); }));
    drainEvents();
    // One bump gives one ticket, printed after the acknowledgement.
    EXPECT_EQ(printer->tickets, (std::vector<std::string>{"o1: Soup x1"}));
}

TEST_F(OrderServiceStationTest, OrderSyncBump_IsAcknowledgedOnceStoredAheadOfTheBoardUpdate) {
    storeActive(ticket("o1", {item("a", "Soup", 1)}));
    startEngine();
    takeEvents();
    const Json bump = message("ORDER_SYNC", "m-early", {{"action", "bump"}, {"order_id", "o1"}}, 1);
    // What holds at the moment the link hears the result.
    std::optional<bool> acknowledged;
    // These flags are set inside the coroutine, directly after the answer. Read after the wait,
    // the board would already have changed and the order of the steps could no longer be seen.
    bool storedAtAck = false;
    bool receiptAtAck = false;
    bool onBoardAtAck = false;
    auto handling = [&]() -> Task<> {
        acknowledged = co_await screenComm->handleReceivedMessage(bump);
        // Both halves of the move count: the order is among the completed ones and no longer among
        // the active ones.
        storedAtAck = storedCompleted().count("o1") == 1 && storedActive().count("o1") == 0;
        receiptAtAck = outboxDocument()["receivedSequences"]["[\"PEER\",\"stream-1\"]"] == 1;
        onBoardAtAck = active("o1") != nullptr;
    };
    auto handled = handling();
    runTask(waitUntil([&] { return acknowledged.has_value(); }));
    EXPECT_EQ(acknowledged, true);
    EXPECT_TRUE(storedAtAck) << "acknowledged before the bump was stored";
    EXPECT_TRUE(receiptAtAck) << "acknowledged before its receipt was stored";
    // The sender does not wait for the board, the point of sale or the statistics.
    EXPECT_TRUE(onBoardAtAck) << "the acknowledgement waited for the board's update";
    // The board has caught up by now, with the usual events of a removal.
    EXPECT_EQ(active("o1"), nullptr);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:0", "removed:o1"}));
}

TEST_F(OrderServiceStationTest, OrderForward_ReplacesTheOrderWithTheSamePosOrderId) {
    storeActive(ticket("old", {item("a", "Soup", 1)}, kStart, std::string("pos-9")));
    startEngine();
    takeEvents();
    const Order forwarded = ticket("new", {item("x", "Salad", 2)}, kStart, std::string("pos-9"));
    ASSERT_TRUE(receive("ORDER_FORWARD", Json{{"order", forwarded.toJson()}}));
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    EXPECT_EQ(engine->activeOrders()[0].id(), "new");
    // The replacement is announced as one update under the new id, not as a removal and an
    // addition.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"list:1", "updated:new"}));
    // The old record does not come back at the next start.
    const auto stored = storedActive();
    EXPECT_EQ(stored.count("old"), 0u);
    EXPECT_EQ(stored.count("new"), 1u);

    // A cancel ticket is not forwarded work.
    Order cancel = ticket("c", {item("y", "Tea", 1)}).copyWith([](Order::Fields& f) { f.cancelState = CancelState::canceled; });
    // The cancel ticket is acknowledged though nothing is added, so the board still holds the one
    // order.
    ASSERT_TRUE(receive("ORDER_FORWARD", Json{{"order", cancel.toJson()}}));
    EXPECT_EQ(engine->activeOrders().size(), 1u);
}

// An older order forwarded in place of the one on the board, the board's
// size unchanged: the next beat sees its age and sounds its warning.
TEST_F(OrderServiceStationTest, OrderForward_AnOlderOrderInTheSamePlaceSoundsItsWarningAtTheNextBeat) {
    storeActive(ticket("old", {item("a", "Soup", 1)}, kStart, std::string("pos-9")));
    startEngine();
    // Beats run first with the young order on the board. Sounds up to here are cleared, so only
    // those after the forward count.
    scheduler.advance(std::chrono::seconds(3));
    drainEvents();
    sounds.clear();
    // Its item was taken twelve minutes ago at the station that forwards it.
    const OrderItem taken = item("x", "Salad", 2).copyWith(
        [](OrderItem::Fields& f) { f.receivedAt = kStart.add(-std::chrono::minutes(12)); });
    const Order forwarded = ticket("new", {taken}, kStart, std::string("pos-9"));
    ASSERT_TRUE(receive("ORDER_FORWARD", Json{{"order", forwarded.toJson()}}));
    ASSERT_EQ(engine->activeOrders().size(), 1u);
    // Taking in the order makes no sound by itself; the warning waits for the beat one second
    // later.
    EXPECT_TRUE(sounds.empty());
    scheduler.advance(std::chrono::seconds(1));
    drainEvents();
    EXPECT_EQ(sounds, (std::vector<std::string>{kWarningSound}));
}

TEST_F(OrderServiceStationTest, BadPushedCommandsSentAsFastAsAPeerCan_AFewLinesThenCounted) {
    startEngine();
    const Order refused = ticket("t~voided", {item("x", "Salad", 1)});
    // The three rows fail in different ways: an order with nothing but an id, a complete order
    // whose id is refused, and a number where the order id should be text. Each has its own log
    // prefix.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"ORDER_FORWARD", Json{{"order", Json{{"id", "no-number"}}}}, "OrderService: order forward from another station: "},
        {"ORDER_FORWARD", Json{{"order", refused.toJson()}}, "OrderService: refusing order forwarded from another station: "},
        {"ITEM_COMPLETED", Json{{"order_id", 5}, {"item_id", "a"}}, "OrderService: item completed from another station: "},
    };
    for (const auto& [type, payload, prefix] : cases) {
        // The log is emptied for each row, and each row still gets its full number of first lines.
        // The limit is therefore not shared between these kinds of failure.
        log.clear();
        for (int i = 0; i < 100; ++i) receive(type, payload);
        EXPECT_EQ(countStartingWith(log.errors(), prefix), static_cast<int>(PeerLogGate::defaultFirstLines)) << prefix;
        // The total equals the count with the prefix, so no other error line was written for the
        // 100 commands.
        EXPECT_EQ(log.errors().size(), PeerLogGate::defaultFirstLines) << prefix;
        EXPECT_TRUE(engine->activeOrders().empty());
    }
}

TEST_F(OrderServiceStationTest, ItemCompleted_IsAppliedAndAcknowledgedWithoutAReceipt) {
    storeActive(ticket("o1", {item("a", "Soup", 2)}));
    startEngine();
    // The command names no quantity: the whole line is done, from 2 to 0. The name kept with it is
    // source_device, GRILL, and not the sending station PEER.
    ASSERT_TRUE(receive("ITEM_COMPLETED", Json{{"order_id", "o1"}, {"item_id", "a"}, {"source_device", "GRILL"}}));
    const OrderItem& done = active("o1")->items()[0];
    EXPECT_EQ(done.effectiveRemainingQuantity(), 0);
    EXPECT_TRUE(done.isCompleted());
    EXPECT_EQ(done.completedBy(), "GRILL");
    EXPECT_EQ(storedActive().at("o1")["items"][0]["completedBy"], "GRILL");
}

} // namespace
} // namespace kds::test
