// A long service compressed: the real program driven from outside through
// its ports with tens of thousands of orders, offscreen with the software
// renderer, in a private network namespace (root needed). Each order is a
// 20-item ORDER_NEW from the point of sale (port 9102) followed by an
// ORDER_UPDATE of its notes, or, one in ten, a printed ticket (port 9100);
// 200 orders later a peer station (port 34444) bumps it, so the board stays
// near 200 orders; one order in a hundred is recalled from the completed
// list 50 orders after its bump and bumped again 100 orders later.
//
// Every 1,000 orders it prints the program's resident memory, the load of
// the machine, and the sizes of the store's files, whose records the
// program keeps in memory (the completed orders above all). The program has
// no switch of its own to report its structures from inside: the sizes of
// the engine's bounded structures are printed by soak_engine_bench, which
// runs the same wiring in process.
//
// Several programs given on the command line soak one after another in the
// same run, so their figures compare under the same load; the table at the
// end sets their resident memory side by side.
//
// Run: ./build/bench/soak_program_bench [orders [program...]]
// (default: 12,000 orders through ../src/velkokds_clover beside this
// program). Each program's home goes under $KDS_BENCH_DIR (default: the
// system temporary folder) and is deleted at the end.
#include "bench_program.h"
#include "support/net_namespace.h"

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data/datasources/network/star_raster_ticket.h"
#include "data/models/clover_printed_ticket.h"
#include "services/clover/clover_environment.h"
#include "services/clover/clover_print_sync_identity.h"

namespace {

namespace fs = std::filesystem;
using namespace kds;
using bench::LineReader;
using bench::loadAverage;
using bench::posLine;
using bench::readExactly;
using bench::sendAll;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace kds::bench::soak;

constexpr std::uint16_t kPrinterPort = 9100;
constexpr std::uint16_t kPosPort = 9102;
constexpr std::uint16_t kCommandPort = 34444;
constexpr std::size_t kAsbBytes = 11;
// A service of this many orders ends after at most this long.
constexpr std::chrono::minutes kTimeLimit{30};

// Once its printer, point-of-sale and command ports answer.
class Program {
public:
    Program(const QString& path, const fs::path& home) : _process(path, home) {
        bench::waitForLoopbackPorts({kPrinterPort, kPosPort, kCommandPort}, bench::PortWait{.giveUpAfter = 60000});
    }
    qint64 pid() const { return _process.pid(); }
    std::string errors() const { return _process.errors(); }

private:
    bench::ProgramProcess _process;
};

// The point of sale, the printer's client and the peer station, each on one
// connection, with one message in flight until its acknowledgement.
class Service {
public:
    explicit Service(int firstTicket) : _firstTicket(firstTicket) {
        // A stall of half a minute counts as a missing acknowledgement.
        _pos.fd = bench::connectLoopback(kPosPort, 30);
        _peer.fd = bench::connectLoopback(kCommandPort, 30);
        _printer = bench::connectLoopback(kPrinterPort, 30);
        if (_pos.fd < 0 || _peer.fd < 0 || _printer < 0 || !readExactly(_printer, kAsbBytes)) {
            throw std::runtime_error("no connection");
        }
    }
    ~Service() {
        for (int fd : {_pos.fd, _peer.fd, _printer}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Order `n` (from 1) with what falls due after it; what was not
    // acknowledged, or empty.
    std::string serve(int n) {
        const std::string id = _orderId(n);
        if (n % kPrintedEvery == 0) {
            if (!sendAll(_printer, bench::cloverJob(_firstTicket + n, kItems)) || !readExactly(_printer, kAsbBytes)) {
                return "printed ticket " + id;
            }
        } else {
            const Json order{{"id", id},
                             {"order_number", std::to_string(n)},
                             {"table_number", std::to_string(n % 40)},
                             {"items", bench::posItems(id, "Well done", kItems)}};
            const Json changes{{"items_note_updated", bench::posItems(id, "No salt " + std::to_string(n), kItems)}};
            if (!_posMessage("ORDER_NEW", "new-" + id, {{"order", order}})) return "ORDER_NEW " + id;
            if (!_posMessage("ORDER_UPDATE", "upd-" + id, {{"order_id", id}, {"changes", changes}})) {
                return "ORDER_UPDATE " + id;
            }
        }
        _due[n + kBumpAfter].push_back({"bump", id});
        if (n % kRecallEvery == 0) _due[n + kBumpAfter + kRecallAfterBump].push_back({"recall", id});
        for (const auto& [action, orderId] : _due[n]) {
            if (!_station(action, orderId)) return action + " " + orderId;
            if (action == "recall") _due[n + kBumpAfter / 2].push_back({"bump", orderId});
        }
        _due.erase(n);
        return {};
    }

private:
    std::string _orderId(int n) const {
        if (n % kPrintedEvery != 0) return "soak-" + std::to_string(n);
        // A printed ticket as the station names it to its peers: by its printed text.
        const std::string job = bench::cloverJob(_firstTicket + n, kItems);
        const auto document = StarRasterTicket::decodeTextDocument(
            std::span(reinterpret_cast<const std::uint8_t*>(job.data()), job.size()));
        if (!document) throw std::runtime_error("the printed ticket does not read");
        return CloverPrintSyncIdentity::orderId(
            CloverPrintedTicket::fromText(document->text(), document->blocks(), "soak", KdsDateTime::now()));
    }
    bool _posMessage(const std::string& type, const std::string& messageId, Json payload) {
        return sendAll(_pos.fd, posLine(type, messageId, std::move(payload))) &&
               _pos.waitFor("ORDER_ACK", messageId);
    }
    bool _station(const std::string& action, const std::string& orderId) {
        ++_sequence;
        const std::string messageId = "soak-peer-" + std::to_string(_sequence);
        const std::string line = Json{{"type", "ORDER_SYNC"},
                                      {"version", "1.0"},
                                      {"timestamp", 1},
                                      {"message_id", messageId},
                                      {"source_id", "KDS-SOAKPEER"},
                                      {"payload", {{"action", action}, {"order_id", orderId}}},
                                      {"delivery_stream_id", "soak-peer-stream"},
                                      {"delivery_sequence", _sequence}}
                                     .dump() +
                                 "\n";
        return sendAll(_peer.fd, line) && _peer.waitFor("SCREEN_COMM_ACK", "\"" + messageId + "\"");
    }

    int _firstTicket;
    LineReader _pos;
    LineReader _peer;
    int _printer = -1;
    std::int64_t _sequence = 0;
    std::map<int, std::vector<std::pair<std::string, std::string>>> _due;
};

struct Mark {
    int orders = 0;
    double residentMb = 0;
    double seconds = 0;
    std::string load;
};

std::string storeSizes(const fs::path& dataFolder) {
    std::ostringstream out;
    for (const char* box : {"orders", "completed_orders", "settings", "statistics"}) {
        std::error_code error;
        const auto bytes = fs::file_size(dataFolder / (std::string(box) + ".hive"), error);
        out << " " << box << " " << (error ? 0 : bytes / 1024) << "k";
    }
    return out.str();
}

std::vector<Mark> soak(const QString& path, int orders, int firstTicket) {
    const fs::path home = bench::freshFolder("kds-soak-program");
    const fs::path dataFolder = home / "Documents" / CloverEnvironment::current().dataDirectoryName();
    std::vector<Mark> marks;
    bool keepHome = false;
    try {
        Program program(path, home);
        // The first frame, the engine and the listeners settle before the service.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto start = Steady::now();
        auto mark = [&](int served) {
            const Mark m{served, bench::residentMb(program.pid()),
                         std::chrono::duration<double>(Steady::now() - start).count(), loadAverage(2)};
            marks.push_back(m);
            std::printf("%6d orders %8.1f s  resident %7.1f MB  load %s  store:%s\n", m.orders, m.seconds,
                        m.residentMb, m.load.c_str(), storeSizes(dataFolder).c_str());
            std::fflush(stdout);
        };
        mark(0);
        Service service(firstTicket);
        for (int n = 1; n <= orders; ++n) {
            if (const std::string failed = service.serve(n); !failed.empty()) {
                std::printf("  order %d: %s was not acknowledged (the program %s); its output stays in %s\n", n,
                            failed.c_str(), ::kill(static_cast<pid_t>(program.pid()), 0) == 0 ? "runs" : "ended",
                            home.c_str());
                keepHome = true;
                break;
            }
            if (n % kReportEvery == 0) mark(n);
            if (Steady::now() - start > kTimeLimit) {
                std::printf("time limit reached after %d orders\n", n);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::printf("  5 s after the last order: resident %.1f MB\n",
                    bench::residentMb(program.pid()));
        std::istringstream errors(program.errors());
        std::string line;
        for (int shown = 0; std::getline(errors, line) && shown < 5;) {
            if (line.find("UDPDiscovery") != std::string::npos) continue;
            std::printf("  program: %s\n", line.c_str());
            ++shown;
        }
    } catch (const std::exception& error) {
        std::printf("  soak stopped: %s\n", error.what());
    }
    std::fflush(stdout);
    std::error_code ignored;
    if (!keepHome) fs::remove_all(home, ignored);
    return marks;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    kds::test::ScopedNetNamespace network;
    if (!network.entered()) {
        std::fprintf(stderr, "soak_program_bench: needs a private network namespace (%s)\n",
                     network.skippedReason().c_str());
        return 1;
    }
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12000;
    std::vector<QString> programs;
    for (int i = 2; i < argc; ++i) programs.push_back(QString::fromLocal8Bit(argv[i]));
    if (programs.empty()) programs.push_back(bench::programBesideBench());
    std::vector<std::vector<Mark>> results;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        std::printf("program %zu: %s, %d orders\n", p + 1, programs[p].toLocal8Bit().constData(), orders);
        results.push_back(soak(programs[p], orders, 10000 + static_cast<int>(p) * 1000000));
    }
    std::printf("\nresident MB at each %d orders (load 1 and 5 min)\n%8s", kReportEvery, "orders");
    for (std::size_t p = 0; p < programs.size(); ++p) std::printf("  %20s", ("program " + std::to_string(p + 1)).c_str());
    std::printf("\n");
    std::size_t rows = 0;
    for (const auto& marks : results) rows = std::max(rows, marks.size());
    for (std::size_t row = 0; row < rows; ++row) {
        int served = 0;
        for (const auto& marks : results) {
            if (row < marks.size()) served = marks[row].orders;
        }
        std::printf("%8d", served);
        for (const auto& marks : results) {
            if (row < marks.size()) {
                std::printf("  %7.1f (%11s)", marks[row].residentMb, marks[row].load.c_str());
            } else {
                std::printf("  %20s", "-");
            }
        }
        std::printf("\n");
    }
    for (std::size_t p = 0; p < results.size(); ++p) {
        const auto& marks = results[p];
        if (marks.size() > 6) {
            std::printf("program %zu: from 2,000 to 6,000 orders %+.1f MB; over the last 4,000 %+.1f MB\n", p + 1,
                        marks[6].residentMb - marks[2].residentMb,
                        marks.back().residentMb - marks[marks.size() > 4 ? marks.size() - 5 : 0].residentMb);
        }
    }
    return 0;
}
