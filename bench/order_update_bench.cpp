// Order changes on a full board of 250 orders of 20 lines, over the real store:
//   - an order update adding 5 items (a numbered add-on ticket, stored, with
//     the capacity trim that keeps the board at 250);
//   - an order update removing 3 items (one store transaction, cancel ticket);
//   - a printed Clover void slip reconciled against two tickets of its order.
// Each reports the median of 5 runs per update.
//
// Run: ./build-X/bench/order_update_bench [benchmark flags].
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>

namespace {

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

// Besides filling the board, this is the modulus that maps the iteration counter n to a ticket id,
// so each "board-N" used by the benchmarks names a ticket that fillBoard() created.
constexpr int kBoardSize = 250;

// Each benchmark function builds its own, so every repetition starts from a newly filled board.
// init() has to finish in the constructor, before fillBoard() hands over tickets.
struct Engine : bench::BenchEngine {
    Engine() : BenchEngine("kds-update-bench") {
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-BENCH001";
        runTask(engine.init(KDSSettings(fields)));
    }
    // 250 tickets; with `printed`, read from Clover prints, two per Clover order.
    void fillBoard(bool printed) {
        for (int i = 0; i < kBoardSize; ++i) {
            Order ticket = bench::makeBenchTicket("board-" + std::to_string(i), std::to_string(i), clock.now());
            if (printed) {
                // posOrderId is cleared, which leaves the "ID:" line of the printed text to tie a
                // ticket to its Clover order. i / 2 puts neighbours together: tickets 6 and 7 both
                // carry C000000000003, while their "Ticket" lines still differ.
                ticket = ticket.copyWith([&](Order::Fields& f) {
                    f.posOrderId.reset();
                    f.orderSource = std::string(kCloverPrinterSource);
                    f.printedText = "KITCHEN\nTicket " + std::to_string(i) + "\nID: " + cloverId(i / 2) + "\n";
                });
            }
            runTask(engine._handleDurableNewOrder(ticket));
            // One millisecond between tickets gives each its own creation time, so their order by
            // age is definite.
            clock.advance(std::chrono::milliseconds(1));
        }
        drainEvents();
    }
    // Pads to 12 digits after the C: 7 becomes C000000000007. The order must not be negative; an
    // int has at most 10 digits, so the subtraction can't wrap. Tickets and void slips both use
    // it, which keeps their ids identical in form.
    static std::string cloverId(int order) {
        const std::string digits = std::to_string(order);
        return "C" + std::string(12 - digits.size(), '0') + digits;
    }
};

void BM_UpdateAdding5Items(benchmark::State& state) {
    Engine e;
    e.fillBoard(false);
    std::int64_t n = 0;
    for (auto _ : state) {
        Json added = Json::array();
        for (int i = 0; i < 5; ++i) {
            // n and i together make ids that don't repeat within a run, such as add-7-2 for the
            // third item of the eighth update.
            added.push_back({{"id", "add-" + std::to_string(n) + "-" + std::to_string(i)}, {"name", "Side " + std::to_string(i)},
                             {"quantity", 1}, {"modifiers", Json::array({{{"text", "No salt"}}})}});
        }
        // The add-on sequence starts at 1 and rises with each update. The payload is built inside
        // the timed loop, so its cost is part of the result.
        Json payload = {{"order_id", "board-" + std::to_string(n % kBoardSize)},
                        {"changes", {{"items_added", added}, {"add_on_sequence", n + 1}}}};
        ++n;
        runTask(e.engine.handleOrderUpdate(std::move(payload)));
        drainEvents();
    }
    // One iteration counts as one item, so the rate reads as updates per second, not order lines
    // per second.
    state.SetItemsProcessed(state.iterations());
    state.counters["board"] = static_cast<double>(e.engine.activeOrders().size());
}
// With 200 iterations on 250 tickets, n % kBoardSize doesn't wrap, so no ticket id is targeted
// twice in a run.
BENCHMARK(BM_UpdateAdding5Items)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UpdateRemoving3Items(benchmark::State& state) {
    Engine e;
    e.fillBoard(false);
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string id = "board-" + std::to_string(n % kBoardSize);
        const int line = static_cast<int>((n / kBoardSize) % 6);
        Json removed = Json::array();
        for (int i = 0; i < 3; ++i) {
            // These ids must match the way makeBenchTicket() names its lines, for example
            // board-4-line-0.
            removed.push_back({{"id", id + "-line-" + std::to_string(line * 3 + i)}, {"quantity", 1}});
        }
        ++n;
        runTask(e.engine.handleOrderUpdate({{"order_id", id}, {"changes", {{"items_removed", removed}}}}));
        drainEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["board"] = static_cast<double>(e.engine.activeOrders().size());
}
BENCHMARK(BM_UpdateRemoving3Items)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VoidSlipOnFullBoard(benchmark::State& state) {
    Engine e;
    e.fillBoard(true);
    std::int64_t n = 0;
    for (auto _ : state) {
        // There are half as many Clover orders as tickets, 125, so n = 3 voids the order shared by
        // tickets 6 and 7.
        const int cloverOrder = static_cast<int>(n % (kBoardSize / 2));
        std::vector<OrderItem> lines;
        lines.push_back(OrderItem(OrderItem::Fields{
            .id = "v",
            .name = "Menu item 3",
            .quantity = 1,
            .modifiers = {Modifier(Modifier::Fields{.id = "m", .text = "No onion"})},
            .notes = {Modifier(Modifier::Fields{.id = "n", .text = "Well done"})}}));
        // The slip number keeps both id and printed text different from slip to slip; the "ID:"
        // line is what it shares with its two tickets.
        const Order slip(Order::Fields{.id = "slip-" + std::to_string(n),
                                       .orderNumber = "1",
                                       .type = OrderType::dineIn,
                                       .items = std::move(lines),
                                       .createdAt = e.clock.now(),
                                       .cancelState = CancelState::voided,
                                       .orderSource = std::string(kCloverPrinterSource),
                                       .printedText = "** VOID **\nSlip " + std::to_string(n) +
                                                      "\nID: " + Engine::cloverId(cloverOrder) + "\n"});
        ++n;
        // A slip enters by the same call as an ordinary ticket, so its content alone has to mark
        // it as a void.
        runTask(e.engine._handleDurableNewOrder(slip));
        drainEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["board"] = static_cast<double>(e.engine.activeOrders().size());
}
// 100 iterations stay below the 125 Clover orders, so each slip meets an order that no earlier
// slip has voided.
BENCHMARK(BM_VoidSlipOnFullBoard)->Unit(benchmark::kMicrosecond)->Iterations(100)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) { return kds::bench::runCoreBenchmarks(argc, argv); }
