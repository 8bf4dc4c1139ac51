// The station link between two stations on loopback, each a real engine over
// its own store (the receiving station's command server on a free port):
//   - one command's round trip, send to acknowledgement (median and p99);
//     the receiver stores the item change and the receipt in one transaction;
//   - 1,000 pending commands delivered in a row by one delivery pass;
//   - an item tap with send-to-next on while 100 commands wait undelivered.
//
// Run: ./build/bench/screen_comm_bench [benchmark flags]. Data goes to fresh
// folders under $KDS_BENCH_DIR (default: the system temporary folder).
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "services/screen_comm/screen_comm_socket_service.h"

namespace {

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using Json = nlohmann::ordered_json;

// Must not exceed the number of items makeBenchTicket() creates: item positions are taken modulo
// this value and indexed without a bounds check.
constexpr int kItems = 20;

// A station with one 20-item order on its board and its command server up.
struct Receiver : bench::BenchEngine {
    // Order o-1 is on the board before the command server starts, so the first command already
    // finds the order it names. Port 0 asks for a free port.
    Receiver() : BenchEngine("kds-comm-receiver") {
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-RECEIVER";
        runTask(engine.init(KDSSettings(fields)));
        runTask(engine._handleDurableNewOrder(bench::makeBenchTicket("o-1", "1", clock.now())));
        runTask(screenComm.start(ScreenCommStartOptions{.commPort = 0, .deviceId = "KDS-RECEIVER"}));
        drainEvents();
    }
    // Call it only after the server has started, since the command port is read from the running
    // server. The device id is the one given to start().
    KDSScreen station() const {
        return KDSScreen(KDSScreen::Fields{.deviceId = "KDS-RECEIVER", .stationName = "Expo", .ipAddress = "127.0.0.1",
                                           .port = 9100, .commPort = screenComm.commandServerPort()});
    }
    // Looks the item up on the live board, so o-1 must still be the first active order. Numbers
    // wrap: 23 gives the item at position 3.
    std::string itemId(int n) const { return engine.activeOrders()[0].items()[static_cast<std::size_t>(n % kItems)].id(); }
};

// The sequence chooses both item and status. Because 20 is even, a position always gets the same
// status: sequences 4 and 24 both complete item 4 with 0 remaining, while 5 and 25 leave item 5
// open with 1 remaining. Items at odd positions are thus never completed by these commands,
// however many are sent.
Json itemStatus(const Receiver& receiver, std::int64_t sequence) {
    return Json{{"type", "ITEM_STATUS"},
                {"version", "1.0"},
                {"timestamp", 1},
                {"message_id", "m-" + std::to_string(sequence)},
                {"source_id", "KDS-SENDER"},
                {"payload",
                 {{"order_id", "o-1"},
                  {"item_id", receiver.itemId(static_cast<int>(sequence))},
                  {"remaining_quantity", sequence % 2},
                  {"is_completed", sequence % 2 == 0}}},
                {"delivery_stream_id", "bench-stream"},
                {"delivery_sequence", sequence}};
}

void BM_CommandRoundTrip(benchmark::State& state) {
    Receiver receiver;
    QtScheduler scheduler;
    ScreenCommSocketService sender(scheduler);
    std::vector<double> millis;
    // Lives outside the loop and is raised before use, so the stream runs 1, 2, 3 and so on
    // without gaps or repeats.
    std::int64_t sequence = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // Building the message and the station record happens within the measured span, as both
        // are arguments of this call.
        const bool acked = runTask(sender.dispatch(
            ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, itemStatus(receiver, ++sequence)}, receiver.station()));
        const auto took = std::chrono::steady_clock::now() - started;
        if (!acked) state.SkipWithError("not acknowledged");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        millis.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
        state.counters["median_ms"] = millis[millis.size() / 2];
        // The 300 samples give index 297 here and index 150 for the median.
        state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
    }
}
BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_ThousandCommandsInARow(benchmark::State& state) {
    Receiver receiver;
    for (auto _ : state) {
        state.PauseTiming();
        // A new sending station for each iteration means its outbox starts empty. It is declared
        // before the service that works on its outbox and clock, and therefore outlives it.
        bench::BenchEngine senderStation("kds-comm-sender");
        ScreenCommunicationService sender(senderStation.discovery, senderStation.outbox, senderStation.clock);
        sender.setPrepExpoEnabled(true);
        // The target is the same station the queued commands are addressed to below.
        sender.setPrepExpoTarget(receiver.station());
        std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands;
        for (int i = 0; i < 1000; ++i) {
            Json message = itemStatus(receiver, i + 1);
            // The hand-set stream and sequence serve the direct dispatch in BM_CommandRoundTrip;
            // commands that go through the outbox are queued without them.
            message.erase("delivery_stream_id");
            message.erase("delivery_sequence");
            // Replaces the simple m-1, m-2 ids with unique ones, since the id identifies a command
            // when it is acknowledged.
            message["message_id"] = newScreenCommUuid();
            commands.emplace_back(ScreenCommSendCommand{ScreenCommSendChannel::prepExpo, message}, receiver.station());
        }
        // Queuing all 1,000 commands is setup and done before the timer resumes, so only the
        // delivery pass is measured.
        runTask(senderStation.outbox.addAll(commands));
        state.ResumeTiming();
        runTask(sender.deliverPending(), std::chrono::minutes(5));
        state.PauseTiming();
        // An empty outbox is the check that the pass delivered everything; otherwise the run is
        // reported as an error.
        if (!senderStation.outbox.pendingEntries().empty()) state.SkipWithError("commands left pending");
        drainEvents();
        state.ResumeTiming();
    }
    // One iteration covers 1,000 commands, so the rate reads as commands per second.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandCommandsInARow)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ItemTapWithHundredUndelivered(benchmark::State& state) {
    bench::BenchEngine station("kds-comm-tap");
    KDSSettings::Fields fields;
    fields.deviceId = "KDS-TAP";
    runTask(station.engine.init(KDSSettings(fields)));
    station.screenComm.setSendToNextEnabled(true);
    // No station KDS-NEXT is started here, so what the taps queue for it stays undelivered.
    station.screenComm.setSendToNextTarget(KDSScreen("KDS-NEXT", "Expo", "127.0.0.1", 9100));
    for (int i = 0; i < 60; ++i) {
        runTask(station.engine._handleDurableNewOrder(
            bench::makeBenchTicket("t-" + std::to_string(i), std::to_string(i), station.clock.now())));
    }
    // Goes through all orders before moving to the next item: n = 125 taps item 2 of order 5. With
    // 60 orders of 20 items, 1,200 taps pass before one is repeated. Orders are found by position,
    // so all 60 must stay on the board.
    const auto tap = [&](std::int64_t n) {
        const Order& order = station.engine.activeOrders()[static_cast<std::size_t>(n % 60)];
        // The ids are copied because the toggle may change the order that the reference points to.
        const std::string orderId = order.id();
        const std::string itemId = order.items()[static_cast<std::size_t>((n / 60) % kItems)].id();
        runTask(station.engine.toggleItemCompletion(orderId, itemId));
        drainEvents();
    };
    // Shared by the filling loop and the timed loop, so timed taps continue where the filling
    // stopped.
    std::int64_t n = 0;
    while (station.outbox.pendingSnapshot().size() < 100) tap(n++);
    for (auto _ : state) {
        tap(n++);
        state.PauseTiming();
        // Back to 100 waiting: the newest one is taken as acknowledged.
        const auto pending = station.outbox.pendingSnapshot();
        // The list can't be empty here, as the loop starts with at least 100 waiting. Removing one
        // per tap keeps the backlog level, so late iterations face the same load as early ones.
        runTask(station.outbox.acknowledge((*pending.back())["message"]["message_id"].get<std::string>()));
        state.ResumeTiming();
    }
    // Shows whether the backlog held: it stays at its starting size only if each tap queued
    // exactly one command.
    state.counters["pending"] = static_cast<double>(station.outbox.pendingSnapshot().size());
}
// No iteration count is set, so the library chooses it and may call the function several times,
// each with a new station and backlog.
BENCHMARK(BM_ItemTapWithHundredUndelivered)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runCoreBenchmarks(argc, argv); }
