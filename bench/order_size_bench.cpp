// How measuring and building the cards of one order grow with its size, up to
// the ticket limits: orders of N items, and one item with N modifier lines.
// Google Benchmark fits the growth (BigO) over the sizes.
#include <benchmark/benchmark.h>

#include "bench_engine.h"

#include <string>
#include <vector>

#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_limits.h"
#include "ui/widgets/order_card/card_text_measurer.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace {

using namespace kds;

Order orderOf(std::vector<OrderItem> items) {
    return Order(Order::Fields{.id = "big",
                               .orderNumber = "1",
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = KdsDateTime::fromMillisSinceEpoch(0),
                               .tableNumber = "4"});
}

Order manyItems(std::int64_t count) {
    std::vector<OrderItem> items;
    for (std::int64_t i = 0; i < count; ++i) {
        OrderItem::Fields f{.id = "i" + std::to_string(i), .name = i % 3 ? "Chicken wrap" : "Double bacon cheeseburger"};
        f.modifiers = {Modifier("m", "No onions")};
        items.push_back(OrderItem(std::move(f)));
    }
    return orderOf(std::move(items));
}

Order manyLines(std::int64_t count) {
    OrderItem::Fields f{.id = "i", .name = "Build your own bowl"};
    for (std::int64_t i = 0; i < count; ++i) f.modifiers.push_back(Modifier("m" + std::to_string(i), "Add topping " + std::to_string(i)));
    return orderOf({OrderItem(std::move(f))});
}

// Measuring (cut into card parts) and building every part's card: what the
// board does for an order that is new or changed.
void measureAndBuild(benchmark::State& state, const Order& order) {
    const QtCardTextMeasurer measurer;
    const OrderCardContext context = bench::benchCardContext();
    std::size_t parts = 0;
    for (auto _ : state) {
        // A lane pass makes its segmenter afresh.
        OrderLaneSegmenter segmenter(measurer, "en", 260, 900, KDSSettings::defaults());
        const auto segments = segmenter.buildSegmentsForOrder(std::nullopt, order, "");
        std::size_t keys = 0;
        for (const auto& segment : segments) keys += buildOrderCard(order, *segment, context).size();
        benchmark::DoNotOptimize(keys);
        parts = segments.size();
    }
    state.counters["parts"] = static_cast<double>(parts);
    state.SetComplexityN(state.range(0));
}

void BM_OrderOfNItems(benchmark::State& state) { measureAndBuild(state, manyItems(state.range(0))); }
BENCHMARK(BM_OrderOfNItems)
    ->RangeMultiplier(2)
    ->Range(8, 256)
    ->Arg(static_cast<std::int64_t>(kMaxOrderItems))
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

void BM_ItemOfNLines(benchmark::State& state) { measureAndBuild(state, manyLines(state.range(0))); }
BENCHMARK(BM_ItemOfNLines)
    ->RangeMultiplier(2)
    ->Range(8, 256)
    ->Arg(static_cast<std::int64_t>(kMaxItemLines))
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

} // namespace

int main(int argc, char** argv) { return kds::bench::runGuiBenchmarks(argc, argv); }
