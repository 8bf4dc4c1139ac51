/*
 * Checks how order items become summary delta events. summaryItemsFromOrders folds the outstanding
 * lines of several orders into merged lines marked voided, and buildSummaryDeltaPayload turns a
 * list of lines into an event of a given kind, or into nothing when no copies are left. One test
 * chains the two, so the merged lines end up as a single decrease line.
 */
#include "services/orders/order_summary_event_service.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

OrderItem line(std::string id, std::string name, std::int64_t quantity,
               std::optional<std::int64_t> remaining = std::nullopt) {
    // Color and the Salt modifier are the same on each line, so two lines differ only in what a
    // test passes or sets through copyWith.
    return OrderItem(OrderItem::Fields{.id = std::move(id),
                                       .name = std::move(name),
                                       .kdsColor = "#ff0000",
                                       .quantity = quantity,
                                       .remainingQuantity = remaining,
                                       .modifiers = {Modifier("m1", "Salt")}});
}

Order order(std::string id, std::vector<OrderItem> items) {
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .items = std::move(items),
                               .createdAt = KdsDateTime::fromMillisSinceEpoch(0)});
}

const OrderSummaryEventService service;

TEST(OrderSummaryEventServiceTest, PayloadHoldsOutstandingCopiesOnly) {
    // 2 ordered, 0 remaining: nothing is outstanding, so the payload must drop this line.
    const OrderItem done = line("a", "Tea", 2, 0);
    // Marked completed although 2 of 5 copies remain. The payload goes by the remaining count and
    // clears the mark.
    const OrderItem partly = line("b", "Fries", 5, 2).copyWith([](OrderItem::Fields& f) { f.isCompleted = true; });
    // Without a remaining count the full quantity of 3 is outstanding.
    const OrderItem whole = line("c", "Cola", 3);

    EXPECT_FALSE(service.buildSummaryDeltaPayload(SummaryFlashKind::increase, {}).has_value());
    // A remaining count of -2 is treated like 0. A list with only such lines gives no event at
    // all, not an event without items.
    EXPECT_FALSE(service.buildSummaryDeltaPayload(SummaryFlashKind::increase, {done, line("d", "X", 1, -2)}));

    const auto event = service.buildSummaryDeltaPayload(SummaryFlashKind::decrease, {done, partly, whole});
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, SummaryFlashKind::decrease);
    ASSERT_EQ(event->items.size(), 2u);
    // The quantity shrinks from 5 to the 2 outstanding copies, so the event never announces copies
    // that were already made.
    const OrderItem expectedPartly = partly.copyWith([](OrderItem::Fields& f) {
        f.quantity = 2;
        f.remainingQuantity = 2;
        f.isCompleted = false;
    });
    EXPECT_EQ(event->items[0], expectedPartly);
    EXPECT_EQ(event->items[1], whole.copyWith([](OrderItem::Fields& f) { f.remainingQuantity = 3; }));
}

TEST(OrderSummaryEventServiceTest, VoidedOrdersGiveMergedOutstandingLines) {
    const OrderItem fries1 = line("", "Fries", 2);
    // 4 ordered, 1 left, with completion marks that must not reach the merged line.
    const OrderItem fries2 = line("", "Fries", 4, 1).copyWith([](OrderItem::Fields& f) {
        f.completedBy = "KDS-1";
        f.completedAt = KdsDateTime::fromMillisSinceEpoch(5);
    });
    const std::vector<OrderItem> lines =
        service.summaryItemsFromOrders({order("o1", {fries1, line("t", "Tea", 1, 0)}), order("o2", {fries2})});
    // Tea has nothing left and drops out, and the two Fries lines share a key: 2 + 1 = 3.
    ASSERT_EQ(lines.size(), 1u);
    // The first line of a key supplies the other fields, so completedBy and completedAt of the
    // second order's line are absent here.
    const OrderItem expected = fries1.copyWith([](OrderItem::Fields& f) {
        f.quantity = 3;
        f.remainingQuantity = 3;
        f.isVoided = true;
    });
    EXPECT_EQ(lines[0], expected);

    // The event built from them is one decrease line of 3.
    const auto event = service.buildSummaryDeltaPayload(SummaryFlashKind::decrease, lines);
    ASSERT_TRUE(event.has_value());
    ASSERT_EQ(event->items.size(), 1u);
    EXPECT_EQ(event->items[0].quantity(), 3);
}

TEST(OrderSummaryEventServiceTest, LinesMergeOnlyWithTheSameItemKey) {
    const auto inCombo = [](OrderItem item, std::optional<std::string> id, std::optional<std::string> name) {
        return item.copyWith([&](OrderItem::Fields& f) {
            f.comboParentId = id;
            f.comboParentName = name;
        });
    };
    const std::vector<OrderItem> lines = service.summaryItemsFromOrders({order(
        "o", {
                 line("x", "Burger", 1),
                 line("x", "Renamed", 2),                             // same id: merged into the first
                 line(" x", "Burger", 1),                             // id taken as it stands
                 inCombo(line("x", "Burger", 1), " c1 ", std::nullopt), // other combo group
                 inCombo(line("x", "Burger", 1), "c1", "Meal"),         // same group: trimmed id
                 inCombo(line("x", "Burger", 1), "  ", "Meal"),         // grouped by name
                 line("", "Fries", 1),
                 line("", "Fries", 1).copyWith([](OrderItem::Fields& f) { f.isTakeout = true; }),
                 line("", "Fries", 1).copyWith([](OrderItem::Fields& f) { f.modifiers = {}; }),
                 line("", "Fries", 1).copyWith([](OrderItem::Fields& f) {
                     // Same text but quantity 2 gives a separate line. The line after it differs
                     // from the first Fries only in modifier id and count, and merges: 1 + 5 = 6.
                     f.modifiers = {Modifier(Modifier::Fields{.id = "m9", .text = "Salt", .quantity = 2})};
                 }),
                 line("", "Fries", 5).copyWith([](OrderItem::Fields& f) { f.modifiers = {Modifier("m2", "Salt")}; }),
             })});
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const OrderItem& l : lines) got.emplace_back(l.name(), l.quantity());
    // Lines stand in the order in which their key first appeared, and the first name wins:
    // "Renamed" adds its 2 to Burger, giving 3. The two c1 lines give 2, although only one of them
    // has a combo name.
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"Burger", 3}, {"Burger", 1}, {"Burger", 2}, {"Burger", 1}, {"Fries", 6},
        {"Fries", 1},  {"Fries", 1},  {"Fries", 1},
    };
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace kds
