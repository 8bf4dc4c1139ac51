/*
 * Checks that a queue kept beside the flash state finds the earliest end and removes expired
 * flashes with the same result as walking over all of them. The service changes the state and
 * notes in a change record which flashes were set; the queue has to follow that record before it
 * is asked anything. Pruning and dropping go through the queue, which then updates the state as
 * well. One test compares both ways over a long random run, the other traces single end times by
 * hand.
 */
#include "services/orders/flash_expiry_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kds {
namespace {

using std::chrono::seconds;

const KdsDateTime kNoon = *KdsDateTime::parse("2024-03-05T12:00:00.000");
const OrdersRuntimeStateService service;

// Carries one line "i1", an id that the random item events below also use.
Order order(std::string id, CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .type = OrderType::dineIn,
                               .items = {OrderItem("i1", "Fries", 1)},
                               .createdAt = kNoon,
                               .cancelState = cancel});
}

TEST(FlashExpiryQueueTest, EarliestAndPruneMatchAWalkOfEveryFlash) {
    // Two copies of one state, changed alike: one pruned by the walk of the
    // service, one by the queue. Times go back as well as forward, both zone
    // kinds at equal instants, flashes are set again under the same keys
    // (also twice in one change), and flashes of orders are dropped.
    std::mt19937 random(5);
    // The expected side: only the service touches it, with no change record.
    OrdersRuntimeState walked;
    OrdersRuntimeState queued;
    FlashExpiryQueue queue;
    int clockSeconds = 0;
    bool utc = false;
    const std::vector<OrderItem> menu = {OrderItem("a", "Fries", 1), OrderItem("b", "Soda", 1),
                                         OrderItem("c", "Soup", 1)};
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        // Of 32 values, 16 leave the clock alone, 15 move it on by one second and one sets it back
        // by three. That is 12/32 of a second per step on average, so many flashes are set at the
        // same second and time still advances enough to expire them.
        const unsigned move = random() % 32;
        clockSeconds += move < 16 ? 0 : (move < 31 ? 1 : -3);
        if (random() % 40 == 0) utc = !utc;
        const KdsDateTime at = kNoon.add(seconds(clockSeconds));
        const KdsDateTime now = utc ? at.toUtc() : at;
        // A new record for each step, so follow() doesn't see the flashes of an earlier step
        // again. Dropping and pruning leave it empty.
        OrdersRuntimeStateService::FlashExpiryChange change;
        // Only four ids, so the same flashes are often set again while they still run.
        const std::string orderId = "o" + std::to_string(random() % 4);
        switch (random() % 12) {
        case 0:
            service.applyOrderAdded(true, std::nullopt, now, order(orderId), "", walked);
            service.applyOrderAdded(true, std::nullopt, now, order(orderId), "", queued, &change);
            break;
        case 1: {
            // Drawn once and used for both calls; a draw inside each call would let the two states
            // drift apart.
            const CancelState cancel = random() % 2 ? CancelState::voided : CancelState::none;
            service.applyOrderUpdated(true, std::nullopt, now, order(orderId, cancel), "", walked);
            service.applyOrderUpdated(true, std::nullopt, now, order(orderId, cancel), "", queued, &change);
            break;
        }
        case 2:
        case 3: {
            KdsItemUpdateEvent event{orderId, {}};
            // Up to two ids out of three, so an event can be empty or name the same item twice.
            for (std::size_t n = random() % 3; n > 0; --n) event.itemIds.push_back("i" + std::to_string(random() % 3));
            service.applyItemUpdated(event, now, walked);
            service.applyItemUpdated(event, now, queued, &change);
            break;
        }
        case 4:
        case 5:
        case 6: {
            std::vector<OrderItem> items;
            for (std::size_t n = random() % 3; n > 0; --n) items.push_back(menu[random() % menu.size()]);
            const SummaryDeltaEvent event{random() % 2 ? SummaryFlashKind::increase : SummaryFlashKind::decrease,
                                          items};
            service.applySummaryDelta(event, now, walked);
            service.applySummaryDelta(event, now, queued, &change);
            break;
        }
        case 7: {
            // The order leaves: its card and its lines stop flashing.
            walked.orderFlashStates.erase(orderId);
            // The walk removes lines by key prefix; the "::" ends the order id, so a longer id
            // that begins alike isn't hit.
            std::erase_if(walked.itemFlashStates,
                          [&](const auto& entry) { return entry.first.starts_with(orderId + "::"); });
            queue.drop(FlashExpiryQueue::FlashMap::order, orderId, queued);
            // The queue drops exact keys, so this list has to name every item id the events above
            // can produce. Some of them may not be flashing at the time.
            for (const char* item : {"i0", "i1", "i2"}) {
                queue.drop(FlashExpiryQueue::FlashMap::item, OrdersRuntimeStateService::itemFlashKey(orderId, item),
                           queued);
            }
            break;
        }
        default:
            // Picked for 8 to 11, a third of the steps. The return values must agree too, as they
            // tell whether anything was removed.
            ASSERT_EQ(queue.pruneExpired(now, queued), service.applyPruneExpired(now, walked));
            break;
        }
        // Has to come before the comparisons: until then the queue doesn't know the ends set in
        // this step.
        queue.follow(change);
        ASSERT_EQ(queued, walked);
        ASSERT_EQ(queue.earliest(), service.earliestExpiry(walked));
        // A flash set again must count once, with its newer end, or the size would exceed that of
        // the three maps.
        ASSERT_EQ(queue.size(), walked.summaryFlashStates.size() + walked.orderFlashStates.size() +
                                    walked.itemFlashStates.size());
    }
}

TEST(FlashExpiryQueueTest, ExpiryGoesByEndNotByKeyAndAFlashSetAgainEndsLater) {
    OrdersRuntimeState state;
    FlashExpiryQueue queue;
    const auto apply = [&](const std::string& orderId, int at) {
        OrdersRuntimeStateService::FlashExpiryChange change;
        service.applyOrderAdded(false, std::nullopt, kNoon.add(seconds(at)), order(orderId), "", state, &change);
        queue.follow(change);
    };
    // A flash lasts 10 seconds here, so these end at 10, 11 and 12.
    apply("z", 0);
    apply("a", 1);
    apply("m", 2);
    apply("z", 3); // "z" again: now ends at 13 s, after "a" and "m"
    EXPECT_EQ(queue.earliest(), kNoon.add(seconds(11)));
    // Second 10 is the first end of "z", which no longer holds, so nothing is removed and all
    // three flashes stay.
    EXPECT_FALSE(queue.pruneExpired(kNoon.add(seconds(10)), state));
    EXPECT_EQ(state.orderFlashStates.size(), 3u);
    // An end equal to the current time already counts as expired: at 11 "a" goes, while "m" with
    // end 12 stays.
    EXPECT_TRUE(queue.pruneExpired(kNoon.add(seconds(11)), state));
    EXPECT_EQ(state.orderFlashStates.count("a"), 0u);
    EXPECT_EQ(state.orderFlashStates.count("m"), 1u);
    EXPECT_EQ(queue.earliest(), kNoon.add(seconds(12)));
    EXPECT_TRUE(queue.drop(FlashExpiryQueue::FlashMap::order, "m", state));
    // The result tells whether the flash was there, so a second drop of the same key returns
    // false.
    EXPECT_FALSE(queue.drop(FlashExpiryQueue::FlashMap::order, "m", state));
    EXPECT_EQ(queue.earliest(), kNoon.add(seconds(13)));
    // Well past the last end at 13, so the state empties and earliest() has no value.
    EXPECT_TRUE(queue.pruneExpired(kNoon.add(seconds(20)), state));
    EXPECT_TRUE(state.orderFlashStates.empty());
    EXPECT_EQ(queue.earliest(), std::nullopt);
}

} // namespace
} // namespace kds
