#pragma once
// The order engine wired as the station wires it, over a store in a fresh
// folder under $KDS_BENCH_DIR (default: the system temporary folder) that is
// deleted with the object. The store and the sound player are opened; the
// engine is built but not started.
#include <QProcessEnvironment>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "services/audio/audio_service.h"
#include "services/audio/silent_audio_player.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/loopback_discovery.h"
#include "ui/widgets/order_card/order_card_presenter.h"

struct ssl_st;
struct ssl_ctx_st;

namespace kds::bench {

// A ticket as a point of sale sends it: 20 lines with a modifier and a note.
Order makeBenchTicket(const std::string& id, const std::string& orderNumber, const KdsDateTime& createdAt);

// A new empty folder "<prefix>-XXXXXX" under $KDS_BENCH_DIR or the temporary folder.
std::filesystem::path freshFolder(const std::string& prefix);

// The card context of a board at ten minutes past the epoch with default
// settings: no highlight, no search, nothing flashing.
OrderCardContext benchCardContext();

// The process's resident memory as /proc/self/status gives it ("36960 kB"),
// or "unknown".
std::string residentMemory();

// main() of a benchmark without a screen: a QCoreApplication, then
// `beforeRun` (when given) and the selected benchmarks.
int runCoreBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun = {});

// main() of a benchmark that lays out text: an offscreen QGuiApplication
// with the application's fonts, then the selected benchmarks.
int runGuiBenchmarks(int argc, char** argv);

struct BenchEngine {
    // quietLog: drop the engine's log lines while it lives.
    explicit BenchEngine(const std::string& folderPrefix, bool quietLog = true);
    ~BenchEngine();
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;

    std::filesystem::path folder;
    FakeClock clock{KdsDateTime::now()};
    FakeScheduler scheduler{&clock};
    std::unique_ptr<HiveDatabase> db = std::make_unique<HiveDatabase>(folder, clock);
    OrderLocalDataSource source{*db, clock};
    OrderRepositoryImpl repository{source};
    // Loopback only, announcing nowhere: a benchmark never sends multicast.
    UDPDiscovery discovery{clock, scheduler, test::loopbackDiscoveryOptions()};
    ScreenCommOutbox outbox{ScreenCommOutbox::callbacksFor(*db)};
    ScreenCommunicationService screenComm{discovery, outbox, clock};
    TCPServer tcp;
    POSCommunicationService pos{tcp, [] { return false; }, [] { return std::optional<std::string>(); },
                                [] { return std::string(); }, &clock};
    AudioService audio{[] { return std::make_unique<SilentAudioPlayer>(); }};
    PrinterConnection printerConnection;
    PrinterService printer{printerConnection};
    OrderService engine{repository, pos, screenComm, audio, printer, clock, scheduler};
};

// A Clover kitchen ticket as a Star line-mode job of `items` lines, laid out
// as samples/ has it; `number` makes each one a different ticket.
std::string cloverJob(int number, int items);

// A TCP connection to `address`:`port`, from the source address `from` when
// given, with TCP_NODELAY and send and receive time-outs of `timeoutSeconds`;
// not inherited by programs started later. Its descriptor, or -1 when refused.
int connectTcp(const char* address, std::uint16_t port, int timeoutSeconds, const char* from = nullptr);
// The same to `port` on 127.0.0.1.
int connectLoopback(std::uint16_t port, int timeoutSeconds = 10);

// A field in kB of /proc/<pid>/status ("VmRSS:", "VmHWM:"), when it reads.
std::optional<long> processStatusKb(long long pid, const char* field = "VmRSS:");

// Reads and drops `count` bytes from a socket; false when it ends first.
bool readExactly(int fd, std::size_t count);

// Writes all of `bytes` to a socket (no SIGPIPE); false when it fails first.
bool sendAll(int fd, const std::string& bytes);

// The value at fraction `p` (0..1) of the sorted values; 0 when there are none.
double percentile(std::vector<double> values, double p);

// Reads lines from a socket until one holds both texts; false when the
// connection ends first.
struct LineReader {
    int fd = -1;
    std::string buffer;
    bool waitFor(const std::string& a, const std::string& b);
};

// One line read from a TLS connection, without its newline; empty when the
// connection ends first.
std::string readTlsLine(ssl_st* ssl);

// The environment the benchmarks that start the real program give it: its
// home in `home`, offscreen with the software renderer unless set already.
QProcessEnvironment programEnvironment(const std::filesystem::path& home);

// One pairing with the link on the connected descriptor `fd`, which it closes:
// true when the station answered "configured". An empty `screenId` pairs with
// the id the station's hello names.
bool pairOverTls(ssl_ctx_st* context, int fd, const std::string& screenId = {});

} // namespace kds::bench
