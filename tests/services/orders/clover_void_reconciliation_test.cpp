/*
 * Checks how a printed void slip takes its quantities off stored tickets that carry the same
 * Clover ID. Each case hands over the active orders, the completed orders and the slip, and reads
 * back the ids of tickets that lost everything plus changed copies of the rest. Small builders
 * make the tickets, a slip being an ordinary printed ticket in the voided state, and the remaining
 * lines are compared as short strings. The tests move from lines within one ticket to the order
 * among several tickets, then to slips without effect and the text matching underneath.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/orders/clover_void_reconciliation.h"

using namespace kds;

namespace {

const KdsDateTime kNow = *KdsDateTime::parse("2024-03-05T12:00:00.000");
constexpr const char* kCloverId = "ABCDEFGHJK123";

// Without a remaining quantity the whole line is outstanding, so line("Fries", 1) reads as "Fries
// 1/1"; an explicit 0 means finished.
OrderItem line(std::string name, std::int64_t quantity, std::optional<std::int64_t> remaining = std::nullopt,
               std::vector<std::string> modifiers = {}) {
    std::vector<Modifier> mods;
    for (auto& text : modifiers) mods.push_back(Modifier(Modifier::Fields{.text = std::move(text)}));
    // Initializers run in the order written, so the id is built before the name is moved away;
    // swapping the two would break it. Equal lines get equal ids, such as "Burger1" twice, so the
    // cases can't depend on ids to pick a line.
    return OrderItem(OrderItem::Fields{.id = name + std::to_string(quantity), .name = std::move(name),
                                       .quantity = quantity, .remainingQuantity = remaining,
                                       .modifiers = std::move(mods)});
}

// A larger minutesAgo makes an older ticket, which gives up its units later than a newer one.
Order printed(std::string id, std::vector<OrderItem> items, int minutesAgo = 0, bool reprint = false,
              const char* cloverId = kCloverId, CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id), .orderNumber = "12", .type = OrderType::dineIn,
                               .items = std::move(items), .createdAt = kNow.add(-std::chrono::minutes(minutesAgo)),
                               .cancelState = cancel, .isReprint = reprint,
                               .orderSource = std::string(kCloverPrinterSource),
                               .printedText = std::string("Kitchen\nID: ") + cloverId + "\n"});
}

Order slip(std::vector<OrderItem> items, const char* cloverId = kCloverId) {
    return printed("slip", std::move(items), 0, false, cloverId, CancelState::voided);
}

// "name qty/remaining" per line.
std::vector<std::string> shape(const Order& order) {
    std::vector<std::string> out;
    for (const auto& i : order.items()) {
        // The second number is the effective remaining quantity, so it shows the full amount when
        // none was set.
        out.push_back(i.name() + " " + std::to_string(i.quantity()) + "/" + std::to_string(i.effectiveRemainingQuantity()));
    }
    return out;
}

} // namespace

TEST(CloverVoidReconciliation, LinesWithinOneTicket) {
    struct Case {
        const char* what;
        std::vector<OrderItem> ticket;
        OrderItem voided;
        std::vector<std::string> left;
    };
    // Outstanding units go first: 3 with 2 outstanding minus 2 leaves 1 with 0 outstanding. Among
    // lines the choice is exact match before name match, outstanding before finished, then the
    // lower before the upper. Voiding 5 of a single Burger removes the ticket and the surplus 4
    // are dropped.
    const std::vector<Case> cases = {
        {"2 of 3 with 2 outstanding", {line("Burger", 3, 2)}, line("Burger", 2), {"Burger 1/0"}},
        {"outstanding upper before finished lower", {line("Burger", 1, 1), line("Burger", 1, 0)}, line("Burger", 1),
         {"Burger 1/0"}},
        {"lower before upper among equals", {line("Burger", 1), line("Fries", 1), line("Burger", 1, 1)},
         line("Burger", 1), {"Burger 1/1", "Fries 1/1"}},
        {"exact line before a same-name line", {line("Burger", 1, 1, {"Cheese"}), line("Burger", 1)},
         line("Burger", 1, std::nullopt, {"Cheese"}), {"Burger 1/1"}},
        {"modifiers in another order only match by name",
         {line("Burger", 1, 1, {"A", "B"})}, line("Burger", 1, std::nullopt, {"B", "A"}), {}},
        {"case of the name counts", {line("Burger", 1)}, line("burger", 1), {"Burger 1/1"}},
        {"more than there is", {line("Burger", 1)}, line(" Burger ", 5), {}},
    };
    for (const auto& c : cases) {
        const auto result = reconcileCloverVoid({printed("t1", c.ticket)}, {}, slip({c.voided}));
        // A ticket without lines isn't kept as an empty order: its id is reported as removed and
        // no updated copy is returned.
        if (c.left.empty()) {
            EXPECT_EQ(result.removedOrderIds, std::vector<std::string>{"t1"}) << c.what;
            EXPECT_TRUE(result.updatedActiveOrders.empty()) << c.what;
        } else if (result.updatedActiveOrders.empty()) {
            // With no update reported the ticket must be as it was, so its own shape is compared
            // with the expectation. This is the path of "burger" against "Burger".
            EXPECT_EQ(c.left, shape(printed("t1", c.ticket))) << c.what << ": nothing changed";
        } else {
            EXPECT_EQ(shape(result.updatedActiveOrders[0]), c.left) << c.what;
        }
    }
}

// The slip voids 4: the newer ticket gives 1, the older 2, and the last 1 comes from the completed
// order, 2 - 1 = 1. The reprint repeats units already counted, so it doesn't use up any of the 4;
// it loses them separately, and its 3 are gone.
TEST(CloverVoidReconciliation, AcrossTickets) {
    const Order newer = printed("new", {line("Burger", 1)}, 1);
    const Order older = printed("old", {line("Burger", 2), line("Soup", 1)}, 5);
    const Order reprint = printed("re", {line("Burger", 3)}, 0, true);
    // Neither a ticket with another ID nor an earlier slip with the same ID may give up units; the
    // checks below would show them as extra updates or removals.
    const Order otherClover = printed("other", {line("Burger", 3)}, 0, false, "ZZZZZZZZZZZZZ");
    const Order earlierSlip = printed("slip0", {line("Burger", 3)}, 0, false, kCloverId, CancelState::voided);
    // Finished but not voided: remaining 0 of 2, so the expected result is "Burger 1/0".
    const Order done = printed("done", {line("Burger", 2, 0)}, 10);

    const auto result = reconcileCloverVoid({older, otherClover, earlierSlip, reprint, newer}, {done},
                                            slip({line("Burger", 4)}));
    // Newer active first, then older, then the completed one; the reprint loses the full amount again.
    EXPECT_EQ(result.removedOrderIds, (std::vector<std::string>{"new", "re"}));
    ASSERT_EQ(result.updatedActiveOrders.size(), 1u);
    EXPECT_EQ(result.updatedActiveOrders[0].id(), "old");
    EXPECT_EQ(shape(result.updatedActiveOrders[0]), (std::vector<std::string>{"Soup 1/1"}));
    ASSERT_EQ(result.updatedCompletedOrders.size(), 1u);
    EXPECT_EQ(shape(result.updatedCompletedOrders[0]), (std::vector<std::string>{"Burger 1/0"}));
}

TEST(CloverVoidReconciliation, SlipsThatMatchNothing) {
    const Order ticket = printed("t1", {line("Burger", 1)});
    // Same dish, different ID: the ID is compared before any line is.
    EXPECT_FALSE(reconcileCloverVoid({ticket}, {}, slip({line("Burger", 1)}, "QQQQQQQQQQQQQ")).changed());
    // Printed text without an ID line ties the slip to no ticket, even though the dish would
    // match.
    Order noId = slip({line("Burger", 1)}).copyWith([](Order::Fields& f) { f.printedText = "VOID\n"; });
    EXPECT_FALSE(reconcileCloverVoid({ticket}, {}, noId).changed());
    EXPECT_FALSE(reconcileCloverVoid({ticket}, {}, slip({line("Pizza", 1)})).changed());
}

TEST(CloverVoidReconciliation, Matchers) {
    // Each text is trimmed and joined by a line break in the given order, which is why modifiers
    // in another order are no exact match.
    EXPECT_EQ(_texts({" a ", "b"}), "a\nb");
    EXPECT_EQ(_texts({}), "");
    const OrderItem x = line("Burger", 1, std::nullopt, {"Cheese"});
    const OrderItem y = line(" Burger", 1, std::nullopt, {" Cheese "});
    EXPECT_TRUE(_sameLine(x, y));
    EXPECT_TRUE(_sameName(x, line("Burger ", 1)));
    // The name alone agrees here; an exact match also needs the same modifiers.
    EXPECT_FALSE(_sameLine(x, line("Burger", 1)));
}
