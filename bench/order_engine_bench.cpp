// The order engine over the real store and services:
//   - durable intake of 20-item tickets (each stored before it counts as
//     taken; at 250 on the board every ticket also trims the oldest);
//   - a printed job sent again, on a board of 50 and of 250 printed tickets;
//   - a tap on an item (commit with outbox, send-to-next on);
//   - one state tick over 250 active orders of 20 items;
//   - the summary recomputed after one item change with 250 orders;
// and, after the table, the resident memory with 250 such orders loaded.
//
// Run: ./build-X/bench/order_engine_bench [benchmark flags]. Data goes to a
// fresh folder under $KDS_BENCH_DIR (default: the system temporary folder)
// and is deleted at the end.
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "core/time/fake_clock.h"
#include "data/models/summary_entries.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "services/audio/audio_service.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"

namespace {

namespace fs = std::filesystem;
using namespace kds;

constexpr int kBoardSize = 250;
constexpr int kItemsPerTicket = 20;

using kds::test::runTask;

using kds::test::drainEvents;

Order makeTicket(const std::string& id, const KdsDateTime& createdAt) {
    return bench::makeBenchTicket(id, id.substr(id.size() > 4 ? id.size() - 4 : 0), createdAt);
}

// A plain ticket counts from its intake unless its lines say when they came.
Order agedTicket(const std::string& id, const KdsDateTime& receivedAt) {
    return makeTicket(id, receivedAt).copyWith([&](Order::Fields& f) {
        for (OrderItem& item : f.items) item = item.copyWith([&](OrderItem::Fields& i) { i.receivedAt = receivedAt; });
    });
}

// The engine wired as the station wires it, in a fresh data folder.
struct Engine : bench::BenchEngine {
    explicit Engine(bool quietLog = true) : BenchEngine("kds-order-bench", quietLog) {
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-BENCH001";
        runTask(engine.init(KDSSettings(fields)));
        screenComm.setSendToNextEnabled(true);
        screenComm.setSendToNextTarget(KDSScreen("KDS-NEXT", "Expo", "127.0.0.1", 9100));
    }
    void fillBoard() {
        for (int i = 0; i < kBoardSize; ++i) {
            runTask(engine._handleDurableNewOrder(makeTicket("board-" + std::to_string(i), clock.now())));
        }
        drainEvents();
    }
};

void BM_DurableIntake20ItemTickets(benchmark::State& state) {
    Engine e;
    e.fillBoard();
    std::int64_t n = 0;
    for (auto _ : state) {
        e.clock.advance(std::chrono::milliseconds(10));
        runTask(e.engine._handleDurableNewOrder(makeTicket("t-" + std::to_string(n++), e.clock.now())));
        drainEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["board"] = static_cast<double>(e.engine.activeOrders().size());
}
BENCHMARK(BM_DurableIntake20ItemTickets)->Unit(benchmark::kMicrosecond);

// One completed-box change at its bound (as a bump or a ticket's move off a
// full board makes it: 20-item orders, 100 to 125 stored), then the read of
// the newest 100 the engine makes after it. Arg 1: only the read is timed.
void BM_CompletedBoxChangeAtTheBound(benchmark::State& state) {
    Engine e;
    std::int64_t n = 0;
    const auto completeOne = [&] {
        e.clock.advance(std::chrono::milliseconds(10));
        const Order done = makeTicket("done-" + std::to_string(n++), e.clock.now()).copyWith([&](Order::Fields& f) {
            f.completedAt = e.clock.now();
        });
        runTask(e.repository.completeOrder(done));
    };
    for (std::size_t i = 0; i < OrderLocalDataSource::kCompletedRecordsKept; ++i) completeOne();
    (void)e.repository.getCompletedOrders(OrderLocalDataSource::kRecallWindow);
    const bool readOnly = state.range(0) != 0;
    for (auto _ : state) {
        if (readOnly) state.PauseTiming();
        completeOne();
        if (readOnly) state.ResumeTiming();
        benchmark::DoNotOptimize(e.repository.getCompletedOrders(OrderLocalDataSource::kRecallWindow));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompletedBoxChangeAtTheBound)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Arg 1: send-to-next on, so every tap also queues a forward command (kept
// pending: no station answers, and each commit rewrites the growing outbox).
// A printer sending a job again on a board of N printed tickets of one shop's
// layout (the same long header, numbers near the end): the repeat is
// recognised without a write, so this is the lookup's cost with the turn.
void BM_RepeatedPrintJob(benchmark::State& state) {
    Engine e;
    const auto printed = [&](int n) {
        std::string text = "SHOP NAME\n12 Long Street, Town\nTel 0123 456789\n";
        for (int line = 0; line < 20; ++line) text += "1 x Dish number " + std::to_string(line) + " with a long name\n";
        text += "Order #" + std::to_string(n) + "\nPrinted: 12:00:" + std::to_string(n % 60) + "\n";
        return makeTicket("print-" + std::to_string(n), e.clock.now()).copyWith([&](Order::Fields& f) {
            f.posOrderId.reset();
            f.orderSource = std::string(kCloverPrinterSource);
            f.printedText = text;
        });
    };
    const int board = static_cast<int>(state.range(0));
    for (int i = 0; i < board; ++i) runTask(e.engine.handlePrintJob(printed(i)));
    drainEvents();
    const Order again = printed(board - 1);
    for (auto _ : state) {
        runTask(e.engine.handlePrintJob(again));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["board"] = static_cast<double>(e.engine.activeOrders().size());
}
BENCHMARK(BM_RepeatedPrintJob)->Arg(50)->Arg(250)->Unit(benchmark::kMicrosecond);

void BM_ItemTapWithOutbox(benchmark::State& state) {
    Engine e;
    e.screenComm.setSendToNextEnabled(state.range(0) != 0);
    e.fillBoard();
    std::int64_t n = 0;
    for (auto _ : state) {
        const Order& order = e.engine.activeOrders()[static_cast<std::size_t>(n % kBoardSize)];
        const std::string orderId = order.id();
        const std::string itemId = order.items()[static_cast<std::size_t>((n / kBoardSize) % kItemsPerTicket)].id();
        runTask(e.engine.toggleItemCompletion(orderId, itemId));
        drainEvents();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemTapWithOutbox)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One tick a second per iteration; board_lists counts the lists the ticks sent.
void tickEverySecond(benchmark::State& state, Engine& e) {
    std::int64_t changes = 0;
    auto subscription = e.engine.ordersStream().listen([&](const auto&) { ++changes; });
    for (auto _ : state) {
        e.scheduler.advance(std::chrono::milliseconds(1000));
        drainEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["board_lists"] = static_cast<double>(changes);
}

// The clock runs on: the board's ages are spread so that over the run's
// 240 ticks about one order a tick crosses one of the three thresholds
// (in progress, warning, late), as on a busy station.
void BM_StateTick250Orders(benchmark::State& state) {
    Engine e;
    const KDSSettings settings = KDSSettings::defaults();
    const std::int64_t thresholds[] = {settings.inProgressThresholdMinutes(), settings.warningThresholdMinutes(),
                                       settings.lateThresholdMinutes()};
    const KdsDateTime start = e.clock.now();
    for (int i = 0; i < kBoardSize; ++i) {
        // Crosses its threshold half a second before tick 1 + i * 240 / 250.
        const auto crossing = std::chrono::milliseconds(1000 + i * 240'000 / kBoardSize - 500);
        const auto age = std::chrono::minutes(thresholds[i % 3]) - crossing;
        runTask(e.engine._handleDurableNewOrder(
            agedTicket("board-" + std::to_string(i), start.add(-std::chrono::duration_cast<std::chrono::microseconds>(age)))));
    }
    drainEvents();
    tickEverySecond(state, e);
}
BENCHMARK(BM_StateTick250Orders)->Iterations(240)->Unit(benchmark::kMicrosecond);

// The same board on the seconds in between: every order is late already or
// minutes from its next threshold, as on most ticks of a quiet station.
void BM_QuietStateTick250Orders(benchmark::State& state) {
    Engine e;
    const KdsDateTime start = e.clock.now();
    for (int i = 0; i < kBoardSize; ++i) {
        const auto age = i % 2 == 0 ? std::chrono::minutes(20) : std::chrono::minutes(4);
        runTask(e.engine._handleDurableNewOrder(agedTicket("board-" + std::to_string(i), start.add(-age))));
    }
    drainEvents();
    e.scheduler.advance(std::chrono::milliseconds(1000));
    drainEvents();
    tickEverySecond(state, e);
}
BENCHMARK(BM_QuietStateTick250Orders)->Iterations(240)->Unit(benchmark::kMicrosecond);

void BM_SummaryAfterOneItemChange250Orders(benchmark::State& state) {
    Engine e;
    e.fillBoard();
    std::vector<Order> board = e.engine.activeOrders();
    std::size_t n = 0;
    for (auto _ : state) {
        // One line done somewhere on the board, then the bar recomputed.
        Order& order = board[n % board.size()];
        const std::size_t line = (n / board.size()) % kItemsPerTicket;
        order = order.copyWith([&](Order::Fields& f) {
            f.items[line] = f.items[line].copyWith([](OrderItem::Fields& i) { i.remainingQuantity = 0; });
        });
        auto entries = computeSummaryEntries(board, LanguageMode::primary);
        benchmark::DoNotOptimize(entries);
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SummaryAfterOneItemChange250Orders)->Unit(benchmark::kMicrosecond);

void reportMemory() {
    const std::string before = bench::residentMemory();
    auto e = std::make_unique<Engine>();
    e->fillBoard();
    std::printf("Resident memory (VmRSS): %s before the engine, %s with %zu orders of %d items loaded\n",
                before.c_str(), bench::residentMemory().c_str(), e->engine.activeOrders().size(), kItemsPerTicket);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Before the benchmarks, so their leftovers do not count.
    return kds::bench::runCoreBenchmarks(argc, argv, [] { reportMemory(); });
}
