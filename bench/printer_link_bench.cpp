// The station as Clover's printer on loopback:
//   - a printer search query answered by the search responder (the real
//     route lookup and source check), from send to received reply;
//   - a 20-item kitchen ticket built and sent to a local listener standing in
//     for the paper printer, from the print call to the last byte received;
//   - the same ticket built only.
// Each reports the median and the 99th percentile of its iterations as
// counters (microseconds).
//
// Run: ./build-X/bench/printer_link_bench [benchmark flags]
#include "bench_engine.h"
#include "support/run_task.h"
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/log.h"
#include "core/time/fake_clock.h"
#include "data/datasources/network/clover_network_address.h"
#include "data/datasources/network/star_discovery.h"
#include "services/printer/printer_connection.h"
#include "services/printer/printer_service.h"
#include "services/printer/printer_ticket.h"

namespace {

using namespace kds;
using kds::test::runTask;

void reportPercentiles(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Runs the event loop until `done` or 5 s.
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_SearchQueryToReply(benchmark::State& state) {
    FakeClock clock{KdsDateTime::now()};
    StarDiscovery::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.clock = &clock;
    StarDiscovery responder("KDS-BENCH001", 0, [](QHostAddress peer) { return CloverNetworkAddress::forPeer(peer); },
                            nullptr, options);
    runTask(responder.start());
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    const QByteArray query = QByteArray("STR_BCAST") + QByteArray(7, '\0') + QByteArray("RQ1.0.0") +
                             QByteArray(2, '\0') + QByteArray::fromHex("1c0000");
    std::vector<double> samples;
    for (auto _ : state) {
        // A second apart, so the per-source limit never drops a query here.
        clock.advance(std::chrono::seconds(1));
        QElapsedTimer timer;
        timer.start();
        client.writeDatagram(query, QHostAddress::LocalHost, responder.port());
        if (!spinUntil([&] { return client.hasPendingDatagrams(); })) {
            state.SkipWithError("no reply");
            break;
        }
        const QByteArray reply = client.receiveDatagram().data();
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(reply.size());
    }
    reportPercentiles(state, std::move(samples));
}
BENCHMARK(BM_SearchQueryToReply)->Unit(benchmark::kMicrosecond);

KDSSettings printerSettings(quint16 port) {
    return KDSSettings::defaults().copyWith([port](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.printerIp = "127.0.0.1";
        f.printerPort = port;
        f.printKitchenRemark = true;
    });
}

void BM_TwentyItemTicketToPrinter(benchmark::State& state) {
    // The paper printer: counts the bytes of each closed connection.
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    int received = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &received] {
                socket->readAll();
                ++received;
                socket->deleteLater();
            });
        }
    });
    setLogSink([](bool, std::string_view) {});
    PrinterConnection connection;
    PrinterService printer(connection);
    printer.configure(printerSettings(listener.serverPort()));
    const Order order = bench::makeBenchTicket("bench-1", "1001", KdsDateTime::now());
    std::vector<double> samples;
    for (auto _ : state) {
        const int before = received;
        QElapsedTimer timer;
        timer.start();
        const bool sent = runTask(printer.printOrder(order));
        if (!sent || !spinUntil([&] { return received > before; })) {
            state.SkipWithError("ticket not received");
            break;
        }
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    setLogSink(nullptr);
    reportPercentiles(state, std::move(samples));
}
BENCHMARK(BM_TwentyItemTicketToPrinter)->Unit(benchmark::kMicrosecond);

void BM_TwentyItemTicketBuild(benchmark::State& state) {
    const auto settings = printerSettings(9100);
    const Order order = bench::makeBenchTicket("bench-1", "1001", KdsDateTime::now());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray ticket = runTask(buildPrinterTicket(order, std::nullopt, settings, KdsDateTime::now()));
        bytes = static_cast<std::size_t>(ticket.size());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["ticket_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TwentyItemTicketBuild)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runCoreBenchmarks(argc, argv); }
