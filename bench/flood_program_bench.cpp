// The real program under floods from a hostile host, seen by a friendly one,
// with one or two builds side by side (say the one before a change and the
// one after). Three network namespaces made for the run (root needed): the
// program's, a hostile host's (10.253.1.2) and a friendly host's (10.253.2.2),
// joined to the program's by veth pairs (the program is 10.253.1.1 and
// 10.253.2.1). Nothing leaves them; they are deleted at the end.
//
// Phases (each starts every program afresh in a new home):
// - handshake: a point of sale (friendly, port 9102) sends a 3-item
//   ORDER_NEW every 50 ms and waits for its ORDER_ACK, 10 s alone, then while
//   32 hostile clients make new TLS handshakes on 34443 as fast as they can
//   and 10 real pairings from the friendly host run, 1 s apart;
// - picture: 32 hostile connections each send a 16 MiB bit-image job on
//   9100, wait for its status and send again (reconnecting when cut), while
//   the friendly host prints 40 tickets, one connection each, 0.5 s apart;
//   tickets acknowledged within 2 s and the program's peak resident memory;
// - chatty: 16 hostile connections PING every 0.5 s on 9102 and reconnect
//   when cut; a friendly point of sale sends an order every 3 s: before how
//   many of its 10 orders its connection had been closed;
// - ping: one hostile connection PINGs as fast as it can without reading;
//   4 friendly peers PING every 100 ms and read: how many were cut in 10 s;
// - nagle: a friendly point of sale's ORDER_ACK p50/p99 (an order every
//   50 ms for 10 s), alone and with a hostile client PINGing every 10 ms;
// - log: a hostile client sends a malformed line every 10 ms for 20 s: the
//   lines the program's output grew by;
// - search: the friendly device sends a printer search to UDP 22222 once a
//   second for 10 s while a forger on its address (another port) sends 50 a
//   second: searches of the device answered.
//
// Run: ./build/bench/flood_program_bench PROGRAM [PROGRAM2] [phases]
// (phases: a comma list, default all). Homes go under $KDS_BENCH_DIR (default:
// the system temporary folder) and are deleted at the end.
#include "bench_program.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kds::bench::connectTcp;
using kds::bench::Figures;
using kds::bench::fixed;
using kds::bench::inNamespace;
using kds::bench::ipCommand;
using kds::bench::LineReader;
using kds::bench::msSince;
using kds::bench::peerClosed;
using kds::bench::percentile;
using kds::bench::sendAll;

constexpr const char* kProgramToHostile = "10.253.1.1";
constexpr const char* kProgramToFriendly = "10.253.2.1";
constexpr const char* kHostile = "10.253.1.2";
constexpr const char* kFriendly = "10.253.2.2";

// --- namespaces -------------------------------------------------------------------

struct Namespaces {
    std::string tag = std::to_string(::getpid() % 100000);
    std::string program = "kfp-p" + tag, hostile = "kfp-h" + tag, friendly = "kfp-f" + tag;

    Namespaces() {
        remove();
        const std::string vh = "kfh" + tag, vf = "kff" + tag;
        const bool ready =
            ipCommand("netns add " + program) && ipCommand("netns add " + hostile) && ipCommand("netns add " + friendly) &&
            ipCommand("link add " + vh + "a type veth peer name " + vh + "b") &&
            ipCommand("link add " + vf + "a type veth peer name " + vf + "b") &&
            ipCommand("link set " + vh + "a netns " + program) && ipCommand("link set " + vh + "b netns " + hostile) &&
            ipCommand("link set " + vf + "a netns " + program) && ipCommand("link set " + vf + "b netns " + friendly) &&
            ipCommand("-n " + program + " addr add " + kProgramToHostile + "/24 dev " + vh + "a") &&
            ipCommand("-n " + program + " addr add " + kProgramToFriendly + "/24 dev " + vf + "a") &&
            ipCommand("-n " + hostile + " addr add " + kHostile + "/24 dev " + vh + "b") &&
            ipCommand("-n " + friendly + " addr add " + kFriendly + "/24 dev " + vf + "b");
        bool up = ready;
        for (const auto& [ns, dev] : {std::pair{program, vh + "a"}, std::pair{program, vf + "a"},
                                      std::pair{hostile, vh + "b"}, std::pair{friendly, vf + "b"}}) {
            up = up && ipCommand("-n " + ns + " link set " + dev + " up") && ipCommand("-n " + ns + " link set lo up");
        }
        // Default routes, so the program's announcements have somewhere to go
        // (they stay in the hostile namespace).
        up = up && ipCommand("-n " + program + " route add default dev " + vh + "a") &&
             ipCommand("-n " + hostile + " route add default dev " + vh + "b") &&
             ipCommand("-n " + friendly + " route add default dev " + vf + "b");
        if (!up) {
            remove();
            throw std::runtime_error("cannot make the network namespaces (root needed)");
        }
    }
    ~Namespaces() { remove(); }
    void remove() {
        for (const auto& ns : {program, hostile, friendly}) ipCommand("netns delete " + ns);
    }
};

// --- sockets ----------------------------------------------------------------------

const std::string kPing = R"({"type":"PING","version":"1.0","payload":{}})" "\n";

// A point of sale: connects (again when cut) and sends orders, each waiting
// for its ORDER_ACK.
struct PointOfSale {
    std::string name;
    LineReader reader;
    int sent = 0;
    int reconnects = 0;
    bool connect() {
        if (reader.fd >= 0) ::close(reader.fd);
        reader = LineReader{};
        reader.fd = connectTcp(kProgramToFriendly, 9102, 10);
        return reader.fd >= 0;
    }
    // The wait for the acknowledgement in ms, or a negative value (the
    // negated wait) when none came within the connection's time-out.
    double order() {
        const std::string id = name + "-" + std::to_string(sent++);
        const auto start = Steady::now();
        if (reader.fd < 0 || !sendAll(reader.fd, kds::bench::smallOrderLine("msg-" + id, id)) ||
            !reader.waitFor("ORDER_ACK", "msg-" + id)) {
            const double waited = msSince(start);
            ++reconnects;
            connect();
            return -std::max(waited, 1.0);
        }
        return msSince(start);
    }
    ~PointOfSale() {
        if (reader.fd >= 0) ::close(reader.fd);
    }
};

// --- the program ------------------------------------------------------------------

struct Program : kds::bench::NamespacedProgram {
    Program(const QString& path, const Namespaces& net)
        : NamespacedProgram(path, "kds-flood-program", net.program, net.friendly,
                            [](std::uint16_t port) { return connectTcp(kProgramToFriendly, port, 2); }) {}
};

// --- handshake flood ---------------------------------------------------------------

bool pairOnce(SSL_CTX* context) {
    // As long as the app waits for its pairing.
    const int fd = connectTcp(kProgramToFriendly, 34443, 10);
    if (fd < 0) return false;
    return kds::bench::pairOverTls(context, fd);
}

Figures handshakePhase(const Namespaces& net, const Program&) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::atomic<int> phase{0}; // 0 before the flood, 1 during it, 2 done
    std::vector<double> acks[2];
    int lost[2] = {0, 0};
    auto pos = inNamespace(net.friendly, [&] {
        PointOfSale client{.name = "hs"};
        client.connect();
        while (phase < 2) {
            const int now = phase;
            const double ms = client.order();
            // A lost acknowledgement counts with the time waited for it.
            if (ms < 0) ++lost[now];
            if (phase == now || ms < 0) acks[now].push_back(std::abs(ms));
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(10s);
    phase = 1;
    std::atomic<bool> flooding{true};
    std::atomic<long> handshakes{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 32; ++i) {
        flood.push_back(inNamespace(net.hostile, [&] {
            while (flooding) {
                const int fd = connectTcp(kProgramToHostile, 34443, 5);
                if (fd < 0) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                SSL* ssl = SSL_new(context);
                SSL_set_fd(ssl, fd);
                if (SSL_connect(ssl) == 1) ++handshakes;
                SSL_free(ssl);
                ::close(fd);
            }
        }));
    }
    const auto floodStart = Steady::now();
    int paired = 0;
    auto pairing = inNamespace(net.friendly, [&] {
        std::this_thread::sleep_for(1s);
        for (int i = 0; i < 10; ++i) {
            const bool ok = pairOnce(context);
            if (ok) ++paired;
            std::fprintf(stderr, "  pairing %d: %s\n", i + 1, ok ? "configured" : "failed");
            std::this_thread::sleep_for(1s);
        }
    });
    pairing.join();
    const double floodSeconds = msSince(floodStart) / 1000.0;
    phase = 2;
    flooding = false;
    for (auto& thread : flood) thread.join();
    pos.join();
    SSL_CTX_free(context);
    const double p99Before = percentile(acks[0], 0.99);
    const double p99During = percentile(acks[1], 0.99);
    return {{"ORDER_ACK p50 before flood (ms)", fixed(percentile(acks[0], 0.5))},
            {"ORDER_ACK p99 before flood (ms)", fixed(p99Before)},
            {"ORDER_ACK p50 during flood (ms)", fixed(percentile(acks[1], 0.5))},
            {"ORDER_ACK p99 during flood (ms)", fixed(p99During)},
            {"ORDER_ACK p90 / max before flood (ms)",
             fixed(percentile(acks[0], 0.9)) + " / " + fixed(percentile(acks[0], 1.0))},
            {"ORDER_ACK p90 / max during flood (ms)",
             fixed(percentile(acks[1], 0.9)) + " / " + fixed(percentile(acks[1], 1.0))},
            {"p99 during / before", fixed(p99Before > 0 ? p99During / p99Before : 0, 2)},
            {"orders acked before / during", std::to_string(acks[0].size()) + " / " + std::to_string(acks[1].size())},
            {"orders lost before / during", std::to_string(lost[0]) + " / " + std::to_string(lost[1])},
            {"flood handshakes a second", fixed(static_cast<double>(handshakes) / floodSeconds)},
            {"real pairings succeeded of 10", std::to_string(paired)}};
}

// --- picture flood -----------------------------------------------------------------

constexpr std::size_t kAsbBytes = 11;

// A bit-image job just under the 16 MiB job limit: ESC K rows of 65535 columns.
const std::string& pictureJob() {
    static const std::string job = [] {
        std::string bytes;
        for (int row = 0; row < 250; ++row) {
            bytes += std::string("\x1b\x4b\xff\xff", 4);
            bytes += std::string(65535, static_cast<char>(row % 2 ? 0xAA : 0x55));
        }
        bytes += '\x17';
        return bytes;
    }();
    return job;
}

Figures picturePhase(const Namespaces& net, const Program& program) {
    std::atomic<bool> flooding{true};
    std::atomic<long> pictures{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 32; ++i) {
        flood.push_back(inNamespace(net.hostile, [&] {
            int fd = -1;
            while (flooding) {
                if (fd < 0) {
                    fd = connectTcp(kProgramToHostile, 9100, 5);
                    if (fd < 0 || !kds::bench::readExactly(fd, kAsbBytes)) {
                        if (fd >= 0) ::close(fd);
                        fd = -1;
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                }
                if (sendAll(fd, pictureJob()) && kds::bench::readExactly(fd, kAsbBytes)) {
                    ++pictures;
                } else {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
        }));
    }
    std::this_thread::sleep_for(3s);
    int within = 0, acked = 0;
    double worst = 0;
    auto tickets = inNamespace(net.friendly, [&] {
        for (int k = 0; k < 40; ++k) {
            const auto start = Steady::now();
            const int fd = connectTcp(kProgramToFriendly, 9100, 10);
            if (fd >= 0 && kds::bench::readExactly(fd, kAsbBytes) && sendAll(fd, kds::bench::cloverJob(70000 + k, 5)) &&
                kds::bench::readExactly(fd, kAsbBytes)) {
                ++acked;
                const double ms = msSince(start);
                worst = std::max(worst, ms);
                if (ms <= 2000) ++within;
            }
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_until(start + 500ms);
        }
    });
    tickets.join();
    const auto peak = kds::bench::processStatusKb(program.pid(), "VmHWM:").value_or(-1);
    flooding = false;
    for (auto& thread : flood) thread.join();
    std::this_thread::sleep_for(5s);
    const auto after = kds::bench::processStatusKb(program.pid()).value_or(-1);
    return {{"tickets acked within 2 s of 40", std::to_string(within)},
            {"tickets acked at all of 40", std::to_string(acked)},
            {"slowest acked ticket (ms)", fixed(worst, 0)},
            {"picture jobs acked", std::to_string(pictures.load())},
            {"peak resident (MB)", fixed(static_cast<double>(peak) / 1024.0)},
            {"resident 5 s after the flood (MB)", fixed(static_cast<double>(after) / 1024.0)}};
}

// --- chatty peers ------------------------------------------------------------------

Figures chattyPhase(const Namespaces& net, const Program&) {
    std::atomic<bool> chatting{true};
    std::atomic<long> cuts{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < 16; ++i) {
        peers.push_back(inNamespace(net.hostile, [&] {
            int fd = -1;
            while (chatting) {
                if (fd >= 0 && peerClosed(fd)) {
                    ::close(fd);
                    fd = -1;
                    ++cuts;
                }
                if (fd < 0) fd = connectTcp(kProgramToHostile, 9102, 5);
                if (fd >= 0 && !sendAll(fd, kPing)) {
                    ::close(fd);
                    fd = -1;
                    ++cuts;
                }
                std::this_thread::sleep_for(500ms);
            }
            if (fd >= 0) ::close(fd);
        }));
    }
    std::this_thread::sleep_for(2s);
    int closedBefore = 0, acked = 0;
    auto pos = inNamespace(net.friendly, [&] {
        PointOfSale client{.name = "quiet"};
        client.connect();
        for (int k = 0; k < 10; ++k) {
            if (k > 0) std::this_thread::sleep_for(3s);
            if (client.reader.fd < 0 || peerClosed(client.reader.fd)) {
                ++closedBefore;
                client.connect();
            }
            if (client.order() >= 0) ++acked;
        }
    });
    pos.join();
    chatting = false;
    for (auto& thread : peers) thread.join();
    return {{"POS closed before N of 10 orders", std::to_string(closedBefore)},
            {"POS orders acked of 10", std::to_string(acked)},
            {"chatty connections cut", std::to_string(cuts.load())}};
}

// --- PING flood --------------------------------------------------------------------

Figures pingPhase(const Namespaces& net, const Program&) {
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    auto flooder = inNamespace(net.hostile, [&] {
        const int fd = connectTcp(kProgramToHostile, 9102, 2);
        std::string burst;
        for (int i = 0; i < 64; ++i) burst += kPing;
        while (flooding && fd >= 0) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += n / static_cast<long>(kPing.size());
        }
        if (fd >= 0) ::close(fd);
    });
    int cut = 0;
    std::mutex lock;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(inNamespace(net.friendly, [&] {
            const int fd = connectTcp(kProgramToFriendly, 9102, 2);
            bool wasCut = fd < 0;
            const auto end = Steady::now() + 10s;
            char chunk[65536];
            auto nextPing = Steady::now();
            while (!wasCut && Steady::now() < end) {
                if (Steady::now() >= nextPing) {
                    if (!sendAll(fd, kPing)) wasCut = true;
                    nextPing += 100ms;
                }
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) wasCut = true;
                }
            }
            if (fd >= 0) ::close(fd);
            std::lock_guard<std::mutex> guard(lock);
            if (wasCut) ++cut;
        }));
    }
    for (auto& thread : readers) thread.join();
    flooding = false;
    flooder.join();
    return {{"reading peers cut of 4 (10 s)", std::to_string(cut)},
            {"PINGs the flooder sent", std::to_string(sent.load())}};
}

// --- Nagle -------------------------------------------------------------------------

std::vector<double> orderAcks(const Namespaces& net, std::chrono::seconds span, const std::string& name) {
    std::vector<double> acks;
    auto pos = inNamespace(net.friendly, [&] {
        PointOfSale client{.name = name};
        client.connect();
        const auto end = Steady::now() + span;
        while (Steady::now() < end) {
            const double ms = client.order();
            if (ms >= 0) acks.push_back(ms);
            std::this_thread::sleep_for(50ms);
        }
    });
    pos.join();
    return acks;
}

Figures naglePhase(const Namespaces& net, const Program&) {
    const auto quiet = orderAcks(net, 10s, "alone");
    std::atomic<bool> pinging{true};
    auto pinger = inNamespace(net.hostile, [&] {
        const int fd = connectTcp(kProgramToHostile, 9102, 2);
        while (pinging && fd >= 0) {
            if (!sendAll(fd, kPing)) break;
            peerClosed(fd);
            std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0) ::close(fd);
    });
    const auto busy = orderAcks(net, 10s, "pinged");
    pinging = false;
    pinger.join();
    return {{"ORDER_ACK p50 / p99 alone (ms)", fixed(percentile(quiet, 0.5)) + " / " + fixed(percentile(quiet, 0.99))},
            {"ORDER_ACK p50 / p99, peer PINGs every 10 ms (ms)",
             fixed(percentile(busy, 0.5)) + " / " + fixed(percentile(busy, 0.99))}};
}

// --- log gate ----------------------------------------------------------------------

Figures logPhase(const Namespaces& net, const Program& program) {
    const long before = program.outputLines();
    int sent = 0;
    auto sender = inNamespace(net.hostile, [&] {
        int fd = -1;
        const auto end = Steady::now() + 20s;
        while (Steady::now() < end) {
            if (fd >= 0 && peerClosed(fd)) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) fd = connectTcp(kProgramToHostile, 9102, 2);
            if (fd >= 0 && sendAll(fd, "this is not a message " + std::to_string(sent) + "\n")) ++sent;
            std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0) ::close(fd);
    });
    sender.join();
    std::this_thread::sleep_for(1s);
    return {{"bad lines sent (20 s)", std::to_string(sent)},
            {"log lines added", std::to_string(program.outputLines() - before)}};
}

// --- forged printer searches -------------------------------------------------------

int udpFrom(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, kFriendly, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Figures searchPhase(const Namespaces& net, const Program&) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(22222);
    ::inet_pton(AF_INET, kProgramToFriendly, &target.sin_addr);
    const std::string query = kds::bench::printerSearchQuery();
    std::atomic<bool> forging{true};
    auto forger = inNamespace(net.friendly, [&] {
        const int fd = udpFrom(40100);
        auto next = Steady::now();
        while (forging && fd >= 0) {
            ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(1s);
    int answered = 0;
    auto device = inNamespace(net.friendly, [&] {
        const int fd = udpFrom(40101);
        if (fd < 0) return;
        for (int k = 0; k < 10; ++k) {
            const auto start = Steady::now();
            ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            bool got = false;
            while (!got && Steady::now() < start + 1s) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char reply[1024];
                if (::recv(fd, reply, sizeof reply, 0) == 302) got = true;
            }
            if (got) ++answered;
            std::this_thread::sleep_until(start + 1s);
        }
        ::close(fd);
    });
    device.join();
    forging = false;
    forger.join();
    return {{"device searches answered of 10 (50 forged/s)", std::to_string(answered)}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // OpenSSL writes to sockets a flood's peer may have closed.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<std::string> chosen;
    const std::vector<QString> programs = kds::bench::programArguments(argc, argv, chosen);
    const std::string phases = chosen ? "," + *chosen + "," : ",handshake,picture,chatty,ping,nagle,log,search,";
    const std::vector<std::pair<std::string, std::function<Figures(const Namespaces&, const Program&)>>> all = {
        {"handshake", handshakePhase}, {"picture", picturePhase}, {"chatty", chattyPhase}, {"ping", pingPhase},
        {"nagle", naglePhase},         {"log", logPhase},         {"search", searchPhase}};
    try {
        Namespaces net;
        std::printf("%-52s", "");
        for (const auto& program : programs) std::printf(" | %-22.22s", program.right(22).toLocal8Bit().constData());
        std::printf("\n");
        std::fflush(stdout);
        for (const auto& [name, run] : all) {
            if (phases.find("," + name + ",") == std::string::npos) continue;
            kds::bench::runSideBySide(name, programs, 22, [&](const QString& path) {
                Program program(path, net);
                return run(net, program);
            });
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flood_program_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
