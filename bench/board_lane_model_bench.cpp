// One lane of the board over the real engine, store and orders state: 250
// active orders of 20 items each, the column layout in a 1280 x 640 area and
// the Qt text measuring.
//   - the first pass of a new lane (empty cache: every order measured);
//   - a pass after one item of one order was tapped (cache warm: one order
//     measured again, the other cards kept).
//
// Run: ./build-X/bench/board_lane_model_bench [benchmark flags]. The store
// goes to a fresh folder under $KDS_BENCH_DIR (default: the system temporary
// folder) and is deleted at the end.
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "providers/orders_provider.h"
#include "services/audio/audio_service.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"
#include "ui/themes/app_fonts.h"
#include "ui/views/order_lane_model.h"
#include "ui/widgets/order_card/card_text_measurer.h"

namespace {

namespace fs = std::filesystem;
using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;

constexpr int kBoardSize = 250;
constexpr int kItemsPerTicket = 20;
// The item a kitchen tap toggles on each order.
constexpr std::size_t kTappedItem = 3;

// Long and short names, modifiers, some notes and combos: parts of mixed heights.
Order makeTicket(int o, const KdsDateTime& createdAt) {
    const std::string id = "o" + std::to_string(o);
    std::vector<OrderItem> items;
    for (int i = 0; i < kItemsPerTicket; ++i) {
        OrderItem::Fields f{.id = id + "-i" + std::to_string(i),
                            .name = i % 3 == 0 ? "Double bacon cheeseburger with fries" : "Chicken wrap"};
        f.modifiers = {Modifier("m1", "No onions"), Modifier("m2", "Extra cheese")};
        if (i % 4 == 0) f.notes = {Modifier("n1", "Well done")};
        if (i % 5 == 0) f.comboParentId = "combo" + std::to_string(i / 5);
        items.push_back(OrderItem(std::move(f)));
    }
    return Order(Order::Fields{.id = id,
                               .posOrderId = id,
                               .orderNumber = std::to_string(o),
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = createdAt,
                               .tableNumber = std::to_string(o % 30)});
}

// The engine and the orders state as the station wires them, with the board
// stored before the engine starts (loaded orders do not flash, so no blink
// timer runs and no flash state changes between passes).
struct Board : bench::BenchEngine {
    Board() : BenchEngine("kds-lane-bench") {
        for (int o = 0; o < kBoardSize; ++o) runTask(repository.saveOrder(makeTicket(o, clock.now())));
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-BENCH001";
        const KDSSettings settings(fields);
        provider.setSettings(settings);
        runTask(engine.init(settings));
        drainEvents();
        if (provider.orders().size() != kBoardSize) throw std::runtime_error("the board did not load");
    }

    // A lane as QML makes it: inputs first, then the first pass.
    std::unique_ptr<OrderLaneModel> makeLane() {
        auto lane = std::make_unique<OrderLaneModel>();
        lane->classBegin();
        lane->setTimeSource(clock, scheduler);
        lane->setTextMeasurer(measurer);
        lane->setOrdersProvider(&provider);
        lane->setLaneFilter("all");
        lane->setTileArrangement("");
        lane->setAreaWidth(1280);
        lane->setAreaHeight(640);
        lane->componentComplete();
        return lane;
    }

    // Toggles one item of one order through the orders state and waits until
    // it has published.
    void tap(int n) {
        const std::vector<Order> orders = provider.orders();
        const Order& order = orders[static_cast<std::size_t>(n % kBoardSize)];
        const std::string orderId = order.id();
        const std::string itemId = order.items()[kTappedItem].id();
        runTask(provider.toggleItemCompletion(orderId, itemId));
        drainEvents();
    }

    OrdersProvider provider{engine, clock, scheduler};
    std::shared_ptr<const CardTextMeasurer> measurer = std::make_shared<QtCardTextMeasurer>();
};

void BM_LaneModelFirstPass(benchmark::State& state) {
    Board board;
    int rows = 0;
    for (auto _ : state) {
        std::unique_ptr<OrderLaneModel> lane = board.makeLane();
        rows = lane->count();
        state.PauseTiming();
        lane.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_LaneModelFirstPass)->Unit(benchmark::kMillisecond);

void BM_LaneModelPassAfterOneOrderChanged(benchmark::State& state) {
    Board board;
    // Rows the pass signalled as changed: the tapped order's parts, nothing else.
    int changedRows = 0;
    std::unique_ptr<OrderLaneModel> lane = board.makeLane();
    // The lane passes on every notification of the orders state; unhooked, it
    // passes only when asked, so the timed pass is the one after the tap.
    QObject::disconnect(&board.provider, &OrdersProvider::changed, lane.get(), &OrderLaneModel::refresh);
    QObject::connect(lane.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) { changedRows += to.row() - from.row() + 1; });
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        board.tap(n++);
        state.ResumeTiming();
        lane->refresh();
    }
    state.counters["rows"] = lane->count();
    state.counters["changedRows"] = benchmark::Counter(changedRows, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LaneModelPassAfterOneOrderChanged)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runGuiBenchmarks(argc, argv); }
