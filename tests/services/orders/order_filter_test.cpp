/*
 * Checks how a filter is derived from an order, which orders it matches, and which choices a board
 * offers. Two helpers build the orders, one plain and one printed, so cases differ in little more
 * than type, label and source. The choice lists are turned into strings before they are compared,
 * because their sequence matters as much as their content. The tests share nothing but a fixed
 * timestamp.
 */
#include "services/orders/order_filter.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

// The parse result is dereferenced without a check, so the literal has to stay a valid date.
const KdsDateTime kAt = *KdsDateTime::parse("2024-03-05T12:00:00.000");

Order typed(std::string id, OrderType type) { return Order(std::move(id), "1", type, {}, kAt); }

// A printed Clover ticket with its type label.
Order printed(std::string id, std::string label, OrderType type = OrderType::unspecified) {
    // Designated initializers must follow the declaration order of the fields, so a new one goes
    // in its declared place.
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .type = type,
                               .createdAt = kAt,
                               .orderSource = std::string(kCloverPrinterSource),
                               .printedTypeLabel = std::move(label)});
}

TEST(OrderFilterTest, FilterOfAnOrderPrefersItsPrintedLabel) {
    EXPECT_EQ(OrderFilter::forOrder(typed("a", OrderType::pickup)), OrderFilter::ofType(OrderType::pickup));
    // The ticket also has the type delivery, so equality with the label filter proves that the
    // type is left out once a printed label exists.
    EXPECT_EQ(OrderFilter::forOrder(printed("b", "Uber Eats", OrderType::delivery)), OrderFilter::ofLabel("Uber Eats"));
    // A label outside a printed ticket is not a Clover type label.
    Order notPrinted = typed("c", OrderType::curbside).copyWith([](Order::Fields& f) { f.printedTypeLabel = "X"; });
    EXPECT_EQ(OrderFilter::forOrder(notPrinted), OrderFilter::ofType(OrderType::curbside));
}

TEST(OrderFilterTest, MatchingAndEquality) {
    // A filter with neither type nor label lets everything through, labelled tickets included.
    EXPECT_TRUE(OrderFilter().matches(printed("a", "Zulu")));
    EXPECT_TRUE(OrderFilter::ofType(OrderType::dineIn).matches(typed("a", OrderType::dineIn)));
    EXPECT_FALSE(OrderFilter::ofType(OrderType::dineIn).matches(typed("a", OrderType::pickup)));
    // The printed ticket's own type does not make it match a type filter.
    EXPECT_FALSE(OrderFilter::ofType(OrderType::delivery).matches(printed("b", "Zulu", OrderType::delivery)));
    EXPECT_TRUE(OrderFilter::ofLabel("Zulu").matches(printed("b", "Zulu")));
    // Labels are compared with regard to case.
    EXPECT_FALSE(OrderFilter::ofLabel("zulu").matches(printed("b", "Zulu")));

    EXPECT_TRUE(OrderFilter().isEmpty());
    // Filtering for unspecified is a real choice and differs from having no type at all.
    EXPECT_NE(OrderFilter::ofType(OrderType::unspecified), OrderFilter());
    EXPECT_EQ(OrderFilter::ofLabel("a").hash(), OrderFilter::ofLabel("a").hash());
    // Same label, but one side also has a type: both fields count for equality.
    EXPECT_NE(OrderFilter(OrderType::dineIn, "a"), OrderFilter::ofLabel("a"));
}

// Emptiness is tested first because the last branch dereferences the type, which an empty filter
// does not have. A filter with both a type and a label is shown by its label.
std::vector<std::string> describe(const std::vector<OrderFilter>& filters) {
    std::vector<std::string> out;
    for (const auto& f : filters) {
        if (f.isEmpty()) out.push_back("all");
        else if (f.label()) out.push_back(*f.label());
        else out.emplace_back(toJsonName(*f.type()));
    }
    return out;
}

TEST(OrderFilterTest, ChoicesAreAllThenFixedTypesThenLabelsByCodeUnit) {
    const std::vector<Order> orders{typed("1", OrderType::pickup), printed("2", "alpha"), typed("3", OrderType::dineIn),
                                    printed("4", "Zulu"), typed("5", OrderType::pickup)};
    // Pickup is on two orders but offered once. No order is a delivery, yet it is listed because
    // it is the current filter. "Zulu" precedes "alpha" because an uppercase Z has a lower code
    // unit than a lowercase a.
    EXPECT_EQ(describe(availableTypeFilters(orders, OrderFilter::ofType(OrderType::delivery))),
              (std::vector<std::string>{"all", "dine_in", "pickup", "delivery", "Zulu", "alpha"}));

    // unspecified comes last among the types, unlike the enumeration.
    const std::vector<Order> mixed{typed("1", OrderType::unspecified), typed("2", OrderType::driveThru),
                                   typed("3", OrderType::curbside)};
    // An empty current filter adds no entry of its own, as "all" already stands for it.
    EXPECT_EQ(describe(availableTypeFilters(mixed, OrderFilter())),
              (std::vector<std::string>{"all", "curbside", "drive_thru", "unspecified"}));

    // Nothing on the board: all orders and the current label filter still offered.
    EXPECT_EQ(describe(availableTypeFilters({}, OrderFilter::ofLabel("Gone"))),
              (std::vector<std::string>{"all", "Gone"}));
}

} // namespace
} // namespace kds
