// The real program with a crowd of hosts on its ports, seen by the real
// device, for one or more builds side by side. The program runs alone in a
// network namespace made for the run (root needed; loopback and a veth pair
// whose both ends are inside, one with the default route, so the program's
// announcements have somewhere to go and nothing leaves it); every host is a
// source address on its loopback: the real device is 127.0.0.2, the crowd
// 127.0.0.10 and up.
//
// Phases (each starts every program afresh in a new home):
// - crowd N (N = 40 and 200 by default): each crowd host holds one silent
//   connection on each of 9100, 9102 and 34443 and opens a new one the
//   moment it is cut (10 ms later when a connect fails). After 2 s of crowd,
//   for 12 s the device sends a ticket every 0.25 s on 9100, each on its own
//   connection (tickets whose two status blocks arrived within 2 s of its
//   connect), a point of sale holds one connection on 9102 and sends an
//   ORDER_NEW every second (orders acknowledged within 2 s, and how often its
//   connection was cut; it reconnects at once), and 10 pairings start 1 s
//   apart on 34443 (TLS handshake, hello, request, "configured" reply);
// - search ports: one host (127.0.0.10) sends printer searches to UDP 22222
//   from 20 source ports, 10 a second each; search hosts: 20 hosts
//   (127.0.0.10 to .29) send 10 a second each; either flood sends one query
//   every 5 ms, its sockets in turn. Meanwhile the device searches
//   about once a second (0.9 to 1.1 s apart), 10 times: searches answered
//   before the next one.
// Every wait has a time-out: a phase ends by itself.
//
// Run: ./build/bench/crowd_program_bench PROGRAM [PROGRAM2 ...] [phases]
// (phases: a comma list of crowd40, crowd200, search-ports, search-hosts, or
// crowdN for another N up to 240; default all four). Homes go under
// $KDS_BENCH_DIR (default: the system temporary folder) and are deleted at
// the end.
#include "bench_program.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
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
using kds::bench::loadAverage;
using kds::bench::msSince;
using kds::bench::peerClosed;
using kds::bench::percentile;
using kds::bench::sendAll;

constexpr const char* kProgram = "127.0.0.1";
constexpr const char* kDevice = "127.0.0.2";
constexpr int kFirstCrowdHost = 10;
constexpr std::size_t kAsbBytes = 11;

std::string crowdHost(int index) { return "127.0.0." + std::to_string(kFirstCrowdHost + index); }

// --- the namespace ----------------------------------------------------------------

struct Namespace {
    std::string name = "kcb-" + std::to_string(::getpid() % 100000);
    Namespace() {
        ipCommand("netns delete " + name);
        const bool up = ipCommand("netns add " + name) && ipCommand("-n " + name + " link set lo up") &&
                        ipCommand("-n " + name + " link add kcb0 type veth peer name kcb1") &&
                        ipCommand("-n " + name + " link set kcb0 up") && ipCommand("-n " + name + " link set kcb1 up") &&
                        ipCommand("-n " + name + " addr add 10.254.0.1/24 dev kcb0") &&
                        ipCommand("-n " + name + " route add default dev kcb0");
        if (!up) {
            ipCommand("netns delete " + name);
            throw std::runtime_error("cannot make the network namespace (root needed)");
        }
    }
    ~Namespace() { ipCommand("netns delete " + name); }
};

// --- the program ------------------------------------------------------------------

struct Program : kds::bench::NamespacedProgram {
    Program(const QString& path, const Namespace& net)
        : NamespacedProgram(path, "kds-crowd-program", net.name, net.name,
                            [](std::uint16_t port) { return connectTcp(kProgram, port, 2, kDevice); }) {}
};

// --- the crowd --------------------------------------------------------------------

// Silent connections from `hosts` source addresses to each port, each opened
// again the moment it is cut, on one thread with epoll.
class Crowd {
public:
    static constexpr std::uint16_t kPorts[] = {9100, 9102, 34443};

    Crowd(const std::string& ns, int hosts) : _hosts(hosts) {
        _thread = inNamespace(ns, [this] { run(); });
    }
    ~Crowd() { stop(); }
    void stop() {
        _running = false;
        if (_thread.joinable()) _thread.join();
    }
    // Connections made and cut on port index `p` so far.
    long made(int p) const { return _made[p]; }
    long cut(int p) const { return _cut[p]; }

private:
    struct Slot {
        int fd = -1;
        int host = 0;
        int port = 0;
        bool connected = false;
        Steady::time_point retryAt{};
    };

    void open(int epoll, std::size_t index) {
        Slot& slot = _slots[index];
        slot.connected = false;
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (slot.fd < 0) {
            slot.retryAt = Steady::now() + 10ms;
            return;
        }
        const int one = 1;
        ::setsockopt(slot.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, crowdHost(slot.host).c_str(), &local.sin_addr);
        ::bind(slot.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(kPorts[slot.port]);
        ::inet_pton(AF_INET, kProgram, &target.sin_addr);
        const int rc = ::connect(slot.fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
        if (rc != 0 && errno != EINPROGRESS) {
            ::close(slot.fd);
            slot.fd = -1;
            slot.retryAt = Steady::now() + 10ms;
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, slot.fd, &event);
    }

    void close(std::size_t index, bool retryLater) {
        Slot& slot = _slots[index];
        if (slot.fd >= 0) ::close(slot.fd);
        slot.fd = -1;
        slot.connected = false;
        slot.retryAt = retryLater ? Steady::now() + 10ms : Steady::time_point{};
    }

    void run() {
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (int host = 0; host < _hosts; ++host) {
            for (int port = 0; port < 3; ++port) _slots.push_back(Slot{.host = host, .port = port});
        }
        for (std::size_t i = 0; i < _slots.size(); ++i) open(epoll, i);
        std::vector<epoll_event> events(1024);
        char chunk[4096];
        while (_running) {
            const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 5);
            for (int e = 0; e < n; ++e) {
                const std::size_t index = events[static_cast<std::size_t>(e)].data.u64;
                const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
                Slot& slot = _slots[index];
                if (slot.fd < 0) continue;
                if (!slot.connected) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0 || (what & (EPOLLERR | EPOLLHUP))) {
                        close(index, true);
                        continue;
                    }
                    if (what & EPOLLOUT) {
                        slot.connected = true;
                        ++_made[slot.port];
                        epoll_event event{};
                        event.events = EPOLLIN | EPOLLRDHUP;
                        event.data.u64 = index;
                        ::epoll_ctl(epoll, EPOLL_CTL_MOD, slot.fd, &event);
                    }
                    if (!(what & (EPOLLIN | EPOLLRDHUP))) continue;
                }
                bool ended = (what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
                while (!ended) {
                    const ssize_t got = ::recv(slot.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (got > 0) continue;
                    ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    break;
                }
                if (ended) {
                    ++_cut[slot.port];
                    close(index, false);
                    open(epoll, index);
                }
            }
            const auto now = Steady::now();
            for (std::size_t i = 0; i < _slots.size(); ++i) {
                if (_slots[i].fd < 0 && _slots[i].retryAt <= now) open(epoll, i);
            }
        }
        for (std::size_t i = 0; i < _slots.size(); ++i) close(i, false);
        ::close(epoll);
    }

    int _hosts;
    std::vector<Slot> _slots;
    std::atomic<bool> _running{true};
    std::atomic<long> _made[3] = {0, 0, 0};
    std::atomic<long> _cut[3] = {0, 0, 0};
    std::thread _thread;
};

// --- the device's work ------------------------------------------------------------

// A point of sale on one connection, reconnecting the moment it is cut: an
// order a second, each acknowledged or not within 2 s.
struct PosFigures {
    int acked = 0;
    int cuts = 0;
    std::vector<double> ackMs;
};

PosFigures pointOfSale(int orders) {
    PosFigures out;
    int fd = -1;
    std::string buffer;
    const auto reconnect = [&] {
        if (fd >= 0) ::close(fd);
        buffer.clear();
        fd = connectTcp(kProgram, 9102, 2, kDevice);
    };
    reconnect();
    const auto start = Steady::now();
    for (int k = 0; k < orders; ++k) {
        const auto due = start + k * 1s;
        // Until the order is due, notice cuts and reconnect at once.
        while (Steady::now() < due) {
            if (fd < 0 || peerClosed(fd)) {
                if (fd >= 0) ++out.cuts;
                reconnect();
                if (fd < 0) std::this_thread::sleep_for(10ms);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        const std::string id = "crowd-" + std::to_string(k);
        const auto sentAt = Steady::now();
        if (fd < 0 || !sendAll(fd, kds::bench::smallOrderLine("msg-" + id, id))) {
            if (fd >= 0) ++out.cuts;
            reconnect();
            continue;
        }
        bool acked = false;
        bool cut = false;
        while (!acked && !cut && Steady::now() < sentAt + 2s) {
            for (auto nl = buffer.find('\n'); nl != std::string::npos && !acked; nl = buffer.find('\n')) {
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                acked = line.find("ORDER_ACK") != std::string::npos && line.find("msg-" + id) != std::string::npos;
            }
            if (acked) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                cut = true;
            }
        }
        if (acked) {
            ++out.acked;
            out.ackMs.push_back(msSince(sentAt));
        }
        if (cut) {
            ++out.cuts;
            reconnect();
        }
    }
    if (fd >= 0) ::close(fd);
    return out;
}

// A ticket on its own connection: its status block at connect, the job,
// the status block after it. The time both took in ms, or negative.
double ticket(int number) {
    const auto start = Steady::now();
    const int fd = connectTcp(kProgram, 9100, 3, kDevice);
    const bool ok = fd >= 0 && kds::bench::readExactly(fd, kAsbBytes) && sendAll(fd, kds::bench::cloverJob(number, 5)) &&
                    kds::bench::readExactly(fd, kAsbBytes);
    if (fd >= 0) ::close(fd);
    return ok ? msSince(start) : -1;
}

Figures crowdPhase(const Namespace& net, int hosts) {
    Crowd crowd(net.name, hosts);
    std::this_thread::sleep_for(2s);
    const long madeBefore[3] = {crowd.made(0), crowd.made(1), crowd.made(2)};
    const auto workStart = Steady::now();

    std::mutex lock;
    std::vector<double> tickets;
    std::vector<std::thread> work;
    work.push_back(inNamespace(net.name, [&] {
        std::vector<std::thread> each;
        for (int k = 0; k < 48; ++k) {
            std::this_thread::sleep_until(workStart + k * 250ms);
            each.push_back(std::thread([&, k] {
                const double ms = ticket(80000 + k);
                std::lock_guard<std::mutex> guard(lock);
                tickets.push_back(ms);
            }));
        }
        for (auto& thread : each) thread.join();
    }));
    // Threads started inside the namespace's thread inherit it.
    PosFigures pos;
    work.push_back(inNamespace(net.name, [&] { pos = pointOfSale(10); }));
    std::atomic<int> paired{0};
    work.push_back(inNamespace(net.name, [&] {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        std::vector<std::thread> each;
        for (int k = 0; k < 10; ++k) {
            std::this_thread::sleep_until(workStart + 1s + k * 1s);
            each.push_back(std::thread([&] {
                const int fd = connectTcp(kProgram, 34443, 5, kDevice);
                if (fd >= 0 && kds::bench::pairOverTls(context, fd)) ++paired;
            }));
        }
        for (auto& thread : each) thread.join();
        SSL_CTX_free(context);
    }));
    for (auto& thread : work) thread.join();
    const double seconds = msSince(workStart) / 1000.0;
    const long made[3] = {crowd.made(0) - madeBefore[0], crowd.made(1) - madeBefore[1], crowd.made(2) - madeBefore[2]};
    crowd.stop();

    const int within = static_cast<int>(std::count_if(tickets.begin(), tickets.end(), [](double ms) { return ms >= 0 && ms <= 2000; }));
    const int stored = static_cast<int>(std::count_if(tickets.begin(), tickets.end(), [](double ms) { return ms >= 0; }));
    return {{"tickets with both status blocks within 2 s of 48", std::to_string(within)},
            {"tickets with both status blocks at all of 48", std::to_string(stored)},
            {"POS orders acked within 2 s of 10", std::to_string(pos.acked)},
            {"POS connection cut", std::to_string(pos.cuts)},
            {"POS ORDER_ACK p50 / max (ms)", fixed(percentile(pos.ackMs, 0.5)) + " / " + fixed(percentile(pos.ackMs, 1.0))},
            {"pairings configured of 10", std::to_string(paired.load())},
            {"crowd connections a second 9100 / 9102 / 34443",
             fixed(static_cast<double>(made[0]) / seconds, 0) + " / " + fixed(static_cast<double>(made[1]) / seconds, 0) +
                 " / " + fixed(static_cast<double>(made[2]) / seconds, 0)},
            {"load average after", loadAverage()}};
}

// --- printer searches -------------------------------------------------------------

int udpFrom(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Figures searchPhase(const Namespace& net, int hosts, int portsPerHost) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(22222);
    ::inet_pton(AF_INET, kProgram, &target.sin_addr);
    const std::string query = kds::bench::printerSearchQuery();
    std::atomic<bool> flooding{true};
    std::atomic<long> floodSent{0}, floodAnswered{0};
    auto flood = inNamespace(net.name, [&] {
        std::vector<int> sockets;
        for (int host = 0; host < hosts; ++host) {
            for (int port = 0; port < portsPerHost; ++port) sockets.push_back(udpFrom(crowdHost(host)));
        }
        // Spread evenly: each socket in turn, every socket once per 100 ms.
        const auto gap = std::chrono::duration_cast<Steady::duration>(100ms) / std::max<std::size_t>(1, sockets.size());
        auto next = Steady::now();
        char reply[1024];
        for (std::size_t turn = 0; flooding; ++turn) {
            const int fd = sockets[turn % sockets.size()];
            if (fd >= 0) {
                while (::recv(fd, reply, sizeof reply, 0) > 0) ++floodAnswered;
                if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) > 0) {
                    ++floodSent;
                }
            }
            next += gap;
            std::this_thread::sleep_until(next);
        }
        for (const int fd : sockets) {
            if (fd >= 0) ::close(fd);
        }
    });
    std::this_thread::sleep_for(2s);
    int answered = 0;
    const auto start = Steady::now();
    auto device = inNamespace(net.name, [&] {
        const int fd = udpFrom(kDevice);
        if (fd < 0) return;
        // About once a second: 0.9 to 1.1 s apart, so its searches do not
        // keep step with the flood's.
        std::minstd_rand jitter(49);
        auto next = Steady::now();
        for (int k = 0; k < 10; ++k) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(900 + static_cast<int>(jitter() % 201));
            ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            bool got = false;
            while (!got && Steady::now() < next) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char reply[1024];
                if (::recv(fd, reply, sizeof reply, 0) == 302) got = true;
            }
            if (got) ++answered;
        }
        ::close(fd);
    });
    device.join();
    const double seconds = msSince(start) / 1000.0;
    flooding = false;
    flood.join();
    return {{"device searches answered of 10", std::to_string(answered)},
            {"flood searches sent a second", fixed(static_cast<double>(floodSent) / (seconds + 2.0), 0)},
            {"flood searches answered a second", fixed(static_cast<double>(floodAnswered) / (seconds + 2.0), 0)},
            {"load average after", loadAverage()}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Up to 720 crowd connections at once.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    std::optional<std::string> chosen;
    const std::vector<QString> programs = kds::bench::programArguments(argc, argv, chosen);
    const std::string phases = chosen.value_or("crowd40,crowd200,search-ports,search-hosts");
    std::vector<std::pair<std::string, std::function<Figures(const Namespace&)>>> all;
    std::size_t from = 0;
    while (from <= phases.size()) {
        const std::size_t comma = std::min(phases.find(',', from), phases.size());
        const std::string name = phases.substr(from, comma - from);
        from = comma + 1;
        if (name == "search-ports") {
            all.emplace_back(name, [](const Namespace& net) { return searchPhase(net, 1, 20); });
        } else if (name == "search-hosts") {
            all.emplace_back(name, [](const Namespace& net) { return searchPhase(net, 20, 1); });
        } else if (name.starts_with("crowd") && name.size() > 5) {
            const int hosts = std::clamp(std::atoi(name.c_str() + 5), 1, 240);
            all.emplace_back("crowd of " + std::to_string(hosts), [hosts](const Namespace& net) { return crowdPhase(net, hosts); });
        } else if (!name.empty()) {
            std::fprintf(stderr, "crowd_program_bench: unknown phase %s\n", name.c_str());
            return 2;
        }
    }
    try {
        Namespace net;
        std::printf("load average at the start: %s (%u cores)\n", loadAverage().c_str(), std::thread::hardware_concurrency());
        for (std::size_t i = 0; i < programs.size(); ++i) {
            std::printf("[%zu] %s\n", i + 1, programs[i].toLocal8Bit().constData());
        }
        std::printf("%-52s", "");
        for (std::size_t i = 0; i < programs.size(); ++i) std::printf(" | %24s", ("[" + std::to_string(i + 1) + "]").c_str());
        std::printf("\n");
        std::fflush(stdout);
        for (const auto& [name, run] : all) {
            kds::bench::runSideBySide(name, programs, 24, [&](const QString& path) {
                Program program(path, net);
                return run(net);
            });
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "crowd_program_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
