// The event loop under a TLS handshake flood on the pairing port: a point of
// sale's PING to PONG round trip (the one loop that also sends ORDER_ACK) is
// measured for 3 s without and then 10 s with 32 clients on 127.0.0.2 making
// new handshakes as fast as they can, while 10 pairings from 127.0.0.1 run;
// once with the handshake budget as the station sets it and once with it
// lifted (every handshake starts at once and every newcomer takes a place, as
// before the budget). Reports the
// p50 and p99 of each phase, the flood's handshakes a second and the
// pairings that succeeded. Clients run on threads of their own with OpenSSL.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_engine.h"
#include "data/datasources/network/tcp_server.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_link_identity_test_peer.h"
#include "services/clover/clover_link_server.h"
#include "services/pos/pos_communication_service.h"
#include "support/run_task.h"

using namespace kds;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Both ends use this one string: the server's identity is made from it and each pairing client
// passes it on when it pairs.
const std::string kScreenId = "KDS-FLOODBENCH";

// Connections wait at most 15 s for a read or a write.
constexpr int kSocketTimeoutSeconds = 15;

// One pairing over its own connection; true when configured.
bool pairOnce(SSL_CTX* context, std::uint16_t port) {
    const int fd = bench::connectTcp("127.0.0.1", port, kSocketTimeoutSeconds, "127.0.0.1");
    if (fd < 0) return false;
    return bench::pairOverTls(context, fd, kScreenId);
}

// Takes a copy because it sorts. The index is p times the count, rounded down and capped at the
// last element: 500 samples at 0.99 give index 495, the fifth largest. An empty set gives 0, so a
// phase without samples prints as 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Made on the first call and kept for the life of the process, so both benchmarks present the same
// identity.
const CloverLinkIdentity& identity() {
    static const CloverLinkIdentity made = CloverLinkIdentityTestPeer::make(kScreenId);
    return made;
}

// Both servers live on the calling thread and make progress only while it processes events; the
// clients block on threads of their own. Servers and counters are local, so no budget use carries
// over from one benchmark to the other.
void runFlood(benchmark::State& state, bool budget) {
    CloverLinkServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    // With the budget on, these four fields keep their defaults.
    if (!budget) {
        options.handshakesPerWindowPerAddress = 1'000'000;
        options.handshakesPerWindow = 1'000'000;
        options.handshakeSpacing = std::chrono::milliseconds(0);
        options.ownPlacesPerWindowPerAddress = 1'000'000;
    }
    CloverLinkServer link(identity(), [](std::string) -> Task<> { co_return; }, {}, options);
    test::runTask(link.start());
    TCPServer server;
    server.listenOn(QHostAddress::LocalHost, 0);
    POSCommunicationService pos(server, [] { return false; }, [] { return std::optional<std::string>(); },
                                [] { return std::string(); });
    // The ports were chosen by the system (port 0), so they are read once both servers listen and
    // before any client thread starts. The threads then need only these numbers, not the server
    // objects.
    const std::uint16_t linkPort = link.port();
    const std::uint16_t posPort = server.serverPort();

    // One context serves the flood and the pairing threads; each connection makes its own SSL
    // object from it.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::atomic<bool> done{false};
    std::atomic<bool> flooding{false};
    std::atomic<long> floodHandshakes{0};
    std::mutex samplesLock;
    std::vector<double> before, during;

    std::thread probe([&] {
        const int fd = bench::connectTcp("127.0.0.1", posPort, kSocketTimeoutSeconds, "127.0.0.1");
        // The line feed is a separate ordinary literal because a raw string would send a backslash
        // and an n, and the message would not end.
        const std::string ping = R"({"type":"PING","version":"1.0","payload":{}})" "\n";
        std::string buffer;
        char chunk[4096];
        while (!done && fd >= 0) {
            const auto start = SteadyClock::now();
            // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE
            // that would end the whole benchmark.
            if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) <= 0) break;
            bool gotPong = false;
            while (!gotPong) {
                const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
                // One read may hold several lines or part of one. Every complete line is consumed
                // here, and an unfinished tail stays in the buffer for the next read.
                for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
                    // The compared prefix is exactly 15 characters, so the reply must have its
                    // type as the first key and no spaces. Other messages are dropped.
                    gotPong = gotPong || buffer.compare(0, 15, R"({"type":"PONG",)") == 0;
                    buffer.erase(0, nl + 1);
                }
            }
            if (!gotPong) break;
            const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            {
                // The phase is judged when the reply arrives, so a round trip that straddles the
                // start of the flood counts as during it.
                std::lock_guard<std::mutex> guard(samplesLock);
                (flooding ? during : before).push_back(ms);
            }
            // Keeps the probe light: at most about 50 pings a second, so up to 150 samples in the
            // 3 s phase and 500 in the 10 s phase.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) ::close(fd);
    });
    std::vector<std::thread> flood;
    std::atomic<int> paired{0};
    std::thread pairing;

    QElapsedTimer phase;
    phase.start();
    const auto runLoopFor = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (auto _ : state) {
        runLoopFor(3000);
        flooding = true;
        for (int i = 0; i < 32; ++i) {
            flood.emplace_back([&] {
                while (!done) {
                    // The flood's own source address keeps its per-address budget apart from that
                    // of the pairings, which come from 127.0.0.1.
                    const int fd = bench::connectTcp("127.0.0.1", linkPort, kSocketTimeoutSeconds, "127.0.0.2");
                    if (fd < 0) continue;
                    SSL* ssl = SSL_new(context);
                    SSL_set_fd(ssl, fd);
                    if (SSL_connect(ssl) == 1) ++floodHandshakes;
                    // SSL_set_fd leaves the socket with the caller, so freeing the SSL object does
                    // not close it.
                    SSL_free(ssl);
                    ::close(fd);
                }
            });
        }
        pairing = std::thread([&] {
            // The flood gets half a second to build up. With the pauses alone the tenth pairing
            // starts at 5 s; slow pairings push it later, and those not begun when the phase ends
            // are skipped.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < 10 && !done; ++i) {
                if (pairOnce(context, linkPort)) ++paired;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
        runLoopFor(10000);
        done = true;
        // Blocked clients end on their time-outs while the loop still serves.
        QElapsedTimer t;
        t.start();
        while (pairing.joinable() && t.elapsed() < 1) QCoreApplication::processEvents();
        std::atomic<bool> joined{false};
        // Joining on this thread would stop the event loop while clients still wait for the
        // servers' answers, so a helper joins them and the loop runs until it reports back.
        std::thread joiner([&] {
            pairing.join();
            probe.join();
            for (auto& thread : flood) thread.join();
            joined = true;
        });
        while (!joined) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        joiner.join();
    }
    // Only after every client thread has ended, since they all create connections from it.
    SSL_CTX_free(context);
    state.counters["pong_p50_before_ms"] = percentile(before, 0.5);
    state.counters["pong_p99_before_ms"] = percentile(before, 0.99);
    state.counters["pong_p50_flood_ms"] = percentile(during, 0.5);
    state.counters["pong_p99_flood_ms"] = percentile(during, 0.99);
    // The divisor is the flood phase's length in seconds and must follow the 10000 ms above: 250
    // handshakes give 25 a second.
    state.counters["flood_handshakes_per_s"] = static_cast<double>(floodHandshakes) / 10.0;
    state.counters["pairings_ok_of_10"] = paired.load();
    std::printf("%s: PONG p50/p99 before %.2f/%.2f ms, during flood %.2f/%.2f ms; flood handshakes %.1f/s; "
                "pairings %d of 10\n",
                budget ? "with the handshake budget" : "budget lifted", percentile(before, 0.5),
                percentile(before, 0.99), percentile(during, 0.5), percentile(during, 0.99),
                static_cast<double>(floodHandshakes) / 10.0, paired.load());
}

void BM_HandshakeFloodWithBudget(benchmark::State& state) { runFlood(state, true); }
void BM_HandshakeFloodBudgetLifted(benchmark::State& state) { runFlood(state, false); }

// Exactly one iteration: the stop flag is never cleared and the probe starts before the loop, so a
// second pass would have no flood or pings to measure.
BENCHMARK(BM_HandshakeFloodWithBudget)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandshakeFloodBudgetLifted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return kds::bench::runCoreBenchmarks(argc, argv); }
