// The point-of-sale link over loopback TCP into the engine as the station
// wires it: an ORDER_NEW of 20 lines until its ORDER_ACK with 250 orders on
// the board (median and p99), and 1,000 messages from 4 clients at once
// (messages per second), then the resident memory. The engine keeps at most
// 250 active orders, so the board stays at 250 while new orders arrive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_pos_client.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;
using kds::bench::PosClient;
using kds::bench::waitForEvents;

namespace {

constexpr int kBoardSize = 250;

// The id needs at least four characters, because its last four become the order number: pos-10007
// gives 0007. With a shorter id the subtraction wraps and substr() throws.
Json orderNew(const std::string& id, int lines) {
    Json items = Json::array();
    for (int i = 0; i < lines; ++i) {
        items.push_back({{"id", id + "-" + std::to_string(i)},
                         {"name", "Menu item " + std::to_string(i % 12)},
                         {"quantity", 1 + i % 3},
                         {"station", "grill"},
                         {"modifiers", Json::array({{{"id", "m"}, {"text", i % 2 ? "No onion" : "Add bacon"}}})},
                         {"notes", Json::array({{{"id", "n"}, {"text", "Well done"}}})}});
    }
    return Json{{"type", "ORDER_NEW"},
                {"version", "1.0"},
                {"message_id", "msg-" + id},
                {"payload", {{"order", {{"id", id}, {"order_number", id.substr(id.size() - 4)}, {"table_number", "12"}, {"items", items}}}}}};
}

// The order of the steps matters: the engine is initialised, the board filled, and only then does
// the port open, so no client message can arrive at a half-filled board.
struct Link : bench::BenchEngine {
    Link() : BenchEngine("kds-pos-bench") {
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-BENCH001";
        kds::test::runTask(engine.init(KDSSettings(fields)));
        for (int i = 0; i < kBoardSize; ++i) {
            kds::test::runTask(engine._handleDurableNewOrder(
                bench::makeBenchTicket("board-" + std::to_string(1000 + i), std::to_string(i), clock.now())));
        }
        kds::test::drainEvents();
        // Port 0 lets the system pick a free port; clients read the real one from serverPort().
        tcp.listenOn(QHostAddress::LocalHost, 0);
    }
};

void BM_OrderNewToAck20Items(benchmark::State& state) {
    Link link;
    PosClient client(link.tcp.serverPort());
    std::vector<double> micros;
    int n = 0;
    for (auto _ : state) {
        // Starting at 10000 keeps the ids equally long, and the 200 iterations get order numbers
        // 0000 to 0199 without a repeat.
        const auto id = "pos-" + std::to_string(10000 + n++);
        const auto message = orderNew(id, 20);
        // The count is taken before sending, so the wait below ends on a new acknowledgement and
        // not on an earlier one. The message is already built by then and stays out of the
        // measured time.
        const auto before = client.acks;
        const auto start = std::chrono::steady_clock::now();
        client.send(message);
        if (!waitForEvents([&] { return client.acks > before; })) state.SkipWithError("no ORDER_ACK");
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Manual time is given in seconds; the same value goes into micros for the percentiles.
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        // 200 samples give index 198, the second slowest. A single sample gives index 0 for both
        // counters.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
        // Work still queued is run first, so that the board and store counts below include it.
        kds::test::drainEvents();
        state.counters["board"] = static_cast<double>(link.engine.activeOrders().size());
        state.counters["stored"] = static_cast<double>(link.db->getAllOrderEntries().size());
    }
}
BENCHMARK(BM_OrderNewToAck20Items)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ThousandMessagesFromFourClients(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the whole station can be torn down while the timer is paused.
        auto link = std::make_unique<Link>();
        std::vector<std::unique_ptr<PosClient>> clients;
        for (int c = 0; c < 4; ++c) clients.push_back(std::make_unique<PosClient>(link->tcp.serverPort()));
        // Connecting is setup: the clock starts once the server lists all four clients.
        waitForEvents([&] { return link->tcp.clients().size() == 4; });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 250; ++i) {
            // The clients take turns and don't wait for answers between sends. The client number
            // in the id, as in c2-1005, keeps orders of different clients apart although their
            // order numbers coincide.
            for (int c = 0; c < 4; ++c) clients[c]->send(orderNew("c" + std::to_string(c) + "-" + std::to_string(1000 + i), 3));
        }
        const auto allAcked = [&] {
            int total = 0;
            for (const auto& client : clients) total += client->acks;
            return total >= 1000;
        };
        if (!waitForEvents(allAcked, 60000)) state.SkipWithError("not every message was acknowledged");
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The fixed 1000 relies on every message being acknowledged; if the wait gives up, the run
        // is marked as an error.
        state.counters["messages_per_s"] = 1000.0 / seconds;
        state.PauseTiming();
        state.counters["board"] = static_cast<double>(link->engine.activeOrders().size());
        // Memory is read while the station and its clients still exist, so the figure includes
        // them.
        std::printf("Resident memory (VmRSS) after 1,000 messages with %zu orders on the board: %s\n",
                    link->engine.activeOrders().size(), bench::residentMemory().c_str());
        std::fflush(stdout);
        // Clients go first, while the server they are connected to still exists.
        clients.clear();
        link.reset();
        // The library expects a running timer when the loop ends, so the pause has to be closed
        // here.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThousandMessagesFromFourClients)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Prints the baseline against which the figure after 1,000 messages can be read.
    return kds::bench::runCoreBenchmarks(
        argc, argv, [] { std::printf("Resident memory (VmRSS) at start: %s\n", bench::residentMemory().c_str()); });
}
