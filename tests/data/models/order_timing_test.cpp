// An order works out its timing once, when it is made: every derived value
// must match what a walk over its items gives, for random orders.
#include "data/models/order.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace kds {
namespace {

constexpr std::int64_t kMinute = 60'000'000;
constexpr std::int64_t kBase = 1709640429LL * 1'000'000; // 2024-03-05T12:07:09Z

// The walks over the items the derived values stand for.
bool allDoneByWalk(const Order& order) {
    // Without this check the loop would find nothing open in an empty order and report it as done.
    if (order.items().empty()) return false;
    for (const OrderItem& item : order.items())
        if (item.effectiveRemainingQuantity() != 0) return false;
    return true;
}

// The order's own completion time wins even while items are open. Otherwise allDoneByWalk must
// hold, and the latest item time counts: items finished at 12:05 and 12:08 give 12:08. Done items
// without times give nullopt, so stateByWalk does not call such an order completed.
std::optional<KdsDateTime> displayCompletedByWalk(const Order& order) {
    if (order.completedAt()) return order.completedAt();
    if (!allDoneByWalk(order)) return std::nullopt;
    std::optional<KdsDateTime> latest;
    for (const OrderItem& item : order.items()) {
        const auto& at = item.completedAt();
        if (at && (!latest || at->isAfter(*latest))) latest = at;
    }
    return latest;
}

// createdAt is a fallback for orders in which no item has a receive time; it is not compared with
// the item times, even when it is earlier.
KdsDateTime timingStartByWalk(const Order& order) {
    std::optional<KdsDateTime> earliest;
    for (const OrderItem& item : order.items()) {
        const auto& at = item.receivedAt();
        if (at && (!earliest || at->isBefore(*earliest))) earliest = at;
    }
    return earliest.value_or(order.createdAt());
}

// The order of the checks decides. With late 1 and warning 0, an unstarted order one minute old is
// still newOrder, because that test comes before the late one, while a started one is late. With
// 15 and 10, twelve minutes give warning.
OrderState stateByWalk(const Order& order, const KdsDateTime& now, int late, int warning) {
    if (displayCompletedByWalk(order)) return OrderState::completed;
    // The cast cuts toward zero: 90 seconds count as 1 minute, and 30 seconds before the start
    // count as 0.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - timingStartByWalk(order)).count();
    if (!order.startedAt() && minutes < 2) return OrderState::newOrder;
    if (minutes >= late) return OrderState::late;
    if (minutes < warning) return OrderState::inProgress;
    return OrderState::warning;
}

// Items stand on their own here, so a finished item is listed while others are open. An item
// without a completion time borrows the order's, and without either it is left out.
std::vector<Order::DoneItemTime> doneItemsByWalk(const Order& order) {
    std::vector<Order::DoneItemTime> done;
    for (const OrderItem& item : order.items()) {
        if (item.effectiveRemainingQuantity() > 0) continue;
        const std::optional<KdsDateTime> finish = item.completedAt() ? item.completedAt() : order.completedAt();
        if (!finish) continue;
        done.push_back({*finish, *finish - item.receivedAt().value_or(order.createdAt())});
    }
    return done;
}

class RandomOrders {
public:
    explicit RandomOrders(unsigned seed) : _random(seed) {}

    Order next() {
        std::vector<OrderItem> items;
        const int count = pick(0, 6);
        for (int i = 0; i < count; ++i) {
            const std::int64_t quantity = pick(0, 3);
            items.emplace_back(OrderItem::Fields{
                .id = "i" + std::to_string(i),
                .name = "Item",
                .quantity = quantity,
                .remainingQuantity = chance() ? std::nullopt : std::optional<std::int64_t>(pick(-1, 3)),
                .receivedAt = maybeTime(),
                .completedAt = maybeTime(),
            });
        }
        // completedAt passes two draws, one in four and then one in two, so about one order in
        // eight has it; the rest reach the item walk in displayCompletedByWalk.
        return Order(Order::Fields{
            .id = "o",
            .orderNumber = "1",
            .type = OrderType::dineIn,
            .items = std::move(items),
            .createdAt = time(),
            .startedAt = maybeTime(),
            .completedAt = pick(0, 3) == 0 ? maybeTime() : std::nullopt,
            .cancelState = pick(0, 3) == 0 ? CancelState::voided : CancelState::none,
        });
    }

    // Gives one of 81 instants, from 20 minutes before kBase to 20 after. The test draws now from
    // here too, so it may lie before the order's start.
    KdsDateTime time() {
        // Few distinct instants, so ties (also across the two kinds) are common.
        return KdsDateTime::fromMicrosSinceEpoch(kBase + pick(-40, 40) * kMinute / 2, chance());
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(_random); }
    bool chance() { return pick(0, 1) == 1; }
    std::optional<KdsDateTime> maybeTime() { return chance() ? std::optional<KdsDateTime>(time()) : std::nullopt; }

    std::mt19937 _random;
};

TEST(OrderTimingTest, DerivedValuesMatchTheWalkOverTheItems) {
    RandomOrders orders(20240305);
    for (int round = 0; round < 5000; ++round) {
        const Order order = orders.next();
        SCOPED_TRACE(order.toString());
        EXPECT_EQ(order.cancelState(), order.fields().cancelState);
        EXPECT_EQ(order.hasAllItemsCompleted(), allDoneByWalk(order));
        EXPECT_EQ(order.displayCompletedAt(), displayCompletedByWalk(order));
        EXPECT_EQ(order.timingStartAt(), timingStartByWalk(order));
        const KdsDateTime now = orders.time();
        EXPECT_EQ(order.getState(now, 15, 10), stateByWalk(order, now, 15, 10));
        EXPECT_EQ(order.getState(now, 1, 0), stateByWalk(order, now, 1, 0));
        const std::vector<Order::DoneItemTime> expected = doneItemsByWalk(order);
        // Stops the test on a size mismatch, since the loop below indexes both lists up to the
        // expected size.
        ASSERT_EQ(order.doneItemTimes().size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(order.doneItemTimes()[i].finishedAt, expected[i].finishedAt);
            EXPECT_EQ(order.doneItemTimes()[i].took, expected[i].took);
        }
        // A copy with an edit works its timing out again from the new fields.
        const Order edited = order.copyWith([](Order::Fields& f) {
            // This leaves nothing open in orders that have items; one without items still counts
            // as not done.
            for (OrderItem& item : f.items) item = item.copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
        });
        EXPECT_EQ(edited.hasAllItemsCompleted(), allDoneByWalk(edited));
        EXPECT_EQ(edited.displayCompletedAt(), displayCompletedByWalk(edited));
        EXPECT_EQ(edited.doneItemTimes().size(), doneItemsByWalk(edited).size());
    }
}

} // namespace
} // namespace kds
