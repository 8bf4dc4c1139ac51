// The summary bar and the customer display over 250 active orders of 20
// lines each, on the real engine, store and orders state:
//   - the summary bar's rebuild after one item of one order was tapped (the
//     chips' counts and colours, the rows' dataChanged);
//   - the customer board's recompute (grouping, the ready rule, the windows
//     and sorting) as the controller does it at every notification.
//
// Run: ./build/bench/summary_customer_bench [benchmark flags]. The store goes
// to a fresh folder under $KDS_BENCH_DIR (default: the system temporary
// folder) and is deleted at the end.
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "providers/orders_provider.h"
#include "ui/themes/app_theme_object.h"
#include "ui/views/customer_display_controller.h"
#include "ui/views/customer_display_controller_test_peer.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"

namespace {

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;

constexpr int kBoardSize = 250;
constexpr std::size_t kTappedItem = 3;

struct Board : bench::BenchEngine {
    Board() : BenchEngine("kds-summary-bench") {
        const KdsDateTime now = clock.now();
        for (int o = 0; o < kBoardSize; ++o) {
            runTask(repository.saveOrder(bench::makeBenchTicket("o" + std::to_string(o), std::to_string(100 + o),
                                                                now.add(std::chrono::seconds(o - kBoardSize)))));
        }
        const KDSSettings settings = KDSSettings::defaults();
        provider.setSettings(settings);
        runTask(engine.init(settings));
        drainEvents();
        if (provider.allOrders().size() != kBoardSize) throw std::runtime_error("the board did not load");
    }

    void tap(int n) {
        const Order& order = provider.allOrders()[static_cast<std::size_t>(n % kBoardSize)];
        const std::string orderId = order.id();
        const std::string itemId = order.items()[kTappedItem].id();
        runTask(provider.toggleItemCompletion(orderId, itemId));
        drainEvents();
    }

    OrdersProvider provider{engine, clock, scheduler};
};

void BM_SummaryBarRebuildAfterOneItemTap(benchmark::State& state) {
    Board board;
    AppThemeObject theme;
    SummaryBarModel bar;
    bar.setScheduler(board.scheduler);
    bar.setTheme(&theme);
    bar.setOrdersProvider(&board.provider);
    // Unhooked, the bar rebuilds only when asked: the timed rebuild is the one after the tap.
    QObject::disconnect(&board.provider, &OrdersProvider::changed, &bar, &SummaryBarModel::refresh);
    int changedRows = 0;
    for (QObject* row : {bar.firstRow(), bar.secondRow()}) {
        QObject::connect(static_cast<QAbstractItemModel*>(row), &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& from, const QModelIndex& to) { changedRows += to.row() - from.row() + 1; });
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        board.tap(n++);
        state.ResumeTiming();
        bar.refresh();
    }
    state.counters["chips"] = bar.firstRowModel().count() + bar.secondRowModel().count();
    state.counters["changedChips"] = benchmark::Counter(changedRows, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SummaryBarRebuildAfterOneItemTap)->Unit(benchmark::kMicrosecond);

void BM_CustomerBoardRecompute(benchmark::State& state) {
    Board board;
    CustomerDisplayController controller(
        board.provider, [&board]() -> const std::vector<Order>& { return board.provider.allOrders(); }, std::chrono::minutes(10),
        std::chrono::minutes(60), board.clock, board.scheduler);
    for (auto _ : state) {
        CustomerDisplayControllerTestPeer::refresh(controller, false);
        benchmark::DoNotOptimize(controller.board());
    }
    state.counters["preparing"] = static_cast<double>(controller.board().preparing.size());
}
BENCHMARK(BM_CustomerBoardRecompute)->Unit(benchmark::kMicrosecond);

void BM_CustomerProjectionOnly(benchmark::State& state) {
    Board board;
    const std::vector<Order>& orders = board.provider.allOrders();
    for (auto _ : state) {
        const auto entries = CustomerDisplayProjection::statuses(orders);
        benchmark::DoNotOptimize(CustomerDisplayProjection::board(entries, board.clock.now(), std::chrono::minutes(10),
                                                                  {}, std::chrono::minutes(60)));
    }
}
BENCHMARK(BM_CustomerProjectionOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runGuiBenchmarks(argc, argv); }
