/*
 * Checks how the outstanding items of a set of orders are grouped by kind, added up and sorted by
 * count, and how a cache reuses that work between passes. The tests of computeSummaryEntries
 * compare it with results written out by hand. The cache tests then take that function as their
 * reference: after a change to the orders, compute must give the same entries. A cache carries
 * state from step to step, so the steps within those tests depend on their order, and linesBuilt
 * is a running count that is not reset.
 */
#include "data/models/summary_entries.h"

#include <limits>

#include <gtest/gtest.h>

namespace kds {
namespace {

// Leaving remaining out makes the whole quantity outstanding, so line("Fries", 2) counts 2 while
// line("Burger", 4, 1) counts 1.
OrderItem line(std::string name, std::int64_t quantity, std::optional<std::int64_t> remaining = std::nullopt,
               std::optional<std::string> secondary = std::nullopt) {
    // Initialisers run in the order written, so the id copies the name before the next one moves
    // it away.
    return OrderItem(OrderItem::Fields{.id = "i-" + name,
                                       .name = std::move(name),
                                       .nameSecondary = std::move(secondary),
                                       .quantity = quantity,
                                       .remainingQuantity = remaining});
}

Order order(std::string id, std::vector<OrderItem> items, CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .items = std::move(items),
                               .createdAt = KdsDateTime::fromMillisSinceEpoch(0),
                               .cancelState = cancel});
}

TEST(SummaryEntriesTest, NoOrdersGiveNoEntries) {
    EXPECT_TRUE(computeSummaryEntries({}, LanguageMode::primary).empty());
}

// Of the first order just the 2 Fries count: Cola has 0 left, Tea has -1 and Soup is voided. The
// canceled and voided orders drop out whole; with them Fries would reach 14. Burger counts the 1
// still open, not the 4 ordered.
TEST(SummaryEntriesTest, OnlyOutstandingItemsOfOrdersCount) {
    const OrderItem voided = line("Soup", 2).copyWith([](OrderItem::Fields& f) { f.isVoided = true; });
    const std::vector<Order> orders{
        order("o1", {line("Fries", 2), line("Cola", 3, 0), line("Tea", 2, -1), voided}),
        order("c1", {line("Fries", 5)}, CancelState::canceled),
        order("v1", {line("Fries", 7)}, CancelState::voided),
        order("o2", {line("Burger", 4, 1)}),
    };
    const std::vector<SummaryEntry> expected{{"Fries", "Fries", 2}, {"Burger", "Burger", 1}};
    EXPECT_EQ(computeSummaryEntries(orders, LanguageMode::primary), expected);
}

// The two Fries share a key because the key comes from the primary name, so differing secondary
// names do not split them. The count is 2 plus the 1 remaining, and the label is that of the order
// met first.
TEST(SummaryEntriesTest, SameKindAddsUpAndTakesTheFirstLabel) {
    const std::vector<Order> orders{
        order("o1", {line("Fries", 2, std::nullopt, "Frites")}),
        order("o2", {line("Fries", 3, 1, "Papas")}),
    };
    const std::vector<SummaryEntry> expected{{"Fries", "Frites", 3}};
    EXPECT_EQ(computeSummaryEntries(orders, LanguageMode::secondary), expected);
}

// D has 3, and B, C and E have 2 each. C gets there only with the second order, yet it stands
// before E because its place in a tie comes from where it was first met, in o1.
TEST(SummaryEntriesTest, SortedByCountWithTiesInFirstMetOrder) {
    const std::vector<Order> orders{
        order("o1", {line("A", 1), line("B", 2), line("C", 1)}),
        order("o2", {line("D", 3), line("E", 2), line("C", 1)}),
    };
    std::vector<std::string> keys;
    for (const SummaryEntry& e : computeSummaryEntries(orders, LanguageMode::primary)) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"D", "B", "C", "E", "A"}));
}

// The twenty odd kinds count 2 and fill places 1 to 20, the twenty even ones count 1 and fill 21
// to 40. A list this long matters, since an unstable sort can keep ties in order by luck on a
// short one. The two Huge lines must stop at the maximum instead of wrapping to a negative count,
// which would sort last.
TEST(SummaryEntriesTest, ManyKindsStayStableAndCountsDoNotOverflow) {
    std::vector<OrderItem> items;
    for (int k = 0; k < 40; ++k) items.push_back(line("K" + std::to_string(k), k % 2 == 0 ? 1 : 2));
    items.push_back(line("Huge", std::numeric_limits<std::int64_t>::max()));
    items.push_back(line("Huge", std::numeric_limits<std::int64_t>::max()));
    const std::vector<SummaryEntry> entries = computeSummaryEntries({order("o", items)}, LanguageMode::primary);
    ASSERT_EQ(entries.size(), 41u);
    EXPECT_EQ(entries[0].key, "Huge");
    EXPECT_EQ(entries[0].count, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(entries[1].key, "K1");
    EXPECT_EQ(entries[20].key, "K39");
    EXPECT_EQ(entries[21].key, "K0");
    EXPECT_EQ(entries[40].key, "K38");
}


// The cache over a board that changes from pass to pass gives what a fresh
// computation gives, also for an order changed in place (same id, new
// record), the same records in another order (labels and ties follow the
// order), a language mode change, a removed order and a repeated id.
TEST(SummaryEntriesCacheTest, FollowsEveryChangeOfTheBoard) {
    SummaryEntriesCache cache;
    std::vector<Order> orders{
        order("o1", {line("Fries", 2, std::nullopt, "Frites"), line("Cola", 1)}),
        order("o2", {line("Fries", 3, 1, "Papas")}),
    };
    // Captures the orders by reference, so each call sees the edits made just before it and also
    // moves the cache on to that state.
    auto check = [&](LanguageMode mode, const char* step) {
        EXPECT_EQ(cache.compute(orders, mode), computeSummaryEntries(orders, mode)) << step;
    };
    check(LanguageMode::primary, "first pass");
    check(LanguageMode::primary, "same records");
    check(LanguageMode::secondary, "same records, other mode");
    // Now o2 is met first, so the label of Fries turns from Frites to Papas although no record
    // changed. A cache that looked only at which records are present would miss this.
    std::swap(orders[0], orders[1]);
    check(LanguageMode::secondary, "same records reordered");
    std::swap(orders[0], orders[1]);
    check(LanguageMode::primary, "back to the first mode");
    orders[0] = orders[0].copyWith([](Order::Fields& f) {
        f.items[0] = f.items[0].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
    });
    check(LanguageMode::primary, "one line bumped");
    // A result written out by hand, since check alone would pass if the cache and the fresh
    // computation were wrong in the same way. The Fries of o1 are gone, leaving its Cola and the 1
    // open in o2.
    EXPECT_EQ(cache.compute(orders, LanguageMode::primary),
              (std::vector<SummaryEntry>{{"Cola", "Cola", 1}, {"Fries", "Fries", 1}}));
    check(LanguageMode::secondary, "language mode");
    orders[0] = orders[0].copyWith([](Order::Fields& f) { f.cancelState = CancelState::voided; });
    check(LanguageMode::secondary, "voided");
    orders.erase(orders.begin());
    check(LanguageMode::secondary, "removed");
    // Two different orders now share the id o2, and both must count; lines looked up by id alone
    // would mix them up.
    orders.push_back(order("o2", {line("Tea", 4)}));
    check(LanguageMode::secondary, "repeated id");
    EXPECT_EQ(cache.compute(orders, LanguageMode::secondary),
              (std::vector<SummaryEntry>{{"Tea", "Tea", 4}, {"Fries", "Papas", 1}}));
}

// An order prepared before the pass that meets it (a burst held back from
// the board) is built once: the pass takes its lines as they are, and the
// entries are what a fresh computation gives. An order changed in place is
// prepared anew; one that never reaches the board is dropped by the pass; a
// mode other than the last pass's prepares nothing; and prepared orders the
// passes never meet (a hidden bar) stay bounded.
TEST(SummaryEntriesCacheTest, APreparedOrderIsBuiltOnceAndTheEntriesStayTheSame) {
    SummaryEntriesCache cache;
    std::vector<Order> orders{order("o1", {line("Fries", 2), line("Cola", 1)}), order("o2", {line("Fries", 3)})};
    auto pass = [&](LanguageMode mode, const char* step) {
        EXPECT_EQ(cache.compute(orders, mode), computeSummaryEntries(orders, mode)) << step;
    };
    pass(LanguageMode::primary, "first pass");
    // The count goes up by one per order, not per item: o1 has two items and o2 has one, yet it
    // stands at 2.
    EXPECT_EQ(cache.linesBuilt(), 2u);

    orders.push_back(order("o3", {line("Tea", 4, std::nullopt, "Te")}));
    cache.prepare(orders.back(), LanguageMode::primary);
    cache.prepare(orders.back(), LanguageMode::primary);
    EXPECT_EQ(cache.linesBuilt(), 3u) << "prepared once";
    pass(LanguageMode::primary, "new order prepared");
    EXPECT_EQ(cache.linesBuilt(), 3u) << "the pass took the prepared lines";

    orders[0] = orders[0].copyWith([](Order::Fields& f) {
        f.items[0] = f.items[0].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
    });
    cache.prepare(orders[0], LanguageMode::primary);
    EXPECT_EQ(cache.linesBuilt(), 4u);
    pass(LanguageMode::primary, "changed order prepared");
    EXPECT_EQ(cache.linesBuilt(), 4u);

    // Preparing the stray makes 5, and the pass builds the unprepared o5 for 6. The stray is kept
    // in a variable so that the second prepare gets the very same record, and the rise to 7 can
    // only come from the pass having dropped it.
    const Order stray = order("o9", {line("Soup", 1)});
    cache.prepare(stray, LanguageMode::primary);
    orders.push_back(order("o5", {line("Cola", 2)}));
    pass(LanguageMode::primary, "a prepared order that never came, and one not prepared");
    EXPECT_EQ(cache.linesBuilt(), 6u);
    cache.prepare(stray, LanguageMode::primary);
    EXPECT_EQ(cache.linesBuilt(), 7u) << "dropped by the pass, so built again";

    cache.prepare(order("o4", {line("Cake", 1)}), LanguageMode::secondary);
    EXPECT_EQ(cache.linesBuilt(), 7u) << "another mode rebuilds everything at its pass";
    pass(LanguageMode::secondary, "other mode");
    EXPECT_EQ(cache.linesBuilt(), 7u + orders.size());

    // Taken after the pass in the secondary mode, so that prepare accepts this mode again. Once
    // the limit is reached further orders build nothing, which the sum below can show only while
    // the limit is no higher than the 2000 tried.
    const std::size_t before = cache.linesBuilt();
    for (int n = 0; n < 2000; ++n) {
        cache.prepare(order("h" + std::to_string(n), {line("Cake", 1)}), LanguageMode::secondary);
    }
    EXPECT_EQ(cache.linesBuilt(), before + SummaryEntriesCache::kMaxPreparedOrders);
    pass(LanguageMode::secondary, "after many prepared orders");
}

} // namespace
} // namespace kds
