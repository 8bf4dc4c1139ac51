/*
 * Checks which orders are dropped from a board that is over capacity or holds orders older than a
 * cutoff. A slow, plain version of the rule serves as the yardstick: the table test holds both it
 * and the service to hand-written answers, and the random test then compares the two on generated
 * boards. A last test fills the board with protected orders. Results are compared as exact lists,
 * so order and repeats count too.
 */
#include "services/orders/order_cleanup_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kds {
namespace {

// Times here are in microseconds, the unit fromMicrosSinceEpoch takes.
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::int64_t kNoon = 1709640000LL * kSecond;

// The rule written plainly: sort every unprotected order newest first
// (stable), keep the ids of the first `room`, and drop the rest and, when
// pruning by age, every one created before the cutoff.
std::vector<std::string> referenceStaleOrderIds(const std::vector<Order>& candidates,
                                                const std::set<std::string>& protectedOrderIds, bool pruneByAge,
                                                const KdsDateTime& cutoff) {
    // Holds only protected ids found among the candidates, once each, so a protected id that is
    // absent or repeated takes no extra room.
    std::set<std::string> present;
    std::vector<const Order*> others;
    for (const Order& order : candidates) {
        if (protectedOrderIds.count(order.id())) {
            present.insert(order.id());
        } else {
            others.push_back(&order);
        }
    }
    // Stability settles ties: of orders with equal times, the one earlier in the list is kept
    // first.
    std::stable_sort(others.begin(), others.end(),
                     [](const Order* a, const Order* b) { return a->createdAt().isAfter(b->createdAt()); });
    // The comparison comes first because the sizes are unsigned, and subtracting past zero would
    // wrap to a huge room.
    const std::size_t room =
        present.size() >= OrderCleanupService::kMaxActiveOrders ? 0 : OrderCleanupService::kMaxActiveOrders - present.size();
    std::set<std::string> keep = present;
    // Each entry uses a place even when its id repeats, but keeping is by id, so an older entry
    // sharing a kept id stays as well unless age drops it.
    for (std::size_t i = 0; i < others.size() && i < room; ++i) keep.insert(others[i]->id());
    std::vector<std::string> doomed;
    for (const Order& order : candidates) {
        if (present.count(order.id())) continue;
        // Strictly before: an order created exactly at the cutoff stays.
        const bool tooOld = pruneByAge && order.createdAt().isBefore(cutoff);
        // Ids come out in candidate order, not by age, and an id is repeated when several of its
        // entries are dropped.
        if (tooOld || !keep.count(order.id())) doomed.push_back(order.id());
    }
    return doomed;
}

Order orderAt(std::string id, std::int64_t secondsFromNoon) {
    return Order(std::move(id), "1", OrderType::pickup, {}, KdsDateTime::fromMicrosSinceEpoch(kNoon + secondsFromNoon * kSecond));
}

TEST(OrderCleanupServiceTest, StaleOrderIds_Table) {
    const OrderCleanupService service;
    const KdsDateTime cutoff = KdsDateTime::fromMicrosSinceEpoch(kNoon);
    std::vector<Order> full;
    // One order per second, so o0 is the oldest and o251 the newest.
    for (int i = 0; i < 252; ++i) full.push_back(orderAt("o" + std::to_string(i), i));
    struct Case {
        const char* name;
        std::vector<Order> candidates;
        std::set<std::string> protectedIds;
        bool pruneByAge;
        std::vector<std::string> expected;
    };
    // With o251 protected, 249 places remain for the other 251 orders; o250 down to o2 fill them,
    // and o0 and o1 go.
    const std::vector<Case> cases = {
        {"empty board", {}, {}, true, {}},
        {"old ones only when pruning", {orderAt("a", -1), orderAt("b", 0), orderAt("c", 5)}, {}, true, {"a"}},
        {"no age pruning", {orderAt("a", -1), orderAt("b", 0)}, {}, false, {}},
        {"a protected old one stays", {orderAt("a", -1), orderAt("b", -2)}, {"a"}, true, {"b"}},
        {"two over: the two oldest go", full, {}, false, {"o0", "o1"}},
        {"the protected new one makes room for itself", full, {"o251"}, false, {"o0", "o1"}},
        {"a protected id that is not on the board takes no room", full, {"elsewhere"}, false, {"o0", "o1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(service.staleOrderIds(c.candidates, c.protectedIds, c.pruneByAge, cutoff), c.expected);
        EXPECT_EQ(referenceStaleOrderIds(c.candidates, c.protectedIds, c.pruneByAge, cutoff), c.expected);
    }
}

TEST(OrderCleanupServiceTest, StaleOrderIds_SameAsThePlainRuleOverRandomBoards) {
    // Boards around the capacity, with equal times, repeated ids and
    // protected ids on and off the board.
    const OrderCleanupService service;
    // The fixed seed, with plain remainders instead of library distributions, gives the same
    // boards on every run.
    std::mt19937 random(2024);
    const KdsDateTime cutoff = KdsDateTime::fromMicrosSinceEpoch(kNoon);
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        static const std::vector<std::size_t> sizes = {0, 1, 2, 120, 248, 249, 250, 251, 252, 260, 300, 520};
        const std::size_t size = sizes[random() % sizes.size()];
        // At least size + 1, so it is never zero as a divisor and exceeds each index used as an id
        // below.
        const int idRange = static_cast<int>(size) + 1 + static_cast<int>(random() % (size / 8 + 2));
        const int timeRange = 1 + static_cast<int>(random() % 400);
        std::vector<Order> candidates;
        for (std::size_t i = 0; i < size; ++i) {
            // Mostly distinct ids; the narrow range repeats some.
            const int id = random() % 3 == 0 ? static_cast<int>(random() % static_cast<unsigned>(idRange)) : static_cast<int>(i);
            // Times centre on the cutoff: a range of 400 gives -200 to 199 seconds. The cast to
            // int comes before the subtraction so that it can go negative.
            candidates.push_back(orderAt("o" + std::to_string(id), static_cast<int>(random() % static_cast<unsigned>(timeRange)) - timeRange / 2));
        }
        std::set<std::string> protectedIds;
        // Up to three draws. The two highest possible numbers lie beyond the ids on the board,
        // which yields protected ids that are absent from it.
        for (std::size_t n = random() % 4; n > 0; --n) protectedIds.insert("o" + std::to_string(random() % static_cast<unsigned>(idRange + 2)));
        const bool pruneByAge = random() % 2 == 0;
        EXPECT_EQ(service.staleOrderIds(candidates, protectedIds, pruneByAge, cutoff),
                  referenceStaleOrderIds(candidates, protectedIds, pruneByAge, cutoff));
    }
}

TEST(OrderCleanupServiceTest, StaleOrderIds_AFullBoardOfProtectedOrdersDropsEveryOther) {
    const OrderCleanupService service;
    std::vector<Order> candidates;
    std::set<std::string> protectedIds;
    for (std::size_t i = 0; i < OrderCleanupService::kMaxActiveOrders; ++i) {
        candidates.push_back(orderAt("p" + std::to_string(i), 0));
        protectedIds.insert("p" + std::to_string(i));
    }
    // Protected orders already fill every place, so even the most recent order has no room and
    // must go.
    candidates.push_back(orderAt("newest", 100));
    // Plays no part in the result, as age pruning is off in the call below.
    const KdsDateTime cutoff = KdsDateTime::fromMicrosSinceEpoch(kNoon - 100 * kSecond);
    EXPECT_EQ(service.staleOrderIds(candidates, protectedIds, false, cutoff), std::vector<std::string>{"newest"});
}

} // namespace
} // namespace kds
