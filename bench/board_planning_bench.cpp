// Measuring and planning a full board: 250 orders of 20 items each, from an
// empty cache (nothing measured before), with the texts' extents known (a
// lane's pass after its layout key changed: a search, the note block switch)
// and again after one order changed (cache warm).
#include <benchmark/benchmark.h>

#include "bench_engine.h"

#include <QGuiApplication>

#include <string>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "ui/themes/app_fonts.h"
#include "ui/views/order_lane_column_planner.h"
#include "ui/views/order_lane_segment_cache.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace {

using namespace kds;

// Builds the same input on every call, creation time included, so the benchmarks here lay out
// equal boards. Of an order's 20 items, 7 have the long name (0, 3, ... 18), 5 carry a note (0, 4,
// ... 16) and 4 get a combo parent, combo0 to combo3.
std::vector<Order> makeBoard() {
    std::vector<Order> orders;
    for (int o = 0; o < 250; ++o) {
        std::vector<OrderItem> items;
        for (int i = 0; i < 20; ++i) {
            // The order number is part of the item id, as in o3-i7, so ids stay unique across the
            // board and not just within one order.
            OrderItem::Fields f{.id = "o" + std::to_string(o) + "-i" + std::to_string(i),
                                .name = i % 3 == 0 ? "Double bacon cheeseburger with fries" : "Chicken wrap"};
            f.modifiers = {Modifier("m1", "No onions"), Modifier("m2", "Extra cheese")};
            if (i % 4 == 0) f.notes = {Modifier("n1", "Well done")};
            if (i % 5 == 0) f.comboParentId = "combo" + std::to_string(i / 5);
            items.push_back(OrderItem(std::move(f)));
        }
        orders.push_back(Order(Order::Fields{.id = "o" + std::to_string(o), .orderNumber = std::to_string(o),
                                             .type = OrderType::dineIn, .items = std::move(items),
                                             .createdAt = KdsDateTime::fromMillisSinceEpoch(0),
                                             .tableNumber = std::to_string(o % 30)}));
    }
    return orders;
}

// One layout pass of a lane: fingerprints, resolve, tile plan.
std::size_t planPass(OrderLaneSegmentCache& cache, const CardTextMeasurer& measurer, const std::vector<Order>& orders) {
    // Made anew for each pass, so its construction is timed too. What carries over from one pass
    // to the next is only the cache and the measurer the caller hands in; which of them is fresh
    // decides what a benchmark measures.
    OrderLaneSegmenter segmenter(measurer, "en", 260, 900, KDSSettings::defaults());
    OrderLaneSegmentCacheKey key;
    key.orderFingerprints.reserve(orders.size());
    // One fingerprint for each order, in the order of the board.
    for (const Order& o : orders) key.orderFingerprints.push_back(orderLaneSegmentFingerprint(o));
    // The same 900 the segmenter was given: the key has to describe the layout that the build
    // callback makes, so change both together.
    key.maxHeight = 900;
    key.languageMode = "primary";
    key.textScale = measurer.textScale();
    key.textDirection = measurer.textDirection();
    key.appLanguage = "en";
    auto build = [&](const Order& o) { return segmenter.buildSegmentsForOrder(std::nullopt, o, ""); };
    const OrderLaneCardSegments segments = cache.resolveByOrder(build, key, orders);
    // One inner list for each order, holding its part heights from top to bottom. Part 0 opens a
    // new list and later parts join the last one, so parts 0, 1, 2, 0, 1 become lists of three and
    // two. This relies on an order's parts arriving together with part 0 first; back() on an empty
    // list is undefined.
    std::vector<std::vector<double>> heights;
    for (const auto& s : segments) {
        if (s->partIndex == 0) heights.emplace_back();
        heights.back().push_back(s->height);
    }
    const auto plan = OrderLaneColumnPlanner{}.tile(TileArrangement::fillGaps, heights, 1900);
    benchmark::DoNotOptimize(plan.totalHeight);
    return segments.size();
}

void BM_PlanBoardFromScratch(benchmark::State& state) {
    const std::vector<Order> orders = makeBoard();
    std::size_t segments = 0;
    for (auto _ : state) {
        // Both are made inside the loop so that no extent or part survives an iteration. Moving
        // the measurer out would turn this into the case with known texts.
        const QtCardTextMeasurer measurer;
        OrderLaneSegmentCache cache;
        segments = planPass(cache, measurer, orders);
    }
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_PlanBoardFromScratch)->Unit(benchmark::kMillisecond);

void BM_PlanBoardWithTextsKnown(benchmark::State& state) {
    const QtCardTextMeasurer measurer;
    const std::vector<Order> orders = makeBoard();
    OrderLaneSegmentCache first;
    // Run only for its effect on the measurer, which then knows the texts; its cache is not used
    // again.
    planPass(first, measurer, orders);
    for (auto _ : state) {
        // An empty cache each time makes every order be cut into parts again, while the measurer
        // outside the loop keeps its extents.
        OrderLaneSegmentCache cache;
        planPass(cache, measurer, orders);
    }
}
BENCHMARK(BM_PlanBoardWithTextsKnown)->Unit(benchmark::kMillisecond);

void BM_ReplanAfterOneOrderChanged(benchmark::State& state) {
    const QtCardTextMeasurer measurer;
    std::vector<Order> orders = makeBoard();
    OrderLaneSegmentCache cache;
    // Fills the cache before timing starts, so the first timed pass is already a warm one.
    planPass(cache, measurer, orders);
    std::int64_t remaining = 0;
    for (auto _ : state) {
        // Bump one item of one order, as a kitchen tap does.
        orders[125] = orders[125].copyWith([&](Order::Fields& f) {
            f.items[3] = f.items[3].copyWith([&](OrderItem::Fields& i) { i.remainingQuantity = remaining; });
        });
        // Alternates 0, 1, 0, 1, so each iteration after the first gives the item another value
        // than the one before. With a constant the order would stop changing. The copying of the
        // order above is timed as well.
        remaining = 1 - remaining;
        planPass(cache, measurer, orders);
    }
}
BENCHMARK(BM_ReplanAfterOneOrderChanged)->Unit(benchmark::kMicrosecond);

// What a lane pass adds to the planning: the card of every part, built from
// the live order (the lane compares them and signals only the changed ones).
void BM_BuildCardsForBoard(benchmark::State& state) {
    const QtCardTextMeasurer measurer;
    const std::vector<Order> orders = makeBoard();
    OrderLaneSegmentCache cache;
    OrderLaneSegmenter segmenter(measurer, "en", 260, 900, KDSSettings::defaults());
    OrderLaneSegmentCacheKey key;
    key.maxHeight = 900;
    auto build = [&](const Order& o) { return segmenter.buildSegmentsForOrder(std::nullopt, o, ""); };
    const OrderLaneCardSegments segments = cache.resolveByOrder(build, key, orders);
    const OrderCardContext context = bench::benchCardContext();
    for (auto _ : state) {
        std::size_t keys = 0;
        // Index of the order the current part belongs to. It only moves forward, so the whole
        // board is walked once instead of searched for each part. That needs the parts in board
        // order, each with its order present: the inner loop has no end check.
        std::size_t o = 0;
        for (const auto& segment : segments) {
            while (orders[o].id() != segment->orderId) ++o;
            keys += buildOrderCard(orders[o], *segment, context).size();
        }
        // Uses the summed card sizes, so the compiler cannot drop the building of the cards as
        // unused work.
        benchmark::DoNotOptimize(keys);
    }
    state.counters["cards"] = static_cast<double>(segments.size());
}
BENCHMARK(BM_BuildCardsForBoard)->Unit(benchmark::kMillisecond);

void BM_FingerprintBoard(benchmark::State& state) {
    const std::vector<Order> orders = makeBoard();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // The sum only keeps the results in use; it may wrap around, which is well defined for an
        // unsigned type.
        for (const Order& o : orders) sum += orderLaneSegmentFingerprint(o);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FingerprintBoard)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runGuiBenchmarks(argc, argv); }
