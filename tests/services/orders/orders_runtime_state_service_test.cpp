/*
 * Checks state transitions that take an OrdersRuntimeState and the current time and return a new
 * state, or nothing when there is no change to make. Orders, items and summary keys get flashes
 * that last ten seconds; earliestExpiry tells when the next one ends and pruneExpired drops those
 * that have ended. Auto-scroll requests and the last summary change live in the same state but do
 * not expire. A caller has to carry the returned state into the next call, as the tests do.
 */
#include "services/orders/orders_runtime_state_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "data/models/summary_keys.h"

namespace kds {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// One fixed instant for all tests, so expiry times can be compared exactly instead of depending on
// the real clock.
const KdsDateTime kNoon = *KdsDateTime::parse("2024-03-05T12:00:00.000");

Order order(std::string id, CancelState cancel = CancelState::none) {
    return Order(Order::Fields{.id = std::move(id),
                               .orderNumber = "1",
                               .type = OrderType::dineIn,
                               .items = {OrderItem("i1", "Fries", 1)},
                               .createdAt = kNoon,
                               .cancelState = cancel});
}

const OrdersRuntimeStateService service;

// One row of the auto-scroll table: the inputs that can hold scrolling back, and whether a new
// scroll request is expected.
struct AutoScrollCase {
    const char* name;
    bool autoScroll;
    const char* search;
    std::optional<std::string> highlightedKey;
    bool scrolls;
};

TEST(OrdersRuntimeStateServiceTest, AddedOrderFlashesAndScrollsOnlyWithoutSearchOrHighlight) {
    const AutoScrollCase cases[] = {
        {"on", true, "", std::nullopt, true},
        {"off", false, "", std::nullopt, false},
        {"search", true, "fries", std::nullopt, false},
        {"highlight", true, "", std::string("Fries"), false},
    };
    // Starts from an earlier request instead of a default state, so that leaving it untouched can
    // be told from clearing it.
    OrdersRuntimeState start;
    start.autoScrollOrderId = "old";
    start.autoScrollSequence = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = service.registerOrderAdded(c.autoScroll, c.highlightedKey, kNoon, order("o1"), c.search, start);
        // The flash is expected in all four rows: search and highlight hold back the scrolling,
        // never the flash.
        EXPECT_EQ(next.orderFlashStates.at("o1"),
                  (OrderFlashState{SummaryFlashKind::increase, kNoon.add(seconds(10))}));
        EXPECT_EQ(next.autoScrollOrderId, c.scrolls ? "o1" : "old");
        // A new request raises the sequence from 4 to 5. The same start state serves each row, so
        // raises do not add up.
        EXPECT_EQ(next.autoScrollSequence, c.scrolls ? 5 : 4);
    }
}

TEST(OrdersRuntimeStateServiceTest, CancelTicketsFlashDecreaseAndOtherUpdatesAreIgnored) {
    const OrdersRuntimeState empty;
    const auto added = service.registerOrderAdded(true, std::nullopt, kNoon, order("c1", CancelState::canceled), "", empty);
    // A cancel ticket is a new order on the screen but takes work away, hence decrease. It still
    // asks for scrolling, from sequence 0 to 1.
    EXPECT_EQ(added.orderFlashStates.at("c1").kind, SummaryFlashKind::decrease);
    EXPECT_EQ(added.autoScrollSequence, 1);

    // An update of an order that is not canceled or voided returns nothing, which tells the caller
    // to keep the state it has.
    EXPECT_FALSE(service.registerOrderUpdated(true, std::nullopt, kNoon, order("o1"), "", empty));
    const auto updated =
        service.registerOrderUpdated(true, std::nullopt, kNoon, order("v1", CancelState::voided), "", empty);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->orderFlashStates.at("v1").kind, SummaryFlashKind::decrease);
    EXPECT_EQ(updated->autoScrollOrderId, "v1");
}

TEST(OrdersRuntimeStateServiceTest, ItemUpdatesFlashEachLineUnderItsKey) {
    EXPECT_EQ(OrdersRuntimeStateService::itemFlashKey("o1", "i2"), "o1::i2");
    // Without item ids there is nothing to flash, so no new state is returned.
    EXPECT_FALSE(service.registerItemUpdated(KdsItemUpdateEvent{"o1", {}}, kNoon, OrdersRuntimeState{}));
    const auto next = service.registerItemUpdated(KdsItemUpdateEvent{"o1", {"i1", "i2"}}, kNoon, OrdersRuntimeState{});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->itemFlashStates.size(), 2u);
    EXPECT_EQ(next->itemFlashStates.at("o1::i2"), (OrderFlashState{SummaryFlashKind::increase, kNoon.add(seconds(10))}));
    EXPECT_TRUE(next->orderFlashStates.empty());
}

// An order's flashing items are exactly the items whose whole key is
// flashing, among ids that start with another's or hold "::" themselves.
TEST(OrdersRuntimeStateServiceTest, AnOrdersFlashingItemsAreThoseWhoseWholeKeyFlashes) {
    // The ids are picked to collide: "o1" starts both "o1::x" and "o10", and the key "o1::x::a"
    // can be read as item "x::a" of "o1" or as item "a" of "o1::x". Both orders must report it.
    const std::vector<Order> orders{order("o1"), order("o1::x"), order("o10"), order("o"), order("quiet")};
    // Every id that some key could name for one of the orders.
    const std::vector<std::string> items{"a", "b", "c", "z", "x::a", "x::c", "1::b"};
    std::map<std::string, OrderFlashState> flashes;
    // "other::a" belongs to none of the orders and must not turn up for any of them.
    for (const char* key : {"o1::b", "o1::x::a", "o1::x::c", "o10::z", "o::1::b", "other::a"}) {
        flashes[key] = OrderFlashState{SummaryFlashKind::increase, kNoon};
    }
    for (const Order& o : orders) {
        std::vector<std::string_view> expected;
        for (const std::string& item : items) {
            // Rebuilding the whole key and looking it up is the plain definition of a flashing
            // item, against which flashingItemsOf is measured.
            if (flashes.count(OrdersRuntimeStateService::itemFlashKey(o.id(), item))) expected.push_back(item);
        }
        // flashingItemsOf gives its items in sorted order, so the expected list is sorted before
        // the comparison.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(OrdersRuntimeStateService::flashingItemsOf(o.id(), flashes), expected) << o.id();
    }
    // Written out by hand as well, since the loop above derives its expectation from itemFlashKey.
    // "z" is absent because "o10::z" starts with "o1" but not with "o1::".
    EXPECT_EQ(OrdersRuntimeStateService::flashingItemsOf("o1", flashes),
              (std::vector<std::string_view>{"b", "x::a", "x::c"}));
    EXPECT_TRUE(OrdersRuntimeStateService::flashingItemsOf("quiet", flashes).empty());
}

TEST(OrdersRuntimeStateServiceTest, SummaryEventsReplaceTheLastChangeAndEmptyOnesLeaveIt) {
    const OrderItem fries("i1", "Fries", 2);
    const OrderItem cola("i2", "Cola", 1);
    auto first = service.registerSummaryDelta(SummaryDeltaEvent{SummaryFlashKind::increase, {fries, cola}}, kNoon,
                                              OrdersRuntimeState{});
    ASSERT_TRUE(first);
    // The summary key of these plain items is just their name.
    EXPECT_EQ(first->lastSummaryChangeKeys, (std::set<std::string>{"Fries", "Cola"}));
    EXPECT_EQ(first->summaryFlashStates.at(buildSummaryKeyForItem(cola)).kind, SummaryFlashKind::increase);

    // An event without items returns nothing, so the last change survives and the caller keeps the
    // state it had.
    EXPECT_FALSE(service.registerSummaryDelta(SummaryDeltaEvent{SummaryFlashKind::decrease, {}}, kNoon, *first));

    const auto later = kNoon.add(seconds(3));
    auto second = service.registerSummaryDelta(SummaryDeltaEvent{SummaryFlashKind::decrease, {cola}}, later, *first);
    ASSERT_TRUE(second);
    // The last change is replaced, not merged: Fries is gone although its flash is still running.
    EXPECT_EQ(second->lastSummaryChangeKeys, (std::set<std::string>{"Cola"}));
    EXPECT_EQ(second->lastSummaryChangeKinds, (std::map<std::string, SummaryFlashKind>{{"Cola", SummaryFlashKind::decrease}}));
    // Flashes are merged: Fries keeps its own flash, Cola gets the new one.
    EXPECT_EQ(second->summaryFlashStates.at("Fries").expiresAt, kNoon.add(seconds(10)));
    // Cola's flash starts afresh with the new kind and ends at 3 + 10 = 13 seconds after noon, not
    // at its old 10.
    EXPECT_EQ(second->summaryFlashStates.at("Cola"), (SummaryFlashState{SummaryFlashKind::decrease, later.add(seconds(10))}));
}

TEST(OrdersRuntimeStateServiceTest, FlashesLastUntilButNotAtTheirExpiry) {
    // The three flashes get staggered ends: order and summary key at 10 seconds after noon, the
    // item, registered 2 seconds later, at 12.
    OrdersRuntimeState state =
        service.registerOrderAdded(true, std::nullopt, kNoon, order("o1"), "", OrdersRuntimeState{});
    state = *service.registerItemUpdated(KdsItemUpdateEvent{"o1", {"i1"}}, kNoon.add(seconds(2)), state);
    state = *service.registerSummaryDelta(SummaryDeltaEvent{SummaryFlashKind::increase, {OrderItem("i1", "Fries", 1)}},
                                          kNoon, state);
    // The earliest end over all three kinds of flash, 10 and not 12.
    EXPECT_EQ(service.earliestExpiry(state), kNoon.add(seconds(10)));

    // One microsecond before the end nothing has expired, and nothing is returned in place of an
    // unchanged state.
    EXPECT_FALSE(service.pruneExpired(kNoon.add(seconds(10) - microseconds(1)), state));
    const auto atExpiry = service.pruneExpired(kNoon.add(seconds(10)), state);
    // At the very instant of expiry a flash is already gone, so pruning at the time earliestExpiry
    // names always removes something.
    ASSERT_TRUE(atExpiry);
    EXPECT_TRUE(atExpiry->orderFlashStates.empty());
    EXPECT_TRUE(atExpiry->summaryFlashStates.empty());
    EXPECT_EQ(atExpiry->itemFlashStates.size(), 1u);
    // Last change and scroll request are not flashes: they stay.
    EXPECT_EQ(atExpiry->lastSummaryChangeKeys, std::set<std::string>{"Fries"});
    EXPECT_EQ(atExpiry->autoScrollOrderId, "o1");
    EXPECT_EQ(atExpiry->autoScrollSequence, 1);
    EXPECT_EQ(service.earliestExpiry(*atExpiry), kNoon.add(seconds(12)));

    const auto allGone = service.pruneExpired(kNoon.add(seconds(12)), *atExpiry);
    ASSERT_TRUE(allGone);
    // With no flash left there is no next expiry, so nothing more needs to be waited for.
    EXPECT_FALSE(service.earliestExpiry(*allGone));
    EXPECT_FALSE(service.pruneExpired(kNoon.add(seconds(60)), *allGone));
}

TEST(OrdersRuntimeStateServiceTest, RequestAutoScrollRaisesTheSequence) {
    // Asking twice for the same order leaves the id alike, so only the sequence, going 0, 1, 2,
    // shows that a second request was made.
    auto state = service.requestAutoScroll("a", OrdersRuntimeState{});
    state = service.requestAutoScroll("a", state);
    EXPECT_EQ(state.autoScrollOrderId, "a");
    EXPECT_EQ(state.autoScrollSequence, 2);
}

} // namespace
} // namespace kds
