// Item changes and the quantity limit behind them.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "services/orders/order_cleanup_service.h"
#include "services/orders/order_item_state_service.h"

namespace kds {
namespace {

const KdsDateTime kNow = *KdsDateTime::parse("2024-03-05T12:00:00.000");

// One order with one line. Passing no remaining quantity leaves the whole quantity open, as the
// toggle test below relies on.
Order orderWith(std::int64_t quantity, std::optional<std::int64_t> remaining) {
    return Order(Order::Fields{.id = "o1",
                               .orderNumber = "1",
                               .items = {OrderItem(OrderItem::Fields{.id = "i1", .name = "Soup", .quantity = quantity,
                                                                     .remainingQuantity = remaining})},
                               .createdAt = kNow});
}

TEST(ClampQuantityTest, LimitsToTheBoundAndRefusesANegativeBound) {
    EXPECT_EQ(clampQuantity(5, 3), 3);
    // Below zero the result is 0, so the allowed range is 0 to the bound, both included.
    EXPECT_EQ(clampQuantity(-2, 3), 0);
    EXPECT_EQ(clampQuantity(0, 0), 0);
    try {
        clampQuantity(1, -1);
        // Without this, a call that throws nothing would pass the test unnoticed.
        FAIL() << "no error";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.name(), "quantity");
        EXPECT_EQ(error.value(), "-1");
    }
}

TEST(OrderItemStateServiceTest, OverrideOnAnItemWithANegativeQuantityIsAnArgumentError) {
    const OrderItemStateService service;
    // The line's own quantity, -1, is the upper bound, so even a choice of 0 is refused.
    EXPECT_THROW(service.overrideRemainingQuantity("KDS-1", "i1", kNow, orderWith(-1, std::nullopt), 0), ArgumentError);
}

TEST(OrderItemStateServiceTest, ToggleAndOverrideReportTheCompletedDelta) {
    const OrderItemStateService service;
    auto done = service.toggleCompletion("KDS-1", "i1", kNow, orderWith(3, std::nullopt));
    ASSERT_TRUE(done);
    // The delta is the remaining quantity before minus after: 3 - 0 = 3 here, and 0 - 3 = -3 when
    // reopened below.
    EXPECT_EQ(done->completedDelta, 3);
    EXPECT_EQ(done->updatedItem.completedBy(), "KDS-1");
    EXPECT_EQ(done->updatedOrder.items()[0].remainingQuantity(), 0);

    // The service works on the order it is handed, so the second toggle has to get the updated
    // order from the first.
    auto reopened = service.toggleCompletion("KDS-1", "i1", kNow, done->updatedOrder);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->completedDelta, -3);
    EXPECT_FALSE(reopened->updatedItem.completedAt());

    // Two were left and two are chosen: a result still comes back, with delta 0. An empty result
    // is what an unknown item gives, as in the last check.
    auto same = service.overrideRemainingQuantity("KDS-1", "i1", kNow, orderWith(3, 2), 2);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->completedDelta, 0);
    EXPECT_FALSE(service.toggleCompletion("KDS-1", "nope", kNow, orderWith(3, 2)));
}

} // namespace
} // namespace kds
