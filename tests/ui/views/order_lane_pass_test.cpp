// A lane's pass without QObjects: the rows, their columns, the blink and the
// focus come from plain inputs; a card is made only when it is read, and an
// unchanged part under the same conditions keeps the card already made.
#include "ui/views/order_lane_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "services/orders/order_engine_test_fixture.h"
#include "services/orders/orders_runtime_state_service.h"

namespace kds::test {
namespace {

// The key fields follow from the index: part("a", 1, 1, 1) covers the second line of order "a", is
// marked as a continuation and has height 101, so two parts of one order differ in more than their
// item range.
OrderLaneCardSegmentPtr part(const std::string& orderId, int index, std::size_t begin, std::size_t count) {
    return std::make_shared<const OrderLaneCardSegment>(OrderLaneCardSegment{.orderId = orderId,
                                                                             .itemBegin = begin,
                                                                             .itemCount = count,
                                                                             .isContinuation = index > 0,
                                                                             .partIndex = index,
                                                                             .height = 100.0 + index});
}

// The fields below are the inputs of the next pass. A test changes them between passes and hands
// over the earlier orders and rows itself, since nothing from a former result is stored here.
class OrderLanePassTest : public ::testing::Test {
protected:
    // The caller has to pair the arguments: the previous orders must be the ones the previous rows
    // were made from. Empty lists stand for a first pass. With no last focus key, a focused match
    // counts as new in each call.
    OrderLanePassResult pass(const std::vector<Order>& previous, const std::vector<OrderLaneRow>& previousRows,
                             bool sameConditions) {
        return runOrderLanePass({.orders = orders,
                                 .previousOrders = previous,
                                 .segments = segments,
                                 .arrangement = std::nullopt,
                                 .tileAreaWidth = 1000,
                                 .runtime = runtime,
                                 .conditions = conditions,
                                 .sameConditions = sameConditions,
                                 .previousRows = previousRows,
                                 .highlightedOrderId = highlighted,
                                 .lastFocusKey = std::nullopt,
                                 .lastAutoScrollSequence = -1,
                                 .now = kStart});
    }

    // Order "a" is cut into two parts of one line each, a1 in part 0 and a2 in part 1, while "b"
    // fits in one part. A full pass therefore gives three rows for two orders.
    std::vector<Order> orders{ticket("a", {item("a1", "Burger", 1), item("a2", "Fries", 1)}),
                              ticket("b", {item("b1", "Cola", 1)})};
    OrderLaneCardSegments segments{part("a", 0, 0, 1), part("a", 1, 1, 1), part("b", 0, 0, 1)};
    OrdersRuntimeState runtime;
    // Each pass in a test gets this same object, so it is the sameConditions flag that tells the
    // pass whether the conditions still hold.
    std::shared_ptr<const OrderLaneCardConditions> conditions =
        std::make_shared<const OrderLaneCardConditions>(OrderLaneCardConditions{.languageCode = "en"});
    std::optional<std::string> highlighted;
};

// A part's line highlights are exactly its own lines' flashes: not those of
// an order whose id starts with this one's, nor of lines outside the part.
TEST_F(OrderLanePassTest, APartsLineHighlightsAreItsOwnLinesFlashes) {
    const OrderFlashState lit{.kind = SummaryFlashKind::increase, .expiresAt = kStart};
    // The last item's id itself contains the "::" that separates order id and item id in a flash
    // key, so "o1::y::z" must light this line and leave both "y" and "z" dark.
    const Order order = ticket("o1", {item("x", "Burger", 1), item("y", "Fries", 1), item("z", "Cola", 1),
                                      item("y::z", "Shake", 1)});
    struct Case {
        const char* name;
        std::vector<std::string> flashingKeys;
        std::size_t begin, count;
        std::vector<bool> expected;
    };
    const auto key = [](std::string_view orderId, std::string_view itemId) {
        return OrdersRuntimeStateService::itemFlashKey(orderId, itemId);
    };
    // With no flash at all the result is an empty list, not four times false; once any line on the
    // board flashes, there is one entry per line of the part. Entries count from the part's start:
    // begin 1, count 2 covers y and z, so a flash on z gives {false, true} and the one on x drops
    // out. Begin 2, count 5 reaches past the four items and is cut to z and "y::z", which leaves
    // two entries.
    const std::vector<Case> cases{
        {"nothing flashes on the board", {}, 0, 4, {}},
        {"another order's lines only", {key("o10", "x"), key("o", "y"), key("o2", "z")}, 0, 4,
         {false, false, false, false}},
        {"its own lines", {key("o1", "y"), key("o1", "y::z"), key("o10", "x")}, 0, 4, {false, true, false, true}},
        {"only the part's lines", {key("o1", "x"), key("o1", "z")}, 1, 2, {false, true}},
        {"a part past the order's end", {key("o1", "z")}, 2, 5, {true, false}},
    };
    for (const Case& c : cases) {
        // The runtime state belongs to the fixture and outlives one case, so flashes of the case
        // before would otherwise light lines here.
        runtime.itemFlashStates.clear();
        for (const std::string& k : c.flashingKeys) runtime.itemFlashStates[k] = lit;
        const OrderLaneCardSegment segment{.orderId = "o1", .itemBegin = c.begin, .itemCount = c.count};
        EXPECT_EQ(orderLaneCardInputs(order, segment, runtime, OrderState::newOrder, OrderState::newOrder)
                      .flashingItems,
                  c.expected)
            << c.name;
    }
}

// A pass gives every part the same line highlights as a lookup of its own
// order would, among orders whose ids start with, or hold "::" and, another's.
TEST_F(OrderLanePassTest, APassGivesEachPartItsOwnOrdersLineHighlights) {
    // The ids are chosen to collide: "o1::x::a" is the key of item "x::a" in order "o1" and also
    // of item "a" in order "o1::x". Both lines are expected to light.
    orders = {ticket("o1", {item("a", "Burger", 1), item("b", "Fries", 1), item("x::a", "Cola", 1)}),
              ticket("o1::x", {item("a", "Shake", 1), item("c", "Tea", 1)}),
              ticket("o10", {item("a", "Soup", 1)}),
              ticket("o", {item("1::b", "Pie", 1)})};
    segments = {part("o1", 0, 0, 2), part("o1", 1, 2, 1), part("o1::x", 0, 0, 2), part("o10", 0, 0, 1),
                part("o", 0, 0, 1)};
    const OrderFlashState lit{.kind = SummaryFlashKind::increase, .expiresAt = kStart};
    // "o10::z" names an item that order "o10" doesn't have, so its part gets {false}: one entry,
    // unlit. "o::1::b" belongs to item "1::b" of order "o", not to item "b" of "o1".
    for (const char* key : {"o1::b", "o1::x::a", "o1::x::c", "o10::z", "o::1::b"}) runtime.itemFlashStates[key] = lit;
    const OrderLanePassResult result = pass({}, {}, false);
    ASSERT_EQ(result.rows.size(), segments.size());
    const std::vector<std::vector<bool>> expected{{false, true}, {true}, {true, true}, {false}, {true}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Each segment names an order from the list above, so the search finds one and its result
        // can be dereferenced.
        const Order& order = *std::find_if(orders.begin(), orders.end(),
                                           [&](const Order& o) { return o.id() == segments[i]->orderId; });
        EXPECT_EQ(result.rows[i].cardInputs.flashingItems, expected[i]) << "part " << i;
        // The single lookup serves as a second source beside the written-out values, so the pass
        // and orderLaneCardInputs can't drift apart unnoticed.
        EXPECT_EQ(result.rows[i].cardInputs.flashingItems,
                  orderLaneCardInputs(order, *segments[i], runtime, OrderState::newOrder, OrderState::newOrder)
                      .flashingItems)
            << "part " << i;
    }
}

TEST_F(OrderLanePassTest, RowsFollowThePartsWithTheirFlashAndFocus) {
    // The expiry equals the time the pass is given as now, and the row is still expected to blink.
    runtime.orderFlashStates["b"] = OrderFlashState{.kind = SummaryFlashKind::increase, .expiresAt = kStart};
    const OrderLanePassResult result = pass({}, {}, false);
    ASSERT_EQ(result.rows.size(), 3u);
    // A row's key is the order id, "#" and the part index, which keeps the two parts of "a" apart.
    const std::vector<std::string> keys{"a#0", "a#1", "b#0"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(result.rows[i].segmentKey.toStdString(), keys[i]);
        EXPECT_EQ(result.rows[i].tileX, result.rows[i].column * kOrderLaneColumnPitch);
        EXPECT_FALSE(result.rows[i].cardBuilt()) << "no card before a view reads it";
    }
    EXPECT_EQ(result.rows[2].flashKind, "increase");
    EXPECT_TRUE(result.rows[2].isFlashing);
    EXPECT_EQ(result.rows[0].flashKind, "");
    EXPECT_FALSE(result.focusScroll);

    // Reading makes the card, from the live order of the part.
    EXPECT_EQ(result.rows[2].card().value("orderId").toString(), "b");
    EXPECT_TRUE(result.rows[2].cardBuilt());

    // Focused on the search match: the focus border wins over the blink, and
    // the lane asks to scroll to the part's column.
    highlighted = "b";
    // Segments are shared as pointers to const, so the match is set on a copy that then replaces
    // the old pointer in the list.
    auto matching = std::make_shared<OrderLaneCardSegment>(*segments[2]);
    matching->hasMatch = true;
    segments[2] = matching;
    // The flash on "b" is still in the runtime state, so a row that doesn't blink here owes that
    // to the focus.
    const OrderLanePassResult focused = pass({}, {}, false);
    EXPECT_TRUE(focused.rows[2].focused);
    EXPECT_FALSE(focused.rows[2].isFlashing);
    // The check has to stop the test, because the next line dereferences the optional.
    ASSERT_TRUE(focused.focusScroll);
    EXPECT_EQ(*focused.focusScroll, focused.rows[2].column * kOrderLaneColumnPitch);
}

TEST_F(OrderLanePassTest, AnUnchangedPartKeepsItsCardAndAChangedOneIsMadeAgain) {
    OrderLanePassResult first = pass({}, {}, false);
    // Only the first row's card is read. The second row stays without one, which lets the next
    // pass show that taking over a row doesn't make a missing card.
    const QVariantMap before = first.rows[0].card();

    const OrderLanePassResult same = pass(orders, first.rows, true);
    EXPECT_TRUE(same.rows[0].cardBuilt()) << "taken over from the previous row";
    EXPECT_EQ(same.rows[0].card(), before);
    EXPECT_FALSE(same.rows[1].cardBuilt());

    // Other conditions: nothing is taken over.
    const OrderLanePassResult other = pass(orders, first.rows, false);
    EXPECT_FALSE(other.rows[0].cardBuilt());

    // A changed order: its parts are made again.
    const std::vector<Order> previous = orders;
    // Only the quantity of a1 goes from 1 to 2, and the segments stay the same objects, so the
    // pass has to notice the change from the orders. The copy taken before keeps the old state to
    // compare with.
    orders[0] = ticket("a", {item("a1", "Burger", 2), item("a2", "Fries", 1)});
    const OrderLanePassResult changed = pass(previous, first.rows, true);
    // This must come before the card is read, since reading makes it.
    EXPECT_FALSE(changed.rows[0].cardBuilt());
    EXPECT_NE(changed.rows[0].card(), before);
}

// The previous row of a part is found wherever it stood: the same place, after
// a new order in front, after one taken away, or moved.
TEST_F(OrderLanePassTest, AnUnchangedPartKeepsItsCardWhereverItsRowStoodBefore) {
    const Order c = ticket("c", {item("c1", "Tea", 1)});
    const OrderLaneCardSegmentPtr cPart = part("c", 0, 0, 1);
    const std::vector<Order> base = {orders[0], orders[1], c};
    // The segment objects are shared by all cases, so a part that stays in the lane is the very
    // same object in both passes.
    const OrderLaneCardSegments baseSegments = {segments[0], segments[1], segments[2], cPart};
    struct Case {
        const char* name;
        std::vector<Order> orders;
        OrderLaneCardSegments segments;
        std::vector<std::string> keys;
        // Per row: the card is taken over (else made anew when read).
        std::vector<bool> kept;
    };
    const Order fresh = ticket("n", {item("n1", "Shake", 1)});
    const OrderLaneCardSegmentPtr freshPart = part("n", 0, 0, 1);
    // The previous index differs from the new one in the last three cases: with "n" in front,
    // "a#0" goes from row 0 to row 1; with "b" taken away, "c#0" goes from row 3 to row 2; when
    // moved, it goes from row 3 to row 0.
    const std::vector<Case> cases = {
        {"unchanged", base, baseSegments, {"a#0", "a#1", "b#0", "c#0"}, {true, true, true, true}},
        {"a new order in front", {fresh, base[0], base[1], c}, {freshPart, segments[0], segments[1], segments[2], cPart},
         {"n#0", "a#0", "a#1", "b#0", "c#0"}, {false, true, true, true, true}},
        {"one taken away", {base[0], c}, {segments[0], segments[1], cPart}, {"a#0", "a#1", "c#0"}, {true, true, true}},
        {"moved", {c, base[0], base[1]}, {cPart, segments[0], segments[1], segments[2]}, {"c#0", "a#0", "a#1", "b#0"},
         {true, true, true, true}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        orders = base;
        segments = baseSegments;
        OrderLanePassResult first = pass({}, {}, false);
        // A card can only be taken over if it exists, so every row of the first pass is read here.
        for (const OrderLaneRow& row : first.rows) row.card();
        orders = k.orders;
        segments = k.segments;
        const OrderLanePassResult next = pass(base, first.rows, true);
        ASSERT_EQ(next.rows.size(), k.keys.size());
        for (std::size_t i = 0; i < k.keys.size(); ++i) {
            EXPECT_EQ(next.rows[i].segmentKey.toStdString(), k.keys[i]);
            // Order ids in this test are one letter long, so the first character of the key is the
            // order id.
            EXPECT_EQ(next.rows[i].orderId.toStdString(), k.keys[i].substr(0, 1));
            // Asked before the card is read below, which would make it and hide whether it was
            // taken over.
            EXPECT_EQ(next.rows[i].cardBuilt(), k.kept[i]) << k.keys[i];
            EXPECT_EQ(next.rows[i].card().value("orderId").toString().toStdString(), k.keys[i].substr(0, 1));
        }
    }
}

} // namespace
} // namespace kds::test
