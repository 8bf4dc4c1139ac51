/*
 * Checks how units a point of sale cancels or changes are taken off kitchen orders. Small builders
 * make orders and lines, JSON text supplies the entries, and shape() reduces the resulting lines
 * to short strings that tables can compare. The removal and modification passes each return a
 * result; its ordersAfter() applied to the active list gives the orders that remain, while
 * voidedItems holds what was taken off. The other tests cover naming the cancel ticket, merging
 * voided lines and rejecting malformed entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "services/orders/order_cancel_reconciliation_service.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

const KdsDateTime kNow = *KdsDateTime::parse("2024-03-05T12:00:00.000");

// Without `remaining` the whole quantity counts as outstanding, so line("a", 2) has the shape "a
// 2/2". Passing 0 makes a line whose units are all done.
OrderItem line(std::string id, std::int64_t quantity, std::optional<std::int64_t> remaining = std::nullopt,
               std::string name = "Burger") {
    return OrderItem(OrderItem::Fields{.id = std::move(id), .name = std::move(name), .quantity = quantity,
                                       .remainingQuantity = remaining});
}

// With no `pos`, the order is matched by its own id: the passes below look for "P" and find
// order("P", ...). An add-on such as "P+1" needs `pos` set to "P" to belong to the same sale.
Order order(std::string id, std::vector<OrderItem> items, std::optional<std::string> pos = std::nullopt,
            bool addOn = false, CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id), .posOrderId = std::move(pos), .orderNumber = "7",
                               .type = OrderType::pickup, .items = std::move(items), .createdAt = kNow,
                               .isAddOn = addOn, .tableNumber = "T1", .cancelState = cancel});
}

// The text must be a JSON array, since converting anything else to a vector throws.
std::vector<Json> entries(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

// "id qty/remaining" per line.
std::vector<std::string> shape(const std::vector<OrderItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        // A voided line gets a trailing "v", so "a 1/1v" is one voided unit, still outstanding.
        out.push_back(i.id() + " " + std::to_string(i.quantity()) + "/" +
                      std::to_string(i.effectiveRemainingQuantity()) + (i.isVoided() ? "v" : ""));
    }
    return out;
}

const OrderCancelReconciliationService rules;

} // namespace

TEST(OrderCancelReconciliationService, CancelTicketNames) {
    struct Case {
        Order base;
        const char* id;
        const char* posOrderId;
    };
    // The ticket id is a base plus "~voided". An add-on keeps its own id as the base; the others
    // use the POS id, or their own id when there is none. Existing "~voided" and "~canceled"
    // endings come off first, repeatedly, so "T~voided~canceled" becomes "T" and then "T~voided".
    // Only a whole ending counts, so "T~voide" is kept, and an id that is nothing but the ending
    // leaves an empty POS id.
    const Case cases[] = {
        {order("123", {}), "123~voided", "123"},
        {order("123+2", {}, "123", true), "123+2~voided", "123"},
        {order("x", {}, "T~canceled"), "T~voided", "T"},
        {order("x", {}, "T~voided~canceled"), "T~voided", "T"},
        {order("~voided", {}), "~voided", ""},
        {order("x", {}, "T~voide"), "T~voide~voided", "T~voide"},
    };
    for (const auto& c : cases) {
        const Order ticket = rules.buildCancelOrder(kNow, {line("a", 1)}, c.base);
        EXPECT_EQ(ticket.id(), c.id) << c.base.id();
        EXPECT_EQ(ticket.posOrderId(), c.posOrderId) << c.base.id();
        EXPECT_EQ(ticket.cancelState(), CancelState::voided);
        EXPECT_EQ(ticket.tableNumber(), "T1");
        EXPECT_EQ(ticket.type(), OrderType::pickup);
        EXPECT_EQ(ticket.isAddOn(), c.base.isAddOn());
    }
}

TEST(OrderCancelReconciliationService, VoidedLinesMergeByCancelItemKey) {
    const Modifier one(Modifier::Fields{.text = "Cheese"});
    const Modifier two(Modifier::Fields{.text = "Cheese", .quantity = 2});
    const OrderItem a(OrderItem::Fields{.name = "Fries", .quantity = 1, .modifiers = {one}});
    const OrderItem b(OrderItem::Fields{.name = "Fries", .quantity = 1, .modifiers = {two}});
    const auto merged = rules.mergedVoidedItemsFromOrders({order("o", {a, b, a, line("x", 0), line("y ", 2),
                                                                      line("y", 1, 0)})});
    // a twice on one line; b apart (other modifier quantity); "y " and "y" apart; the empty line dropped.
    ASSERT_EQ(merged.size(), 4u);
    // Merged lines stand in order of first appearance, so the third input line adds to index 0: 1
    // + 1 = 2.
    EXPECT_EQ(merged[0].quantity(), 2);
    EXPECT_EQ(merged[0].remainingQuantity(), 2);
    EXPECT_TRUE(merged[0].isVoided());
    EXPECT_EQ(merged[1].quantity(), 1);
    EXPECT_EQ(merged[2].id(), "y ");
    EXPECT_EQ(merged[3].id(), "y");
    // The line went in with 0 of 1 outstanding; voiding makes its full quantity outstanding again,
    // and it must not read as completed.
    EXPECT_EQ(merged[3].remainingQuantity(), 1);
    EXPECT_FALSE(merged[3].isCompleted());
}

TEST(OrderCancelReconciliationService, RemovalPass) {
    struct Case {
        const char* what;
        std::vector<Order> active;
        std::vector<Order> completed;
        const char* entries;
        std::vector<std::vector<std::string>> orders;  // shape of each order left in the list
        std::vector<std::string> removed;
        std::vector<std::string> voided;
        const char* reference;
    };
    // A removal entry's quantity is the number of units to take. They come off both the quantity
    // and the outstanding count, so 3/2 less 1 leaves 2/1. A request larger than the stock stops
    // at what is there: 5 asked of one unit voids 1. Units taken from different orders stay
    // separate voided lines, and an order left without lines is listed as removed. Completed
    // orders are used only when no active order matches.
    const std::vector<Case> cases = {
        {"one unit of three, two outstanding", {order("P", {line("a", 3, 2)})}, {}, R"([{"id":"a","quantity":1}])",
         {{"a 2/1"}}, {}, {"a 1/1v"}, "P"},
        {"spread over base and add-on", {order("P", {line("a", 1), line("b", 1)}), order("P+1", {line("a", 1)}, "P", true)},
         {}, R"([{"id":"a","quantity":2}])", {{"b 1/1"}}, {"P+1"}, {"a 1/1v", "a 1/1v"}, "P"},
        {"no quantity takes one", {order("P", {line("a", 2)})}, {}, R"([{"id":"a"}])", {{"a 1/1"}}, {}, {"a 1/1v"}, "P"},
        {"ignored entries", {order("P", {line("a", 2)})}, {}, R"([{"id":"a","quantity":0},{"id":"a","quantity":-1},{"quantity":1}])",
         {{"a 2/2"}}, {}, {}, "P"},
        {"other POS orders and cancel tickets untouched",
         {order("Q", {line("a", 1)}), order("P~voided", {line("a", 1)}, "P", false, CancelState::voided), order("P", {line("a", 1)})},
         {}, R"([{"id":"a","quantity":5}])", {}, {"P"}, {"a 1/1v"}, "P"},
        {"only completed: lends lines, stays", {}, {order("P", {line("a", 2, 0)})}, R"([{"id":"a","quantity":3}])", {}, {},
         {"a 2/2v"}, "P"},
        {"completed ignored while active exists", {order("P", {line("b", 1)})}, {order("P", {line("a", 2, 0)})},
         R"([{"id":"a","quantity":1}])", {{"b 1/1"}}, {}, {}, "P"},
    };
    for (const auto& c : cases) {
        const auto result = rules.applyRemovedItems(c.completed, entries(c.entries), c.active, "P");
        std::vector<std::vector<std::string>> orders;
        for (const auto& o : result.ordersAfter(c.active)) {
            // Order Q and the cancel ticket are left out of this comparison; that they were not
            // touched shows in the removed ids and voided lines, which name only P's.
            if (o.id() != "Q" && o.cancelState() == CancelState::none) orders.push_back(shape(o.items()));
        }
        EXPECT_EQ(orders, c.orders) << c.what;
        EXPECT_EQ(result.removedOrderIds, c.removed) << c.what;
        EXPECT_EQ(shape(result.voidedItems), c.voided) << c.what;
        EXPECT_EQ(result.referenceOrder ? result.referenceOrder->id() : std::string(), c.reference) << c.what;
    }
}

TEST(OrderCancelReconciliationService, ModificationPass) {
    struct Case {
        const char* what;
        OrderItem line;
        const char* entries;
        std::vector<std::string> left;  // empty: the order was removed
        std::vector<std::string> voided;
        bool changed;
    };
    // Here an entry's quantity is the line's new total. Raising 2 to 3 adds the extra unit to the
    // outstanding count, 1 + 1 = 2. Lowering a finished 3 to 1 leaves 1/0 and voids the difference
    // of 2. A missing quantity changes nothing, whereas the removal pass takes one unit.
    const std::vector<Case> cases = {
        {"raise 2 to 3 with 1 outstanding", line("a", 2, 1), R"([{"id":"a","quantity":3}])", {"a 3/2"}, {}, true},
        {"lower a done line 3 to 1", line("a", 3, 0), R"([{"id":"a","quantity":1}])", {"a 1/0"}, {"a 2/2v"}, true},
        {"same quantity", line("a", 2), R"([{"id":"a","quantity":2}])", {"a 2/2"}, {}, false},
        {"to zero", line("a", 2), R"([{"id":"a","quantity":0}])", {}, {"a 2/2v"}, true},
        // Never more than the line held.
        {"negative", line("a", 2), R"([{"id":"a","quantity":-5}])", {}, {"a 2/2v"}, true},
        {"without quantity", line("a", 2), R"([{"id":"a"}])", {"a 2/2"}, {}, false},
        {"by sync line id only", line("a", 2), R"([{"id":"L1","quantity":1}])", {"a 2/2"}, {}, false},
    };
    for (const auto& c : cases) {
        // Each row's line carries the sync id "L1", so the last row shows that an entry is matched
        // by item id and not by sync id.
        const OrderItem withSync = c.line.copyWith([](OrderItem::Fields& f) { f.syncLineId = "L1"; });
        const std::vector<Order> active = {order("P", {withSync})};
        const auto result = rules.applyModifiedItems(entries(c.entries), active, "P");
        const auto orders = result.ordersAfter(active);
        EXPECT_EQ(result.changed(), c.changed) << c.what;
        if (c.left.empty()) {
            EXPECT_TRUE(orders.empty()) << c.what;
            EXPECT_EQ(result.removedOrderIds, std::vector<std::string>{"P"}) << c.what;
        } else {
            // Stops the test here on a wrong count, because orders[0] is read next.
            ASSERT_EQ(orders.size(), 1u) << c.what;
            EXPECT_EQ(shape(orders[0].items()), c.left) << c.what;
        }
        EXPECT_EQ(shape(result.voidedItems), c.voided) << c.what;
    }
}

TEST(OrderCancelReconciliationService, MalformedEntriesFailBeforeAnyChange) {
    const std::vector<Order> active = {order("P", {line("a", 2)})};
    // All three texts are well-formed JSON arrays, so entries() accepts them and the error has to
    // come from the pass itself. In the first, a valid entry precedes the bad one, and the call
    // must still throw instead of returning a partial result.
    for (const char* bad : {R"([{"id":"a","quantity":1},{"id":7}])", R"([{"id":"a","quantity":1.5}])",
                            R"([{"id":"a","quantity":"1"}])"}) {
        EXPECT_THROW(rules.applyRemovedItems({}, entries(bad), active, "P"), FormatError) << bad;
        EXPECT_THROW(rules.applyModifiedItems(entries(bad), active, "P"), FormatError) << bad;
    }
}
