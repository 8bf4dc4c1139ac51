/*
 * Checks the search over open orders. matchOrderIds lists the orders, oldest first, that have an
 * outstanding line whose displayed name contains the query, and resolveSearchIndex keeps the
 * user's place when that list changes. findPrimaryHighlightedOrderId picks a single order for a
 * summary key. Both order lookups pass over canceled or voided orders and over lines with nothing
 * left to make.
 */
#include "services/orders/orders_search_service.h"

#include <gtest/gtest.h>

#include "data/models/summary_keys.h"

namespace kds {
namespace {

using std::chrono::minutes;

const KdsDateTime kNoon = *KdsDateTime::parse("2024-03-05T12:00:00.000");

OrderItem line(std::string id, std::string name, std::int64_t remaining = 1, bool voided = false,
               std::optional<std::string> secondary = std::nullopt) {
    // The completed mark follows from the remaining count, so a test line never contradicts
    // itself.
    return OrderItem(OrderItem::Fields{.id = std::move(id),
                                       .name = std::move(name),
                                       .nameSecondary = std::move(secondary),
                                       .quantity = 1,
                                       .remainingQuantity = remaining,
                                       .isVoided = voided,
                                       .isCompleted = remaining == 0});
}

// The offset sets the age: a negative number of minutes makes an order older than noon.
Order order(std::string id, std::vector<OrderItem> items, int minutesAfterNoon = 0,
            CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = kNoon.add(minutes(minutesAfterNoon)),
                               .cancelState = cancel});
}

const OrdersSearchService service;

TEST(OrdersSearchServiceTest, MatchesOutstandingLinesOfActiveOrdersOldestFirst) {
    // Listed out of age order on purpose, with "late" first, so the result must really be sorted.
    // Three orders match by name but drop out: a finished line, a voided line and a canceled
    // order. "early" matches through its second line.
    const std::vector<Order> orders{
        order("late", {line("i", "Cheeseburger")}, 5),
        order("done", {line("i", "Cheeseburger", 0)}),
        order("voided", {line("i", "Cheeseburger", 1, true)}),
        order("cancel", {line("i", "Cheeseburger")}, 0, CancelState::canceled),
        order("early", {line("a", "Fries"), line("b", "BURGER deluxe")}, 1),
        order("fries", {line("i", "Fries")}),
    };
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // The query is trimmed and case does not count. A blank query matches no order instead of all
    // of them.
    const Case cases[] = {
        {"  burger ", {"early", "late"}},
        {"BURGER", {"early", "late"}},
        {"fries", {"fries", "early"}},
        {"   ", {}},
        {"pizza", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(service.matchOrderIds(LanguageMode::primary, orders, c.query), c.ids);
    }
}

TEST(OrdersSearchServiceTest, SearchesTheDisplayNameOfTheLanguageModeUnicodeCaseless) {
    const std::vector<Order> orders{order("o1", {line("i", "Crème brûlée", 1, false, "焦糖布丁")})};
    // Matching È with è needs Unicode case folding; an ASCII-only comparison would miss it.
    EXPECT_EQ(service.matchOrderIds(LanguageMode::primary, orders, "CRÈME"), std::vector<std::string>{"o1"});
    // In secondary mode the second name takes the place of the first, so the hidden primary name
    // is not searched.
    EXPECT_TRUE(service.matchOrderIds(LanguageMode::secondary, orders, "crème").empty());
    EXPECT_EQ(service.matchOrderIds(LanguageMode::secondary, orders, "布丁"), std::vector<std::string>{"o1"});
}

TEST(OrdersSearchServiceTest, ResolveSearchIndexFollowsTheCurrentMatch) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        Ids next;
        std::size_t previousIndex;
        Ids previous;
        bool reset;
        std::size_t expected;
    };
    // The old index is turned into an id and that id is looked up in the new list: index 1 of {a,
    // b} is b, which sits at 2 in {x, a, b}. If that fails, the result is 0. An index of 7 must be
    // caught before it is used to read the old list.
    const Case cases[] = {
        {"stays on its order", {"x", "a", "b"}, 1, {"a", "b"}, false, 2},
        {"order gone", {"a", "c"}, 1, {"a", "b"}, false, 0},
        {"reset", {"a", "b"}, 1, {"a", "b"}, true, 0},
        {"no previous", {"a", "b"}, 0, {}, false, 0},
        {"no matches", {}, 1, {"a", "b"}, false, 0},
        {"index out of range", {"a", "b"}, 7, {"a", "b"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 is also the answer for an empty list, so a caller must check that there are matches
        // before using it.
        EXPECT_EQ(OrdersSearchService::resolveSearchIndex(c.next, c.previousIndex, c.previous, c.reset), c.expected);
    }
}

TEST(OrdersSearchServiceTest, PrimaryHighlightIsTheOldestActiveOrderWithAnOutstandingLineOfTheKind) {
    const std::string key = buildSummaryKeyForItem(line("x", "Fries"));
    // Two older orders drop out, one finished and one voided. Two orders then tie at one minute
    // past noon, and the one listed first wins.
    const std::vector<Order> orders{
        order("newer", {line("i", "Fries")}, 3),
        order("doneOlder", {line("i", "Fries", 0)}, -10),
        order("cancelOlder", {line("i", "Fries")}, -20, CancelState::voided),
        order("firstOfTwo", {line("a", "Cola"), line("b", "Fries")}, 1),
        order("secondOfTwo", {line("i", "Fries")}, 1),
    };
    EXPECT_EQ(service.findPrimaryHighlightedOrderId(orders, key), "firstOfTwo");
    // No highlighted key means no highlighted order.
    EXPECT_FALSE(service.findPrimaryHighlightedOrderId(orders, std::nullopt));
    // Unlike the search text, the summary key must match exactly, including case.
    EXPECT_FALSE(service.findPrimaryHighlightedOrderId(orders, std::string("fries")));
}

} // namespace
} // namespace kds
