/*
 * Checks when a lane's segments are reused and when they are cut again, by handing the cache a
 * build callback that counts its calls per order. Each test resolves a list of orders several
 * times against one cache and compares the counts, and in places the segment pointers, between
 * passes. The cache carries state from call to call, so the order of the calls within a test
 * matters. The last test leaves the cache aside and checks the fingerprint and the key it works
 * with.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/models/order.h"
#include "ui/views/order_lane_segment_cache.h"

namespace kds {
namespace {

// Item ids are derived from the order id, as in "a-i0" and "a-i1", so equal arguments give orders
// with equal content.
Order order(const std::string& id, int items = 2) {
    std::vector<OrderItem> list;
    for (int i = 0; i < items; ++i) list.push_back(OrderItem(id + "-i" + std::to_string(i), "Burger", 1));
    return Order(id, "1", OrderType::dineIn, std::move(list), KdsDateTime::fromMillisSinceEpoch(0));
}

// Builds one segment per order and counts builds per order id.
class CacheTest : public ::testing::Test {
protected:
    // The key is made anew on each call, so a reuse can only come from equal values, not from a
    // key object that was kept.
    OrderLaneCardSegments resolve(const std::vector<Order>& orders, std::string search = "",
                                  double maxHeight = 600) {
        OrderLaneSegmentCacheKey key;
        if (withFingerprints) {
            // Fingerprints stand in the same sequence as the orders, one for each.
            for (const Order& o : orders) key.orderFingerprints.push_back(orderLaneSegmentFingerprint(o));
        }
        key.maxHeight = maxHeight;
        key.languageMode = "primary";
        key.searchQuery = std::move(search);
        key.textDirection = "ltr";
        key.appLanguage = "en";
        auto build = [this](const Order& o) {
            // A missing id starts at zero, so the first build of an order counts as 1.
            ++builds[o.id()];
            // The segment spans all items of the order, which lets a test read from itemCount
            // whether it was cut from the current record.
            return OrderLaneCardSegments{std::make_shared<const OrderLaneCardSegment>(
                OrderLaneCardSegment{.orderId = o.id(), .itemCount = o.items().size(), .height = 100})};
        };
        return cache.resolveByOrder(build, key, orders);
    }
    int totalBuilds() const {
        int n = 0;
        for (const auto& [id, count] : builds) n += count;
        return n;
    }

    OrderLaneSegmentCache cache;
    std::map<std::string, int> builds;
    // Without fingerprints the cache tells unchanged orders by their record.
    bool withFingerprints = true;
};

TEST_F(CacheTest, SecondPassReturnsTheSameSegmentObjects) {
    const std::vector<Order> orders = {order("a"), order("b"), order("c")};
    const auto first = resolve(orders);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(totalBuilds(), 3);
    const auto second = resolve(orders);
    EXPECT_EQ(totalBuilds(), 3);
    // Both lists still own their segments, so equal addresses mean one shared object and not
    // memory that was used again.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i].get(), second[i].get());
    EXPECT_EQ(second[1]->orderId, "b");
}

TEST_F(CacheTest, ChangedOrdersAndConditionsAreMeasuredAgain) {
    std::vector<Order> orders = {order("a"), order("b"), order("c")};
    resolve(orders);

    // Bumping one item re-measures that order only.
    orders[1] = orders[1].copyWith([](Order::Fields& f) {
        // A new remaining quantity is part of the layout, unlike the fields changed in the next
        // test.
        f.items[0] = f.items[0].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
    });
    resolve(orders);
    EXPECT_EQ(builds["a"], 1);
    EXPECT_EQ(builds["b"], 2);
    EXPECT_EQ(builds["c"], 1);

    // A search keystroke or a new height limit measures everything again.
    resolve(orders, "f");
    // Three first builds, one for the bumped order and three for the new search make 7; the new
    // height adds three more.
    EXPECT_EQ(totalBuilds(), 7);
    resolve(orders, "f", 500);
    EXPECT_EQ(totalBuilds(), 10);
}

TEST_F(CacheTest, FieldsOutsideTheLayoutKeepSegments) {
    std::vector<Order> orders = {order("a")};
    const auto first = resolve(orders);
    // The start and creation times and an item's color all change the record but not how it is
    // cut.
    orders[0] = orders[0].copyWith([](Order::Fields& f) {
        f.startedAt = KdsDateTime::fromMillisSinceEpoch(5000);
        f.createdAt = KdsDateTime::fromMillisSinceEpoch(1000);
        f.items[0] = f.items[0].copyWith([](OrderItem::Fields& i) { i.kdsColor = "#00ff00"; });
    });
    const auto second = resolve(orders);
    EXPECT_EQ(totalBuilds(), 1);
    EXPECT_EQ(first[0].get(), second[0].get());
    // The reused segment holds no order; the live order supplies what is drawn.
    EXPECT_EQ(second[0]->itemsOf(orders[0])[0].kdsColor(), "#00ff00");
}

TEST_F(CacheTest, AnOrderThatLeftTheLaneIsMeasuredAgainWhenItReturns) {
    resolve({order("a"), order("b")});
    resolve({order("a")});
    // A pass drops the entries of orders that aren't in its list, so the cache doesn't grow with
    // every order that ever passed through.
    EXPECT_EQ(cache.entryCount(), 1u);
    resolve({order("a"), order("b")});
    EXPECT_EQ(builds["b"], 2);
    EXPECT_EQ(builds["a"], 1);

    // One leaves as another comes, in one pass: the one that left is gone too.
    resolve({order("a"), order("c")});
    // The count is 2 before and after this pass, so it can't show by itself that "b" was dropped;
    // the rebuild below does.
    EXPECT_EQ(cache.entryCount(), 2u);
    resolve({order("a"), order("b")});
    EXPECT_EQ(builds["b"], 3);
}

// As the board's lanes call it: no fingerprints given. A copy of the record
// already cut is not measured; a new record is measured only when its layout
// changed, whether it came from a change in place or was rebuilt equal.
TEST_F(CacheTest, WithoutFingerprintsOnlyNewRecordsWithANewLayoutAreMeasured) {
    withFingerprints = false;
    std::vector<Order> orders = {order("a"), order("b"), order("c")};
    const auto first = resolve(orders);
    const std::vector<Order> copies = orders;
    EXPECT_EQ(resolve(copies)[1].get(), first[1].get());
    EXPECT_EQ(totalBuilds(), 3);

    struct Step {
        const char* what;
        std::function<Order(const Order&)> change;
        bool measured;
    };
    // The steps build on each other, each changing the order the one before left. The builds of
    // "b" go from 1 to 2 with the bump, stay there for the next two steps and reach 3 with the
    // added item.
    const std::vector<Step> steps = {
        {"item bumped in place", [](const Order& o) {
             return o.copyWith([](Order::Fields& f) {
                 f.items[0] = f.items[0].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
             });
         }, true},
        {"started (no layout change)",
         [](const Order& o) { return o.copyWith([](Order::Fields& f) { f.startedAt = KdsDateTime::fromMillisSinceEpoch(9); }); },
         false},
        {"rebuilt equal from its JSON", [](const Order& o) { return Order::fromJson(o.toJson()); }, false},
        {"item added", [](const Order& o) {
             return o.copyWith([](Order::Fields& f) { f.items.push_back(OrderItem("b-new", "Fries", 1)); });
         }, true},
    };
    for (const Step& step : steps) {
        const int before = builds["b"];
        orders[1] = step.change(orders[1]);
        const auto segments = resolve(orders);
        EXPECT_EQ(builds["b"] - before, step.measured ? 1 : 0) << step.what;
        // Also holds for reused segments: the count stays 2 until the added item makes it 3.
        EXPECT_EQ(segments[1]->itemCount, orders[1].items().size()) << step.what;
        // The same record again is never measured.
        resolve(orders);
        EXPECT_EQ(builds["b"] - before, step.measured ? 1 : 0) << step.what;
    }
    EXPECT_EQ(builds["a"], 1);
    EXPECT_EQ(builds["c"], 1);
}

TEST(OrderLaneSegmentFingerprint, CountsLayoutFieldsOnly) {
    const Order base = order("a");
    const auto fp = orderLaneSegmentFingerprint(base);
    EXPECT_EQ(fp, orderLaneSegmentFingerprint(base.copyWith([](Order::Fields& f) { f.isRush = true; })));
    EXPECT_NE(fp, orderLaneSegmentFingerprint(base.copyWith([](Order::Fields& f) { f.notes = "x"; })));
    // Notes that are set but empty differ from notes that were never set.
    EXPECT_NE(fp, orderLaneSegmentFingerprint(base.copyWith([](Order::Fields& f) { f.notes = ""; })));
    EXPECT_NE(fp, orderLaneSegmentFingerprint(base.copyWith([](Order::Fields& f) {
                  f.items[1] = f.items[1].copyWith([](OrderItem::Fields& i) { i.notes = {Modifier("n", "Hot")}; });
              })));
    // "Peanut sauce" shows as an alert only while its type is inferred.
    auto withModifier = [&](bool infer) {
        // The text is the same both times and only the inference flag differs, so the flag itself
        // has to enter the fingerprint.
        return orderLaneSegmentFingerprint(base.copyWith([&](Order::Fields& f) {
            f.items[0] = f.items[0].copyWith([&](OrderItem::Fields& i) {
                i.modifiers = {Modifier(Modifier::Fields{.id = "m", .text = "Peanut sauce", .inferTypeFromText = infer})};
            });
        }));
    };
    EXPECT_NE(withModifier(true), withModifier(false));
    // An image counts by its length only.
    const Order image = base.copyWith([](Order::Fields& f) { f.printedImageBase64 = "AAAA"; });
    // Both strings have four characters, so their different content goes unnoticed, while having
    // no image at all still differs.
    EXPECT_EQ(orderLaneSegmentFingerprint(image),
              orderLaneSegmentFingerprint(base.copyWith([](Order::Fields& f) { f.printedImageBase64 = "BBBB"; })));
    EXPECT_NE(orderLaneSegmentFingerprint(image), fp);

    OrderLaneSegmentCacheKey a{.orderFingerprints = {1, 2}, .maxHeight = 600};
    OrderLaneSegmentCacheKey b = a;
    b.orderFingerprints = {3};
    // hasSameLayoutAs leaves the fingerprints out, even when their number differs; equality counts
    // them.
    EXPECT_TRUE(a.hasSameLayoutAs(b));
    EXPECT_NE(a, b);
    // Starts again from an equal key, so that the summary key is the sole difference.
    b = a;
    b.summaryKey = "Burger";
    EXPECT_FALSE(a.hasSameLayoutAs(b));
    // Equal keys must have equal hashes for lookup in a hash table to work.
    EXPECT_EQ(std::hash<OrderLaneSegmentCacheKey>{}(a), std::hash<OrderLaneSegmentCacheKey>{}(OrderLaneSegmentCacheKey(a)));
}

} // namespace
} // namespace kds
