// What the station takes in from the point of sale and from other stations,
// driven over a loopback point-of-sale connection and the station link's
// inbound chain into the real engine over a real store: the order limits on
// every road an order enters or grows by, the order ids the store can hold,
// updates checked whole before any step is stored, and message ids that
// count once, also across a restart of the services on the same data folder.
#include <QTest>

#include <unistd.h>

#include <limits>

#include "data/models/order_limits.h"
#include "services/orders/child_station.h"
#include "services/orders/order_engine_test_fixture.h"
#include "services/pos/pos_order_reader.h"
#include "services/pos/pos_test_peers.h"
#include "support/child_process.h"
#include "support/json_line_client.h"

namespace kds::test {
namespace {

// The message id is left to the caller because the tests turn on it: sending the same id again
// must count as a repeat, while a new id with the same payload must count as a new change.
Json envelope(const std::string& type, const std::string& messageId, Json payload) {
    return Json{{"type", type}, {"version", "1.0"}, {"message_id", messageId}, {"payload", std::move(payload)}};
}

// The change names only the line's id and gives no quantity. The tests below rely on one such
// message taking one unit off, so a line of 3 is left at 2.
Json removal(const std::string& messageId, const std::string& orderId, const std::string& itemId) {
    return envelope("ORDER_UPDATE", messageId,
                    {{"order_id", orderId}, {"changes", {{"items_removed", Json::array({{{"id", itemId}}})}}}});
}

// The shape of an order: `items` items, the first with `lines` modifiers and
// a name of `nameBytes` bytes, every other one named "x". Its text is
// nameBytes + items - 1 bytes (empty modifier texts add none).
struct Shape {
    // The test tables fill this struct by position as {items, lines, nameBytes}, so reordering the
    // fields would silently change what each row measures.
    std::size_t items = 1;
    std::size_t lines = 0;
    std::size_t nameBytes = 1;
};

// The id i1 is fixed: otherItems starts at i2 so that the two never collide, and the content
// replacement road addresses this line by that id. Empty modifier texts let the line count reach
// its limit without moving the text count.
Json firstItem(const Shape& shape) {
    Json modifiers = Json::array();
    for (std::size_t i = 0; i < shape.lines; ++i) modifiers.push_back({{"text", ""}});
    return Json{{"id", "i1"}, {"name", std::string(shape.nameBytes, 'n')}, {"modifiers", modifiers}};
}
// Items i<from>..i<shape.items>, each named "x".
Json otherItems(const Shape& shape, std::size_t from = 2) {
    // Starting from an explicit array keeps the result an empty list, not null, when the shape has
    // a single item and the loop adds nothing.
    Json items = Json::array();
    for (std::size_t k = from; k <= shape.items; ++k) items.push_back({{"id", "i" + std::to_string(k)}, {"name", "x"}});
    return items;
}
// Yields exactly shape.items entries for any shape of one item or more, since the first item is
// put in unconditionally and the others run from i2 to i<shape.items>.
Json allItems(const Shape& shape) {
    Json items = Json::array({firstItem(shape)});
    for (const auto& other : otherItems(shape)) items.push_back(other);
    return items;
}

class PosAdmissionTest : public OrderEngineTest {
protected:
    // The base fixture goes first because the link, the engine and the listener used here build on
    // it. Listening on port 0 lets the system choose a free port, so parallel runs don't compete
    // for one.
    void SetUp() override {
        OrderEngineTest::SetUp();
        makeLinkAndEngine(current);
        // Every refusal's log line is this test's signal; one client sends them all.
        pos->setPeerLogFirstLines(100000);
        ASSERT_TRUE(tcp.listenOn(QHostAddress::LocalHost, 0));
        client = &connectClient(tcp, clients);
    }
    void TearDown() override {
        // The connections go first and their pending events are drained while the base fixture is
        // still whole; only then is the rest taken down.
        clients.clear();
        drainEvents();
        OrderEngineTest::TearDown();
    }

    // Every service over the data folder ends and starts again; the point
    // of sale stays connected.
    void restartServices() {
        // The listener is not touched here, so a client connected before the restart can go on
        // sending after it.
        stopServices();
        startServices();
    }
    // Stopping and starting are separate steps so that a test can let another process work on the
    // data folder in between, as the kill tests do.
    void stopServices() { stopStoreServices(); }
    void startServices() {
        // The store services come back before the link and engine are made on top of them. The
        // engine gets the settings last put in `current`, not the defaults.
        reopenStoreServices();
        makeLinkAndEngine(current);
        // Every refusal's log line is this test's signal; one client sends them all.
        pos->setPeerLogFirstLines(100000);
    }

    // Sends `message` and waits for its outcome: true for its ORDER_ACK,
    // false for the link's log line of a refusal.
    bool acknowledged(JsonLineClient& from, const Json& message) {
        // The refusal count is cumulative, so it is read before sending; one line more than this
        // means the message was refused. The acknowledgement is recognised by type and not matched
        // to the message id, so no earlier message may still be waiting for an answer on this
        // connection.
        const std::size_t refusals = logLinesWith("POSCommunicationService: Failed");
        from.send(message);
        bool acked = false;
        const bool decided = QTest::qWaitFor(
            [&] {
                while (from.queued() > 0) acked = acked || (*from.next(0))["type"] == "ORDER_ACK";
                return acked || logLinesWith("POSCommunicationService: Failed") > refusals;
            },
            10000);
        // A timeout also leaves acked false and would pass for a refusal in tests that expect one,
        // so it is reported as a failure of its own.
        EXPECT_TRUE(decided) << "no outcome for " << message["message_id"];
        drainEvents();
        return acked;
    }

    // A command from another station; true when the link acknowledges it.
    bool receive(const std::string& type, Json payload) {
        // Braced initializers are evaluated left to right, so the increment in the message id
        // happens before delivery_sequence reads the counter: the first command is s-1 with
        // sequence 1, the next s-2 with sequence 2. Moving the increment to a later field would
        // break that pairing.
        Json message{{"type", type},         {"message_id", "s-" + std::to_string(++stationMessages)},
                     {"version", "1.0"},     {"timestamp", 1},
                     {"source_id", "PEER"},  {"delivery_stream_id", "stream-1"},
                     {"delivery_sequence", stationMessages}, {"payload", std::move(payload)}};
        const bool handled = runTask(screenComm->handleReceivedMessage(message));
        drainEvents();
        return handled;
    }

    // The stored quantity of line `itemId` of order `orderId` (-1 when absent).
    std::int64_t storedQuantity(const std::string& orderId, const std::string& itemId) const {
        // Reads what the store holds, not the engine's memory, so a change that never got stored
        // shows up as the old quantity. The -1 keeps an absent order or line apart from one whose
        // remaining quantity is 0.
        const auto stored = storedActive();
        if (!stored.count(orderId)) return -1;
        for (const auto& line : stored.at(orderId)["items"]) {
            if (line["id"] == itemId) return line["remainingQuantity"].get<std::int64_t>();
        }
        return -1;
    }
    // Counts every captured line containing the text, including those from earlier steps of the
    // same test, which is why callers compare a count taken before with one taken after.
    std::size_t logLinesWith(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(logLines().begin(), logLines().end(),
                                                      [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    // Kept on the fixture so that a restart in the middle of a test builds the engine with the
    // settings that test last chose.
    KDSSettings current = settings();
    std::vector<std::unique_ptr<JsonLineClient>> clients;
    // The connection most tests send through. It is not owned here, and TearDown clears `clients`
    // without resetting it, so it must not be used after that.
    JsonLineClient* client = nullptr;
    std::int64_t stationMessages = 0;
};

// --- the order limits ------------------------------------------------------------

enum class Road { orderNew, addOnTicket, mergedIntoBase, contentReplaced, stationForward, stationItemSync };

// There is no default case, so a compiler that checks enum switches can point out a road added
// without a name. The names only label failure messages.
const char* nameOf(Road road) {
    switch (road) {
    case Road::orderNew: return "ORDER_NEW";
    case Road::addOnTicket: return "ORDER_UPDATE items added as an add-on";
    case Road::mergedIntoBase: return "ORDER_UPDATE items merged into the base";
    case Road::contentReplaced: return "ORDER_UPDATE content replaced";
    case Road::stationForward: return "ORDER_FORWARD";
    case Road::stationItemSync: return "ITEM_FORWARD_UPDATE";
    }
    return "";
}

TEST_F(PosAdmissionTest, OrderLimits_OnePastEachLimitIsRefusedOnEveryRoadAndTheLimitItselfLoadsAgain) {
    // `at` and `over` differ by one in a single dimension, so a refusal of `over` can be put down
    // to the limit named in that row.
    struct Limit {
        const char* what;
        Shape at;
        Shape over;
        std::string named; // what the refusal's log line names
    };
    // For text, the last row gives 65535 name bytes plus one "x", which is 65536 and allowed; one
    // more name byte makes 65537. The rows for lines and text use two items so that otherItems
    // still leaves one line, i2, for the base order of the roads that add i1 to it.
    const std::vector<Limit> limits = {
        {"items", {kMaxOrderItems, 0, 1}, {kMaxOrderItems + 1, 0, 1}, "items, more than 250"},
        {"lines of one item", {2, kMaxItemLines, 1}, {2, kMaxItemLines + 1, 1}, "lines, more than 250"},
        {"text", {2, 0, kMaxOrderTextBytes - 1}, {2, 0, kMaxOrderTextBytes}, "bytes of text, more than 65536"},
    };
    const std::vector<Road> roads = {Road::orderNew,        Road::addOnTicket,    Road::mergedIntoBase,
                                     Road::contentReplaced, Road::stationForward, Road::stationItemSync};

    // Each case gets an order id of its own, so accepted orders stay in the store side by side and
    // can all be checked after a single restart at the end.
    int serial = 0;
    // The orders accepted at a limit, with the items each must load with.
    std::map<std::string, std::size_t> accepted;
    for (const Limit& limit : limits) {
        for (const Road road : roads) {
            // Content replaces the lines an order has; it cannot add items.
            if (road == Road::contentReplaced && limit.at.items == kMaxOrderItems) continue;
            for (const bool past : {true, false}) {
                const Shape& shape = past ? limit.over : limit.at;
                const std::string id = "R" + std::to_string(++serial);
                const std::string where = std::string(limit.what) + " via " + nameOf(road) + (past ? ", past" : ", at");
                const std::string messageId = "m-" + id;
                // The base order the growing roads start from.
                std::string resultId = id;
                switch (road) {
                case Road::addOnTicket:
                    // The base holds only item b, so the added items become a separate order, such
                    // as R3+1 for base R3, and the limit is measured on that add-on alone.
                    intake(ticket(id, {item("b", "x", 1)}, kStart, id));
                    resultId = id + "+1";
                    break;
                case Road::mergedIntoBase:
                case Road::stationItemSync: {
                    // The base lacks i1 and holds one item less than the shape, so the step under
                    // test brings it to the full count. For the item limit, 249 + 1 = 250 must be
                    // taken and 250 + 1 = 251 refused.
                    Json base{{"id", id}, {"items", otherItems(shape)}};
                    intake(_parseOrder(base, clock.now()));
                    break;
                }
                case Road::contentReplaced: {
                    // The base already has the final number of items but no modifiers and
                    // one-letter names, so it is within the limits itself and only the new content
                    // of i1 can go past one.
                    Json base{{"id", id}, {"items", allItems(Shape{shape.items, 0, 1})}};
                    intake(_parseOrder(base, clock.now()));
                    break;
                }
                default:
                    break;
                }
                // This setting decides whether added items land in the base order or in an add-on,
                // so it is set anew for each case and handed to the running engine before the
                // update is sent.
                current = settings([&](KDSSettings::Fields& f) { f.mergeAddOnsIntoExisting = road == Road::mergedIntoBase; });
                engine->updateSettings(current);
                // Taken after the base order is stored, so the later comparison also proves that a
                // refused step left that base as it was.
                const auto storedBefore = storedActive();
                const std::size_t linesBefore = logLinesWith(limit.named);

                bool taken = false;
                switch (road) {
                case Road::orderNew:
                    taken = acknowledged(*client, envelope("ORDER_NEW", messageId,
                                                           {{"order", {{"id", id}, {"items", allItems(shape)}}}}));
                    break;
                case Road::addOnTicket:
                    taken = acknowledged(*client, envelope("ORDER_UPDATE", messageId,
                                                           {{"order_id", id}, {"changes", {{"items_added", allItems(shape)}}}}));
                    break;
                case Road::mergedIntoBase:
                    taken = acknowledged(*client, envelope("ORDER_UPDATE", messageId,
                                                           {{"order_id", id},
                                                            {"changes", {{"items_added", Json::array({firstItem(shape)})}}}}));
                    break;
                case Road::contentReplaced:
                    // The change targets i1, which the base already has, so the line's content is
                    // swapped and the number of items stays the same.
                    taken = acknowledged(
                        *client, envelope("ORDER_UPDATE", messageId,
                                          {{"order_id", id},
                                           {"changes",
                                            {{"items_modified",
                                              Json::array({{{"id", "i1"}, {"quantity", 1}, {"content", firstItem(shape)}}})}}}}));
                    break;
                case Road::stationForward: {
                    const Order forwarded = _parseOrder(Json{{"id", id}, {"items", allItems(shape)}}, clock.now());
                    // The result of receive is not used on this road; whether the order turned up
                    // in the store decides if it was taken.
                    receive(kOrderForwardType, Json{{"order", forwarded.toJson()}});
                    taken = storedActive().count(id) > 0;
                    break;
                }
                case Road::stationItemSync: {
                    // A copy of the engine's order, so the message doesn't depend on a pointer
                    // into the engine. It still lacks i1, which travels separately as the item to
                    // be added.
                    const Order base = *active(id);
                    const OrderItem line = _parseOrderItem(firstItem(shape), id);
                    taken = receive(kItemForwardUpdateType,
                                    Json{{"order", base.toJson()}, {"item", line.toJson()}, {"delta_quantity", 1}});
                    break;
                }
                }
                drainEvents();
                if (past) {
                    EXPECT_FALSE(taken) << where;
                    EXPECT_EQ(storedActive(), storedBefore) << where;
                    // Naming the limit shows that the refusal came from the rule under test and
                    // not from another one, and the count of exactly one more shows it was logged
                    // once.
                    EXPECT_EQ(logLinesWith(limit.named), linesBefore + 1) << where;
                } else {
                    // Fatal, because the checks after it look the order up and the accepted list
                    // must hold only orders that were really stored.
                    ASSERT_TRUE(taken) << where;
                    const auto stored = storedActive();
                    ASSERT_EQ(stored.count(resultId), 1u) << where;
                    EXPECT_EQ(stored.at(resultId)["items"].size(), shape.items) << where;
                    accepted[resultId] = shape.items;
                }
            }
        }
    }

    // The second half of the test: whatever was let in exactly at a limit must also get through
    // loading, or an accepted order would be lost at the next start.
    restartServices();
    for (const auto& [id, items] : accepted) {
        const Order* loaded = active(id);
        ASSERT_NE(loaded, nullptr) << id << " did not load again";
        EXPECT_EQ(loaded->items().size(), items) << id;
    }
    EXPECT_EQ(logLinesWith("oversized"), 0u);
}

// Every other limit let one order hold 250 items of 250 one-letter
// modifiers: a stored record of megabytes. The record's own bound refuses
// it on the roads in, and one at the other limits' edge still loads.
TEST_F(PosAdmissionTest, OrderLimits_AStoredRecordPastItsByteBoundIsRefusedOnTheRoadsIn) {
    // Builds an order with the full number of items, each carrying the given number of one-letter
    // modifiers, so that only the modifier count drives the size of the record.
    const auto items = [](std::size_t modifiersEach) {
        Json list = Json::array();
        for (std::size_t k = 1; k <= kMaxOrderItems; ++k) {
            Json modifiers = Json::array();
            for (std::size_t m = 0; m < modifiersEach; ++m) modifiers.push_back({{"text", "a"}});
            list.push_back({{"id", "i" + std::to_string(k)}, {"name", "x"}, {"modifiers", modifiers}});
        }
        return list;
    };
    // At 250 items with 250 modifiers each, the text is 250 + 62500 = 62750 bytes, below 65536.
    // Items, lines and text are therefore all within their limits and only the record bound can
    // refuse this order.
    const Json huge = items(kMaxItemLines);
    // Two modifiers per item keep the item count at its limit while the text is only 250 + 500 =
    // 750 bytes.
    const Json fits = items(2);
    const auto named = std::string("more than ") + std::to_string(kMaxOrderRecordBytes);

    const std::size_t before = logLinesWith(named);
    EXPECT_FALSE(acknowledged(*client, envelope("ORDER_NEW", "m-huge", {{"order", {{"id", "H1"}, {"items", huge}}}})));
    EXPECT_EQ(storedActive().count("H1"), 0u);
    const Order forwarded = _parseOrder(Json{{"id", "H2"}, {"items", huge}}, clock.now());
    receive(kOrderForwardType, Json{{"order", forwarded.toJson()}});
    EXPECT_EQ(storedActive().count("H2"), 0u) << "a forward is refused before anything is stored";
    // One line for H1 from the point of sale and one for H2 from the other station.
    EXPECT_EQ(logLinesWith(named), before + 2) << "each refusal names the record's bound";

    EXPECT_TRUE(acknowledged(*client, envelope("ORDER_NEW", "m-fits", {{"order", {{"id", "F1"}, {"items", fits}}}})));
    restartServices();
    ASSERT_NE(active("F1"), nullptr);
    EXPECT_EQ(active("F1")->items().size(), kMaxOrderItems);
}

// --- order ids -------------------------------------------------------------------------

TEST_F(PosAdmissionTest, OrderIds_EmptyCancelNamedOrTooLongAreRefusedWhereOrdersEnter) {
    // The optional keeps a missing id key apart from a key holding empty text, which are two
    // different inputs to the parser.
    struct Case {
        const char* what;
        std::optional<std::string> id; // none: no "id" key
    };
    const std::vector<Case> cases = {
        {"no id", std::nullopt},
        {"empty id", std::string()},
        {"a cancel ticket's name", std::string("P1~voided")},
        {"one byte too long", std::string(kMaxOrderIdBytes + 1, 'L')},
    };
    // The items are valid, so the id is the only reason an order in this table can be refused.
    const Json items = Json::array({{{"id", "a"}, {"name", "Soup"}}});
    int serial = 0;
    for (const Case& c : cases) {
        Json order{{"items", items}};
        if (c.id) order["id"] = *c.id;
        // All log lines are counted here, not just refusals, so each bad id must produce exactly
        // one line and nothing beside it.
        const std::size_t before = logLines().size();
        EXPECT_FALSE(acknowledged(*client, envelope("ORDER_NEW", "n" + std::to_string(++serial), {{"order", order}})))
            << c.what;
        EXPECT_TRUE(storedActive().empty()) << c.what;
        EXPECT_EQ(logLines().size(), before + 1) << c.what;
        if (!c.id) continue;
        const Order forwarded = _parseOrder(order, clock.now());
        receive(kOrderForwardType, Json{{"order", forwarded.toJson()}});
        EXPECT_TRUE(storedActive().empty()) << c.what << " via ORDER_FORWARD";
        // The engine is checked as well as the store, since an order could sit on the board
        // without having been stored.
        EXPECT_TRUE(engine->activeOrders().empty()) << c.what << " via ORDER_FORWARD";
    }

    // The longest id taken still names every record made from it: an add-on
    // with the highest sequence and that add-on's cancel ticket.
    const std::string longest(kMaxOrderIdBytes, 'L');
    // The largest 64-bit signed number has 19 digits, so it gives the longest suffix a numeric
    // add-on sequence can produce.
    const std::string sequence = std::to_string(std::numeric_limits<std::int64_t>::max());
    // No order with this id is in the store yet; the base only arrives with ok-3. The add-on is
    // thus taken without its base, and the removal that follows names the base id yet reaches the
    // add-on's line.
    ASSERT_TRUE(acknowledged(*client, envelope("ORDER_UPDATE", "ok-1",
                                               {{"order_id", longest},
                                                {"changes",
                                                 {{"items_added", Json::array({{{"id", "b"}, {"name", "Tea"}}})},
                                                  {"add_on_sequence", sequence}}}})));
    ASSERT_TRUE(acknowledged(*client, removal("ok-2", longest, "b")));
    // The suffix is 1 byte for the plus sign, 19 for the sequence and 7 for ~voided, 27 in all.
    // The next check ties the two constants together: raising the order id limit without the
    // stored key limit would fail it.
    const std::string cancelId = longest + "+" + sequence + "~voided";
    EXPECT_EQ(cancelId.size(), kMaxStoredKeyBytes);
    EXPECT_EQ(storedActive().count(cancelId), 1u);
    ASSERT_TRUE(acknowledged(*client, envelope("ORDER_NEW", "ok-3", {{"order", {{"id", longest}, {"items", items}}}})));
    ASSERT_TRUE(acknowledged(*client, envelope("ORDER_VOID", "ok-4", {{"order_id", longest}})));
    EXPECT_EQ(storedActive().count(longest), 0u);
    EXPECT_EQ(storedActive().count(longest + "~voided"), 1u);
}

// --- updates checked whole ------------------------------------------------------------

TEST_F(PosAdmissionTest, AnUpdateBadInALaterStepStoresNothingIsNotAcknowledgedAndItsCorrectedResendApplies) {
    intake(ticket("P1", {item("a", "Soup", 2), item("b", "Tea", 1)}, kStart, "P1"));
    // Discards the events of the intake, so that the empty list expected after each refusal speaks
    // for the refused update alone.
    takeEvents();
    const Json goodItem = {{"id", "n1"}, {"name", "Burger"}};
    // Valid header changes, present in every case: had the steps been stored one by one, the table
    // number or note could have been written before the bad step was found.
    const Json headerSteps = {{"table_number", "12"}, {"ticket_note", "ring"}};
    struct Case {
        const char* what;
        Json changes;
    };
    const std::vector<Case> cases = {
        {"an added item with a negative quantity",
         {{"order_metadata", headerSteps},
          {"items_added", Json::array({goodItem, {{"id", "n2"}, {"name", "Fries"}, {"quantity", -1}}})}}},
        {"a removal whose id is not text",
         {{"order_metadata", headerSteps},
          {"items_added", Json::array({goodItem})},
          {"items_removed", Json::array({{{"id", 7}}})}}},
        {"a re-count of no line",
         {{"order_metadata", headerSteps},
          {"items_note_updated", Json::array({{{"id", "a"}, {"notes", Json::array({{{"text", "no salt"}}})}}})},
          {"items_modified", Json::array({{{"id", "zz"}, {"quantity", 3}}})}}},
    };
    int serial = 0;
    for (const Case& c : cases) {
        const auto stored = storedActive();
        // A copy of the order as the engine holds it, compared after the refusal to show that the
        // board in memory was not changed either.
        const Order board = engine->activeOrders().front();
        // The rush flag is one more valid change outside `changes`, and it must be held back
        // together with the rest.
        const Json payload{{"order_id", "P1"}, {"type", "rush"}, {"is_rush", true}, {"changes", c.changes}};
        const std::string messageId = "bad-" + std::to_string(++serial);
        EXPECT_FALSE(acknowledged(*client, envelope("ORDER_UPDATE", messageId, payload))) << c.what;
        EXPECT_EQ(storedActive(), stored) << c.what;
        ASSERT_EQ(engine->activeOrders().size(), 1u) << c.what;
        EXPECT_EQ(engine->activeOrders().front(), board) << c.what;
        EXPECT_EQ(takeEvents(), std::vector<std::string>{}) << c.what;
    }

    // The same message id with the bad step gone is taken: a refusal is forgotten.
    Json fixed = cases[0].changes;
    // Index 1 is the item with the negative quantity; the burger at index 0 stays and becomes the
    // add-on P1+1.
    fixed["items_added"].erase(1);
    ASSERT_TRUE(acknowledged(*client, envelope("ORDER_UPDATE", "bad-1",
                                               {{"order_id", "P1"}, {"type", "rush"}, {"is_rush", true}, {"changes", fixed}})));
    EXPECT_EQ(storedActive().at("P1")["isRush"], true);
    EXPECT_EQ(storedActive().at("P1")["tableNumber"], "12");
    EXPECT_EQ(storedActive().at("P1+1")["items"][0]["name"], "Burger");
}

// --- message ids count once ----------------------------------------------------------

TEST_F(PosAdmissionTest, TheSameRemovalTwiceInOneSegmentRemovesOneUnitAndBothAreAcknowledged) {
    intake(ticket("P1", {item("a", "Soup", 3)}, kStart, "P1"));
    const std::string line = removal("u1", "P1", "a").dump() + "\n";
    // Both copies go out in one write, so the second can be waiting right behind the first before
    // the first has been dealt with.
    client->sendRaw(line + line);
    ASSERT_TRUE(client->nextOfType("ORDER_ACK"));
    ASSERT_TRUE(client->nextOfType("ORDER_ACK"));
    // Applying both copies would leave 1 here and could raise the cancel ticket to 2, so the line
    // and the ticket are both checked.
    EXPECT_EQ(storedQuantity("P1", "a"), 2);
    EXPECT_EQ(storedActive().at("P1~voided")["items"][0]["quantity"], 1);
}

TEST_F(PosAdmissionTest, TheSameRemovalOnTwoConnectionsAtOnceRemovesOneUnitAndBothAreAcknowledged) {
    intake(ticket("P1", {item("a", "Soup", 3)}, kStart, "P1"));
    JsonLineClient& second = connectClient(tcp, clients);
    int received = 0;
    const auto counting = tcp.messageStream().listen([&](const Json&) { ++received; });
    {
        // Both copies are read while the first is still being stored.
        StoreBlocker blocker(*db);
        client->send(removal("u1", "P1", "a"));
        second.send(removal("u1", "P1", "a"));
        // Waiting for both arrivals before the store is released is what makes the copies overlap.
        // Released earlier, the first could be finished before the second is read, which would
        // only test a late repeat.
        ASSERT_TRUE(QTest::qWaitFor([&] { return received == 2; }, 5000));
        drainEvents();
        blocker.release();
    }
    ASSERT_TRUE(client->nextOfType("ORDER_ACK"));
    ASSERT_TRUE(second.nextOfType("ORDER_ACK"));
    EXPECT_EQ(storedQuantity("P1", "a"), 2);
    EXPECT_EQ(storedActive().at("P1~voided")["items"][0]["quantity"], 1);
}

// A station in a fork of the test process that hands `message` to its link
// over the data folder `dir`, writes "ACK" once the link would acknowledge
// it, and waits to be killed.
[[noreturn]] void handleThenWaitForTheKill(const std::string& dir, const Json& message) {
    FakeClock clock(kStart);
    FakeScheduler scheduler(&clock);
    ChildStation station(dir, clock, scheduler, &scheduler, "KDS-TEST0001");
    POSCommunicationService& pos = station.pos;
    // The message is handed over without a connection, so no acknowledgement can be observed; the
    // remembered message id stands in for it.
    POSCommunicationServiceTestPeer::handleMessage(pos, message);
    const auto id = message["message_id"].get<std::string>();
    // Leaving through _exit skips the exit handlers and static destructors inherited from the test
    // process. Without the ACK line, the parent reports the failure.
    if (!QTest::qWaitFor([&] { return pos.isRememberedMessageId(id); }, 10000)) ::_exit(3);
    const std::string line = "ACK\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    // pause returns after a handled signal, hence the loop. The station is never destroyed in an
    // orderly way, so what survives the kill is what had already reached the data folder.
    for (;;) ::pause();
}

// Runs that station on `message` until it would acknowledge it, then kills it.
void acknowledgeThenKill(const std::string& dir, const Json& message) {
    const ForkedChild forked = forkChild([&] { handleThenWaitForTheKill(dir, message); });
    SpawnedChild child{forked.pid, forked.out};
    std::string output;
    readChildUntil(child, output, [](std::string& text) { return text.find("ACK\n") != std::string::npos; });
    // A fatal assertion in a helper only leaves the helper, so callers must check HasFatalFailure
    // before they go on.
    ASSERT_NE(output.find("ACK\n"), std::string::npos) << output;
    EXPECT_TRUE(killChild(child, output));
}

TEST_F(PosAdmissionTest, ARemovalAcknowledgedBeforeTheStationIsKilledIsNotAppliedAgainAfterItsRestart) {
    intake(ticket("P1", {item("a", "Soup", 3)}, kStart, "P1"));
    // This process lets go of the data folder before the forked station opens it, and takes it up
    // again only after the kill.
    stopServices();
    // The station takes the removal, acknowledges it and is killed; the
    // acknowledgement never reached the point of sale.
    acknowledgeThenKill(dir->path(), removal("u1", "P1", "a"));
    if (HasFatalFailure()) return;

    startServices();
    // Shows that the killed station had stored the removal. Without this, the resend below could
    // lower the line for the first time and still end at 2.
    ASSERT_EQ(storedQuantity("P1", "a"), 2);
    EXPECT_TRUE(acknowledged(*client, removal("u1", "P1", "a")));
    EXPECT_EQ(storedQuantity("P1", "a"), 2);
    EXPECT_EQ(storedActive().at("P1~voided")["items"][0]["quantity"], 1);
    // Another removal is another change.
    EXPECT_TRUE(acknowledged(*client, removal("u2", "P1", "a")));
    EXPECT_EQ(storedQuantity("P1", "a"), 1);
}

// The flag is passed as Json and not as a bool so that a test can also send a value of the wrong
// type.
Json rush(const std::string& messageId, const std::string& orderId, Json isRush) {
    return envelope("ORDER_RUSH", messageId, {{"order_id", orderId}, {"is_rush", std::move(isRush)}});
}

TEST_F(PosAdmissionTest, ARushAcknowledgedBeforeTheStationIsKilledIsStoredAndItsResendIsNotAppliedAgain) {
    intake(ticket("P1", {item("a", "Soup", 3)}, kStart, "P1"));
    stopServices();
    acknowledgeThenKill(dir->path(), rush("r1", "P1", true));
    if (HasFatalFailure()) return;

    startServices();
    EXPECT_EQ(storedActive().at("P1")["isRush"], true);
    // Turning the flag off under a new id makes a repeat visible: if r1 were applied again, the
    // flag would jump back to true.
    EXPECT_TRUE(acknowledged(*client, rush("r2", "P1", false)));
    EXPECT_EQ(storedActive().at("P1")["isRush"], false);
    // The point of sale re-sends the first one: answered, not taken again.
    EXPECT_TRUE(acknowledged(*client, rush("r1", "P1", true)));
    EXPECT_EQ(storedActive().at("P1")["isRush"], false);
    // The same resend once more after an orderly restart, since the ids must be known from the
    // data folder and not just from memory.
    restartServices();
    EXPECT_TRUE(acknowledged(*client, rush("r1", "P1", true)));
    EXPECT_EQ(storedActive().at("P1")["isRush"], false);
}

TEST_F(PosAdmissionTest, ARushTheEngineRefusesIsNotAcknowledgedAndItsCorrectedResendApplies) {
    intake(ticket("P1", {item("a", "Soup", 3)}, kStart, "P1"));
    // The text "yes" is not a boolean, so the rush is refused, and its id r1 must stay free for
    // the corrected message below.
    EXPECT_FALSE(acknowledged(*client, rush("r1", "P1", "yes")));
    EXPECT_EQ(logLinesWith("POSCommunicationService: Failed to parse rush update: "), 1u);
    EXPECT_EQ(storedActive().at("P1")["isRush"], false);
    EXPECT_TRUE(acknowledged(*client, rush("r1", "P1", true)));
    EXPECT_EQ(storedActive().at("P1")["isRush"], true);
}

} // namespace
} // namespace kds::test
