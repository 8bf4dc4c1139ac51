// The real program driven from outside through its ports, with 250 stored
// orders of 20 items on the board (and 100 completed ones; 50 or 250 in the
// "boards" phase), offscreen with
// the software renderer, in a private network namespace (root needed): its
// announcements never reach the machine's own network.
//
// Client threads with plain blocking sockets act as the outside world:
// - printed tickets (port 9100) from 1 and from 4 Clover devices, each
//   waiting for the status block that acknowledges its ticket;
// - 20-item ORDER_NEW and then 20-item ORDER_UPDATE (the notes of every
//   item) from 8 point-of-sale clients (port 9102, JSON lines), each with
//   one message in flight until its ORDER_ACK;
// - item status commands from one peer station (port 34444), each until
//   its SCREEN_COMM_ACK;
// - the CPU of the 12 s after one new order (its blink included) and of
//   12 quiet seconds without one;
// - 20 bumps from the peer station, 0.5 s apart (the first and the last
//   acknowledgement: a bump must not grow with those before it).
// For each: acknowledgements a second, p50, p99 and max of the wait for the
// acknowledgement, and the program's CPU per message (utime + stime of all
// its threads, /proc/<pid>/stat, over the phase's whole span; the two idle
// spans also from the scheduler's run time in ns). Then its
// resident memory, and how long after its start the first frame came and
// port 9100 took a connection.
//
// With KDS_BENCH_PERF_DIR set, each measured span is also recorded by
// `perf record -g` on the program into <dir>/<span>.data (perf must be on
// the PATH); KDS_BENCH_PERF_ARGS replaces "record -q -F 1999 -g", e.g.
// "stat -e sched:sched_switch --per-thread" to count the wake-ups.
//
// The "boards" phase (not among the defaults) starts the program afresh for
// each of its spans with 50 and with 250 planted orders, alternating, and
// with a second program (the third argument) alternates between the two:
// 260 printed tickets from 1 client and 264 20-item ORDER_NEW from 8
// point-of-sale clients per span, more than the board's cap of 250, the
// CPU also counted until the program is idle again (the board work held
// back during a burst runs after its last acknowledgement); then each
// figure's median over KDS_BENCH_ROUNDS rounds (default 3) at both sizes
// and its ratio 250/50.
//
// Every planted order has its own created time, 12 s apart as a service
// brings them: the board's cap removes the oldest, the first card on screen.
//
// Run: ./build/bench/whole_program_bench [path/to/velkokds_clover [phases [other program]]]
// (default: ../src/velkokds_clover beside this program; phases: a comma list
// of start, printer1, printer4, pos, station, boards, default all but boards). The home goes under
// $KDS_BENCH_DIR (default: the system temporary folder) and is deleted at
// the end; the program's output is kept there while it runs.
#include "bench_program.h"
#include "support/net_namespace.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/repositories/order_repository.h"
#include "services/clover/clover_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace kds;
using bench::cloverJob;
using bench::LineReader;
using bench::posLine;
using bench::percentile;
using bench::sendAll;
using bench::readExactly;
using kds::test::runTask;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kActiveOrders = 250;
constexpr int kCompletedOrders = 100;
constexpr int kItems = 20;
constexpr std::uint16_t kPrinterPort = 9100;
constexpr std::uint16_t kPosPort = 9102;
constexpr std::uint16_t kCommandPort = 34444;
constexpr std::size_t kAsbBytes = 11;

std::string activeId(int n) { return "active-" + std::to_string(n); }

// The planted orders came in as a service brings them, one every
// kPlantedSpacing, the last one just now: distinct created times, so the
// board's cap removes the oldest (the first card on screen) and every new
// order past it shifts the visible lane.
constexpr std::chrono::seconds kPlantedSpacing{12};

void prepareStore(const fs::path& dataFolder, int activeOrders = kActiveOrders) {
    SystemClock clock;
    HiveDatabase db(dataFolder, clock);
    runTask(db.init());
    OrderLocalDataSource source(db, clock);
    OrderRepositoryImpl repository(source);
    const auto now = clock.now();
    for (int i = 0; i < activeOrders; ++i) {
        const auto createdAt = now.add(-std::chrono::duration_cast<std::chrono::microseconds>(kPlantedSpacing * (activeOrders - i)));
        runTask(repository.saveOrder(bench::makeBenchTicket(activeId(i), std::to_string(1000 + i), createdAt)));
    }
    for (int i = 0; i < kCompletedOrders; ++i) {
        auto order = bench::makeBenchTicket("done-" + std::to_string(i), std::to_string(5000 + i), now)
                         .copyWith([&](Order::Fields& f) { f.completedAt = now; });
        runTask(repository.completeOrder(order));
    }
}

// --- the program ----------------------------------------------------------------

// perf record on the program for one span, when KDS_BENCH_PERF_DIR asks for it.
class PerfSpan {
public:
    PerfSpan(qint64 pid, const std::string& name) {
        const char* dir = std::getenv("KDS_BENCH_PERF_DIR");
        if (!dir || !*dir) return;
        std::string file = name;
        for (char& c : file) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        const std::string output = std::string(dir) + "/" + file + ".data";
        const std::string target = std::to_string(pid);
        std::vector<std::string> args{"perf"};
        std::istringstream how(std::getenv("KDS_BENCH_PERF_ARGS") ? std::getenv("KDS_BENCH_PERF_ARGS")
                                                                   : "record -q -F 1999 -g");
        for (std::string arg; how >> arg;) args.push_back(arg);
        args.insert(args.end(), {"-p", target, "-o", output});
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&_perf, "perf", nullptr, nullptr, argv.data(), environ) != 0) _perf = 0;
        // perf needs a moment to attach.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~PerfSpan() {
        if (_perf <= 0) return;
        ::kill(_perf, SIGINT);
        int status = 0;
        ::waitpid(_perf, &status, 0);
    }
    PerfSpan(const PerfSpan&) = delete;
    PerfSpan& operator=(const PerfSpan&) = delete;

private:
    pid_t _perf = 0;
};


long cpuTicks(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double ticksToMs(long ticks) { return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// The run time of all the program's threads in ns, from the scheduler's own
// account (/proc/<pid>/task/*/schedstat, first field): /proc/<pid>/stat
// counts in clock ticks of 10 ms, too coarse for a span of a few ms. A
// thread that ended during the span takes its time with it; the program's
// threads live as long as it does.
long long runNs(qint64 pid) {
    long long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

// CPU over a span, both ways: the scheduler's ns and /proc's clock ticks.
struct CpuMark {
    long ticks;
    long long ns;
};
CpuMark cpuMark(qint64 pid) { return {cpuTicks(pid), runNs(pid)}; }
struct CpuSpan {
    double ms = 0;      // scheduler run time
    double tickMs = 0;  // clock ticks
};
CpuSpan cpuSince(qint64 pid, const CpuMark& before) {
    const CpuMark now = cpuMark(pid);
    return {static_cast<double>(now.ns - before.ns) / 1e6, ticksToMs(now.ticks - before.ticks)};
}

class Program {
public:
    Program(const QString& path, const fs::path& home) : _process(path, home) {
        // Port 9100 first: it opens after the first frame.
        const auto started = _process.startedAt();
        bench::waitForLoopbackPorts({kPrinterPort}, bench::PortWait{.deadline = started + std::chrono::seconds(60)});
        portOpenMs = std::chrono::duration<double, std::milli>(Steady::now() - started).count();
        static const std::regex firstFrame("first frame after ([0-9]+) ms");
        for (int i = 0; i < 2000 && firstFrameMs < 0; ++i) {
            std::ifstream log(home / "program.log");
            std::string line;
            std::smatch match;
            while (std::getline(log, line)) {
                if (std::regex_search(line, match, firstFrame)) firstFrameMs = std::stol(match[1]);
            }
            if (firstFrameMs < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        bench::waitForLoopbackPorts({kPosPort, kCommandPort}, bench::PortWait{.giveUpAfter = 20000});
    }
    qint64 pid() const { return _process.pid(); }
    std::string errors() const { return _process.errors(); }

    double portOpenMs = -1;
    long firstFrameMs = -1;

private:
    bench::ProgramProcess _process;
};

// --- phases ---------------------------------------------------------------------

struct PhaseResult {
    std::string name;
    std::vector<double> latenciesMs;
    int failed = 0;
    double seconds = 0;
    double cpuMs = 0;
    // From the start until the program was idle again (runPhase's untilIdle).
    double cpuToIdleMs = 0;
};

// The board work a burst leaves behind runs after its last acknowledgement:
// a span counts until the program is idle again, the first kIdleWindow in
// which it used less than kIdleShare of one core (a blink's frames are
// below that; catching up on held board work is not). The CPU in ms from
// `before` (runNs) to the start of that window.
constexpr std::chrono::milliseconds kIdleWindow{400};
constexpr double kIdleShare = 0.25;

double cpuUntilIdle(qint64 pid, long long before) {
    const auto limit = Steady::now() + std::chrono::seconds(60);
    while (true) {
        const long long windowStart = runNs(pid);
        std::this_thread::sleep_for(kIdleWindow);
        const double windowMs = static_cast<double>(runNs(pid) - windowStart) / 1e6;
        if (windowMs < kIdleShare * static_cast<double>(kIdleWindow.count()) || Steady::now() > limit) {
            return static_cast<double>(windowStart - before) / 1e6;
        }
    }
}

// One client's session: `open` returns its connection (or -1), `exchange`
// sends message k and waits for its acknowledgement.
struct Client {
    std::function<int()> open;
    std::function<bool(int fd, int k)> exchange;
};

PhaseResult runPhase(const Program& program, const std::string& name, int clients, int perClient,
                     const std::function<Client(int)>& makeClient, std::chrono::milliseconds spacing = {},
                     bool untilIdle = false) {
    PhaseResult result{.name = name};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    std::vector<Client> sessions;
    std::vector<int> fds;
    for (int c = 0; c < clients; ++c) {
        sessions.push_back(makeClient(c));
        fds.push_back(sessions.back().open());
        if (fds.back() < 0) throw std::runtime_error(name + ": no connection");
    }
    PerfSpan perf(program.pid(), name);
    const long cpuBefore = cpuTicks(program.pid());
    const long long idleBefore = runNs(program.pid());
    const auto start = Steady::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int k = 0; k < perClient; ++k) {
                if (spacing.count() > 0 && k > 0) std::this_thread::sleep_for(spacing);
                const auto sent = Steady::now();
                if (!sessions[static_cast<std::size_t>(c)].exchange(fds[static_cast<std::size_t>(c)], k)) {
                    ++failed;
                    break;
                }
                latencies[static_cast<std::size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Steady::now() - sent).count());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    result.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    result.cpuMs = ticksToMs(cpuTicks(program.pid()) - cpuBefore);
    if (untilIdle) result.cpuToIdleMs = cpuUntilIdle(program.pid(), idleBefore);
    for (int fd : fds) ::close(fd);
    for (auto& l : latencies) result.latenciesMs.insert(result.latenciesMs.end(), l.begin(), l.end());
    result.failed = failed.load();
    return result;
}

void printPhase(const PhaseResult& r) {
    const double count = static_cast<double>(r.latenciesMs.size());
    std::printf("%-34s %5zu acked%s %7.0f /s  p50 %7.2f  p99 %7.2f  max %7.2f ms  CPU %6.2f ms/msg\n", r.name.c_str(),
                r.latenciesMs.size(), r.failed ? " (FAILED)" : "        ", count / r.seconds,
                percentile(r.latenciesMs, 0.5), percentile(r.latenciesMs, 0.99),
                r.latenciesMs.empty() ? 0.0 : *std::max_element(r.latenciesMs.begin(), r.latenciesMs.end()),
                count > 0 ? r.cpuMs / count : 0.0);
    std::fflush(stdout);
}

Client printerClient(std::atomic<int>& nextNumber) {
    return Client{.open =
                      [] {
                          const int fd = bench::connectLoopback(kPrinterPort);
                          if (fd >= 0 && !readExactly(fd, kAsbBytes)) {
                              ::close(fd);
                              return -1;
                          }
                          return fd;
                      },
                  .exchange = [&nextNumber](int fd, int) {
                      return sendAll(fd, cloverJob(nextNumber++, kItems)) && readExactly(fd, kAsbBytes);
                  }};
}

std::string posOrderId(int client, int k) { return "pos-" + std::to_string(client) + "-" + std::to_string(k); }

// A point of sale: ORDER_NEW of its own orders, or ORDER_UPDATE of the notes
// of every item of the orders it sent before.
Client posClient(int client, bool update, int round) {
    auto reader = std::make_shared<LineReader>();
    return Client{.open =
                      [reader] {
                          reader->fd = bench::connectLoopback(kPosPort);
                          return reader->fd;
                      },
                  .exchange = [reader, client, update, round](int fd, int k) {
                      const std::string id = posOrderId(client, k);
                      const std::string messageId =
                          (update ? "upd-" + std::to_string(round) + "-" : "new-") + id;
                      std::string line;
                      if (update) {
                          Json changes{
                              {"items_note_updated", bench::posItems(id, "Note " + std::to_string(round), kItems)}};
                          line = posLine("ORDER_UPDATE", messageId, {{"order_id", id}, {"changes", changes}});
                      } else {
                          Json order{{"id", id},
                                     {"order_number", std::to_string(client) + std::to_string(1000 + k)},
                                     {"table_number", "12"},
                                     {"items", bench::posItems(id, "Well done", kItems)}};
                          line = posLine("ORDER_NEW", messageId, {{"order", order}});
                      }
                      return sendAll(fd, line) && reader->waitFor("ORDER_ACK", messageId);
                  }};
}

// One peer station on one connection.
struct Peer {
    std::int64_t sequence = 0;
    std::string command(const std::string& type, Json payload) {
        ++sequence;
        return Json{{"type", type},
                    {"version", "1.0"},
                    {"timestamp", 1},
                    {"message_id", "peer-" + std::to_string(sequence)},
                    {"source_id", "KDS-BENCHPEER"},
                    {"payload", std::move(payload)},
                    {"delivery_stream_id", "bench-peer-stream"},
                    {"delivery_sequence", sequence}}
                   .dump() +
               "\n";
    }
};

Client peerClient(Peer& peer, std::function<std::string(Peer&, int)> make) {
    auto reader = std::make_shared<LineReader>();
    return Client{.open =
                      [reader] {
                          reader->fd = bench::connectLoopback(kCommandPort);
                          return reader->fd;
                      },
                  .exchange = [reader, &peer, make](int fd, int k) {
                      const std::string line = make(peer, k);
                      const std::string messageId = "\"peer-" + std::to_string(peer.sequence) + "\"";
                      return sendAll(fd, line) && reader->waitFor("SCREEN_COMM_ACK", messageId);
                  }};
}

CpuSpan idleCpu(const Program& program, std::chrono::seconds span) {
    const CpuMark before = cpuMark(program.pid());
    std::this_thread::sleep_for(span);
    return cpuSince(program.pid(), before);
}

// Lets the blink of the phase before end (10 s) before the next one starts.
void settle() { std::this_thread::sleep_for(std::chrono::seconds(11)); }

// A fresh copy of the prepared home for each program, so every phase starts
// with the same 250 orders on the board.
fs::path copyHome(const fs::path& prepared) {
    const fs::path home = bench::freshFolder("kds-whole-program-run");
    fs::copy(prepared, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return home;
}

void reportEnd(const Program& program, const fs::path& home) {
    std::printf("%-34s %.1f MB\n", "  resident at the end",
                bench::residentMb(program.pid()));
    // What it logged besides the announcements a namespace without routes refuses.
    std::istringstream errors(program.errors());
    std::string line;
    int shown = 0;
    while (std::getline(errors, line) && shown < 5) {
        if (line.find("UDPDiscovery") != std::string::npos) continue;
        std::printf("  program: %s\n", line.c_str());
        ++shown;
    }
    std::fflush(stdout);
    (void)home;
}

// --- two board sizes --------------------------------------------------------------

// The figures of one program at one board size, one value per round.
struct BoardFigures {
    std::vector<double> ticketCpu, ticketCpuToIdle, ticketRate, ticketP99;
    std::vector<double> posCpu, posCpuToIdle, posRate, posP99;
};

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double perMessage(double ms, const PhaseResult& r) {
    return r.latenciesMs.empty() ? 0.0 : ms / static_cast<double>(r.latenciesMs.size());
}
double perSecond(const PhaseResult& r) { return static_cast<double>(r.latenciesMs.size()) / r.seconds; }

// Phases longer than the board's cap, so that at 250 orders every message
// removes the oldest order; at 50 the board reaches the cap after 200.
constexpr int kBoardTickets = 260;
constexpr int kBoardPosClients = 8;
constexpr int kBoardPosPerClient = 33;

// Each program in turn at each board size, `rounds` times, the order of the
// programs and of the sizes alternating from round to round, each phase on
// a fresh start of the program over a fresh copy of its prepared home.
void runBoards(const std::vector<QString>& programs, const std::vector<std::pair<int, fs::path>>& sizes, int rounds,
               std::vector<fs::path>& homes, std::atomic<int>& ticketNumber) {
    std::vector<std::vector<BoardFigures>> figures(programs.size(), std::vector<BoardFigures>(sizes.size()));
    const auto load = [] { return bench::loadAverage(1); };
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t pi = 0; pi < programs.size(); ++pi) {
            const std::size_t p = round % 2 ? programs.size() - 1 - pi : pi;
            for (std::size_t si = 0; si < sizes.size(); ++si) {
                const std::size_t z = (round + pi) % 2 ? sizes.size() - 1 - si : si;
                const auto& [orders, prepared] = sizes[z];
                BoardFigures& f = figures[p][z];
                const std::string tag = "p" + std::to_string(p + 1) + " " + std::to_string(orders) + " orders";
                {
                    const fs::path home = homes.emplace_back(copyHome(prepared));
                    Program program(programs[p], home);
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    const PhaseResult r =
                        runPhase(program, tag + ", tickets", 1, kBoardTickets,
                                 [&](int) { return printerClient(ticketNumber); }, {}, true);
                    printPhase(r);
                    std::printf("%-34s CPU %6.2f ms/msg until idle, load %s\n", "", perMessage(r.cpuToIdleMs, r),
                                load().c_str());
                    if (r.failed) throw std::runtime_error(tag + ": a ticket failed; stderr: " + program.errors());
                    f.ticketCpu.push_back(perMessage(r.cpuMs, r));
                    f.ticketCpuToIdle.push_back(perMessage(r.cpuToIdleMs, r));
                    f.ticketRate.push_back(perSecond(r));
                    f.ticketP99.push_back(percentile(r.latenciesMs, 0.99));
                }
                {
                    const fs::path home = homes.emplace_back(copyHome(prepared));
                    Program program(programs[p], home);
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    const PhaseResult r =
                        runPhase(program, tag + ", POS NEW x8", kBoardPosClients, kBoardPosPerClient,
                                 [&](int c) { return posClient(c, false, 0); }, {}, true);
                    printPhase(r);
                    std::printf("%-34s CPU %6.2f ms/msg until idle, load %s\n", "", perMessage(r.cpuToIdleMs, r),
                                load().c_str());
                    if (r.failed) throw std::runtime_error(tag + ": an ORDER_NEW failed; stderr: " + program.errors());
                    f.posCpu.push_back(perMessage(r.cpuMs, r));
                    f.posCpuToIdle.push_back(perMessage(r.cpuToIdleMs, r));
                    f.posRate.push_back(perSecond(r));
                    f.posP99.push_back(percentile(r.latenciesMs, 0.99));
                }
            }
        }
    }
    std::printf("\nmedians over %d rounds; ratio = largest board / smallest board\n", rounds);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("p%zu %s\n", p + 1, programs[p].toLocal8Bit().constData());
        const auto row = [&](const char* what, std::vector<double> BoardFigures::*field, const char* unit) {
            std::printf("  %-34s", what);
            for (std::size_t z = 0; z < sizes.size(); ++z) {
                std::printf("  %3d: %8.2f %s", sizes[z].first, median(figures[p][z].*field), unit);
            }
            const double first = median(figures[p].front().*field);
            std::printf("  ratio %.2f\n", first > 0 ? median(figures[p].back().*field) / first : 0.0);
        };
        row("CPU per printed ticket, to ack", &BoardFigures::ticketCpu, "ms");
        row("CPU per printed ticket, to idle", &BoardFigures::ticketCpuToIdle, "ms");
        row("printed tickets a second", &BoardFigures::ticketRate, "/s");
        row("printed ticket p99", &BoardFigures::ticketP99, "ms");
        row("CPU per ORDER_NEW x8, to ack", &BoardFigures::posCpu, "ms");
        row("CPU per ORDER_NEW x8, to idle", &BoardFigures::posCpuToIdle, "ms");
        row("ORDER_ACK a second, 8 clients", &BoardFigures::posRate, "/s");
        row("ORDER_ACK p99, 8 clients", &BoardFigures::posP99, "ms");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    kds::test::ScopedNetNamespace network;
    if (!network.entered()) {
        std::fprintf(stderr, "whole_program_bench: needs a private network namespace (%s)\n",
                     network.skippedReason().c_str());
        return 1;
    }
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QCoreApplication::applicationDirPath() + "/../src/velkokds_clover";
    const std::string phases = argc > 2 ? "," + std::string(argv[2]) + "," : ",start,printer1,printer4,pos,station,";
    auto selected = [&](const char* phase) { return phases.find("," + std::string(phase) + ",") != std::string::npos; };
    const fs::path prepared = bench::freshFolder("kds-whole-program-bench");
    std::vector<fs::path> homes;
    int status = 0;
    try {
        const fs::path dataFolder = prepared / "Documents" / CloverEnvironment::current().dataDirectoryName();
        setLogSink([](bool, std::string_view) {});
        prepareStore(dataFolder);
        setLogSink(nullptr);
        {
            // The first start makes the settings record and the link identity.
            Program first(path, prepared);
        }
        fs::remove(prepared / "program.log");
        fs::remove(prepared / "program.err");
        std::printf("program %s; each phase starts it afresh with %d orders of %d items on the board and %d "
                    "completed\n",
                    path.toLocal8Bit().constData(), kActiveOrders, kItems, kCompletedOrders);
        std::atomic<int> ticketNumber{20000};

        if (selected("boards")) {
            std::vector<QString> programs{path};
            if (argc > 3) programs.push_back(QString::fromLocal8Bit(argv[3]));
            std::vector<std::pair<int, fs::path>> sizes;
            for (int orders : {50, kActiveOrders}) {
                const fs::path home = homes.emplace_back(bench::freshFolder("kds-whole-program-board"));
                setLogSink([](bool, std::string_view) {});
                prepareStore(home / "Documents" / CloverEnvironment::current().dataDirectoryName(), orders);
                setLogSink(nullptr);
                { Program first(path, home); }
                fs::remove(home / "program.log");
                fs::remove(home / "program.err");
                sizes.emplace_back(orders, home);
            }
            const char* roundsText = std::getenv("KDS_BENCH_ROUNDS");
            const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 3;
            std::printf("boards: %d and %d planted orders of %d items (created %lld s apart), %d completed; "
                        "%d printed tickets from 1 client, %d ORDER_NEW from %d clients per phase\n",
                        sizes.front().first, sizes.back().first, kItems,
                        static_cast<long long>(kPlantedSpacing.count()), kCompletedOrders, kBoardTickets,
                        kBoardPosClients * kBoardPosPerClient, kBoardPosClients);
            runBoards(programs, sizes, rounds, homes, ticketNumber);
        }

        if (selected("start")) {
            const fs::path home = homes.emplace_back(copyHome(prepared));
            Program program(path, home);
            std::printf("start: first frame after %ld ms, port 9100 open after %.0f ms\n", program.firstFrameMs,
                        program.portOpenMs);
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::printf("%-34s %.1f MB\n", "resident 3 s after start",
                        bench::residentMb(program.pid()));
            std::optional<PerfSpan> quietPerf;
            quietPerf.emplace(program.pid(), "12 s quiet");
            const CpuSpan quiet = idleCpu(program, std::chrono::seconds(12));
            quietPerf.reset();
            std::printf("%-34s CPU %6.1f ms (clock ticks: %.0f ms)\n", "12 s quiet, no new order", quiet.ms,
                        quiet.tickMs);
            std::fflush(stdout);
            // One new order and the 12 s after it.
            Client one = printerClient(ticketNumber);
            const int fd = one.open();
            std::optional<PerfSpan> perf;
            perf.emplace(program.pid(), "after one printed ticket");
            const CpuMark before = cpuMark(program.pid());
            const auto start = Steady::now();
            if (fd < 0 || !one.exchange(fd, 0)) throw std::runtime_error("the single ticket was not acknowledged; stderr: " + program.errors());
            std::this_thread::sleep_until(start + std::chrono::seconds(12));
            ::close(fd);
            const CpuSpan afterTicket = cpuSince(program.pid(), before);
            perf.reset();
            std::printf("%-34s CPU %6.1f ms (clock ticks: %.0f ms)\n", "12 s after one printed ticket",
                        afterTicket.ms, afterTicket.tickMs);
            std::fflush(stdout);
            // Bumps of the board's orders, one at a time.
            Peer peer;
            const PhaseResult bumps = runPhase(
                program, "station bump, 1 peer, 0.5 s apart", 1, 20,
                [&](int) {
                    return peerClient(peer, [](Peer& p, int k) {
                        return p.command("ORDER_SYNC", {{"action", "bump"},
                                                        {"order_id", activeId(120 + k)},
                                                        {"order_number", std::to_string(1120 + k)}});
                    });
                },
                std::chrono::milliseconds(500));
            printPhase(bumps);
            if (bumps.latenciesMs.size() >= 10) {
                auto mean = [&](std::size_t from, std::size_t to) {
                    double sum = 0;
                    for (std::size_t i = from; i < to; ++i) sum += bumps.latenciesMs[i];
                    return sum / static_cast<double>(to - from);
                };
                const std::size_t n = bumps.latenciesMs.size();
                std::printf("%-34s first 5 %.2f ms, last 5 %.2f ms; the first %.2f ms, the last %.2f ms\n",
                            "  bump acknowledgement, mean of", mean(0, 5), mean(n - 5, n), bumps.latenciesMs.front(),
                            bumps.latenciesMs.back());
            }
            reportEnd(program, home);
        }
        if (selected("printer1")) {
            const fs::path home = homes.emplace_back(copyHome(prepared));
            Program program(path, home);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            printPhase(runPhase(program, "printed tickets, 1 client", 1, 200,
                                [&](int) { return printerClient(ticketNumber); }));
            reportEnd(program, home);
        }
        if (selected("printer4")) {
            const fs::path home = homes.emplace_back(copyHome(prepared));
            Program program(path, home);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            printPhase(runPhase(program, "printed tickets, 4 clients", 4, 50,
                                [&](int) { return printerClient(ticketNumber); }));
            reportEnd(program, home);
        }
        if (selected("pos")) {
            const fs::path home = homes.emplace_back(copyHome(prepared));
            Program program(path, home);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            printPhase(runPhase(program, "POS ORDER_NEW 20 items, 8 clients", 8, 25,
                                [&](int c) { return posClient(c, false, 0); }));
            settle();
            printPhase(runPhase(program, "POS ORDER_UPDATE 20 items, 8 clnts", 8, 25,
                                [&](int c) { return posClient(c, true, 1); }));
            reportEnd(program, home);
        }
        if (selected("station")) {
            const fs::path home = homes.emplace_back(copyHome(prepared));
            Program program(path, home);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Peer peer;
            printPhase(runPhase(program, "station ITEM_STATUS, 1 peer", 1, 200, [&](int) {
                return peerClient(peer, [](Peer& p, int k) {
                    const int order = 200 + k % 40;
                    return p.command("ITEM_STATUS",
                                     {{"order_id", activeId(order)},
                                      {"item_id", activeId(order) + "-line-" + std::to_string(k / 40 % kItems)},
                                      {"remaining_quantity", 0},
                                      {"is_completed", true}});
                });
            }));
            reportEnd(program, home);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whole_program_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(prepared, ignored);
    for (const auto& home : homes) fs::remove_all(home, ignored);
    return status;
}
