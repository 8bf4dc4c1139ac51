// A PING flood against the point-of-sale port: one connection from
// 127.0.0.2 writes PING lines as fast as the station takes them and never
// reads, while a point of sale from 127.0.0.1 sends an ORDER_NEW, waits for
// its ORDER_ACK and sends the next, for 10 s, into the engine as the station
// wires it. Reports the answers the point of sale got in those 10 s, their
// p50 and p99, and the PINGs the station took meanwhile; the same 10 s
// without the flood for comparison.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "bench_pos_client.h"
#include "support/ping_flood.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;
using kds::bench::PosClient;

namespace {

constexpr int kSeconds = 10;

Json orderNew(int n) {
    const auto id = "flood-" + std::to_string(100000 + n);
    return Json{{"type", "ORDER_NEW"},
                {"version", "1.0"},
                {"message_id", "msg-" + id},
                {"payload",
                 {{"order",
                   {{"id", id},
                    {"order_number", std::to_string(n % 1000)},
                    {"items", Json::array({{{"id", "i1"}, {"name", "Soup"}, {"quantity", 1}}})}}}}}};
}

void run(benchmark::State& state, bool flooding) {
    for (auto _ : state) {
        bench::BenchEngine link("kds-ping-flood-bench");
        KDSSettings::Fields fields;
        fields.deviceId = "KDS-BENCH001";
        kds::test::runTask(link.engine.init(KDSSettings(fields)));
        link.tcp.listenOn(QHostAddress::LocalHost, 0);
        std::size_t pings = 0;
        const auto counting = link.tcp.messageStream().listen([&](const Json& message) {
            if (message.value("type", "") == "PING") ++pings;
        });
        PosClient pos(link.tcp.serverPort());
        std::unique_ptr<test::PingFlood> flood;
        if (flooding) flood = std::make_unique<test::PingFlood>(link.tcp.serverPort(), "127.0.0.2");
        QElapsedTimer total;
        total.start();
        std::vector<double> millis;
        int sent = 0;
        while (total.elapsed() < kSeconds * 1000) {
            const auto before = pos.acks;
            QElapsedTimer one;
            one.start();
            pos.send(orderNew(sent++));
            pos.socket.flush();
            while (pos.acks == before && total.elapsed() < kSeconds * 1000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            }
            if (pos.acks > before) millis.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
        }
        flood.reset();
        std::sort(millis.begin(), millis.end());
        state.counters["answers_in_10s"] = static_cast<double>(millis.size());
        state.counters["pings_taken"] = static_cast<double>(pings);
        if (!millis.empty()) {
            state.counters["p50_ms"] = millis[millis.size() / 2];
            state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
        }
        state.counters["clients_left"] = static_cast<double>(link.tcp.clients().size());
        kds::test::drainEvents();
    }
}

void BM_QuietPosWithoutFlood(benchmark::State& state) { run(state, false); }
void BM_QuietPosUnderPingFlood(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_QuietPosWithoutFlood)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_QuietPosUnderPingFlood)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runCoreBenchmarks(argc, argv); }
