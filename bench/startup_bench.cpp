// Start-up time of the real program with a full store: 250 active orders of
// 20 items and 100 completed ones, stored through the real repositories in a
// data folder under a temporary home. The program is started several times
// (offscreen); each run is timed up to its first frame, which it reports as
// "VelkoKDS Clover: first frame after <N> ms" (measured from its process
// start), and its resident memory is read from /proc/<pid>/status at that
// moment. Then it waits until port 9100 (the printer emulation, opened once
// the back end starts after the first frame) takes a connection, timed from
// the start too. A first run that makes the settings record and the link
// identity is not counted.
//
// With KDS_BENCH_AT_LIMITS=1 every order is the largest the order limits
// allow (250 items, each with as many one-letter modifiers as the stored
// record's bound leaves room for).
//
// Each run then reads the peak resident memory (VmHWM) when the port opens,
// and the resident memory and its peak 3 s after the start, once the board
// (filled after the first frame) has settled.
//
// Run: ./build-X/bench/startup_bench [path/to/velkokds_clover] [runs]
// (default: ../src/velkokds_clover beside this program, 7 runs). The home
// goes under $KDS_BENCH_DIR (default: the system temporary folder) and is
// deleted at the end. The program starts its station network right after its
// first frame, so it runs in a private network namespace (root needed): its
// announcements never reach the machine's own network.
#include "bench_engine.h"
#include "support/net_namespace.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/models/order_json_text.h"
#include "data/models/order_limits.h"
#include "data/repositories/order_repository.h"
#include "services/clover/clover_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace kds;
using kds::test::runTask;

constexpr int kActiveOrders = 250;
constexpr int kCompletedOrders = 100;
constexpr int kItemsPerOrder = 20;

bool atLimits() {
    const char* flag = std::getenv("KDS_BENCH_AT_LIMITS");
    return flag && std::string(flag) == "1";
}

// 250 items of `modifiersEach` one-letter modifiers.
Order largeOrder(const std::string& id, const KdsDateTime& createdAt, std::size_t modifiersEach) {
    std::vector<OrderItem> items;
    for (std::size_t i = 0; i < kMaxOrderItems; ++i) {
        OrderItem::Fields f{.id = id + "-" + std::to_string(i), .name = "x", .quantity = 1, .receivedAt = createdAt};
        for (std::size_t m = 0; m < modifiersEach; ++m) f.modifiers.push_back(Modifier(Modifier::Fields{.id = "m", .text = "a"}));
        items.emplace_back(std::move(f));
    }
    return Order(Order::Fields{.id = id, .posOrderId = id, .orderNumber = id, .type = OrderType::dineIn,
                               .items = std::move(items), .createdAt = createdAt});
}

// The largest order the limits take: the most modifiers per item that pass.
Order largestOrder(const std::string& id, const KdsDateTime& createdAt) {
    static std::size_t each = [&] {
        // KDS_BENCH_MODIFIERS=<n> sets the modifiers per item instead (a store
        // of smaller orders, to see how start-up grows).
        if (const char* fixed = std::getenv("KDS_BENCH_MODIFIERS")) {
            const auto n = static_cast<std::size_t>(std::atoi(fixed));
            std::printf("orders: %zu items of %zu modifiers, a record of %zu bytes\n", kMaxOrderItems, n,
                        orderJsonText(largeOrder("limit-probe-0000", createdAt, n)).size());
            return n;
        }
        std::size_t low = 0, high = kMaxItemLines;
        while (low < high) {
            const std::size_t mid = (low + high + 1) / 2;
            if (orderLimitProblem(largeOrder("limit-probe-0000", createdAt, mid)))
                high = mid - 1;
            else
                low = mid;
        }
        std::printf("largest order: %zu items of %zu modifiers, a record of %zu bytes\n", kMaxOrderItems, low,
                    orderJsonText(largeOrder("limit-probe-0000", createdAt, low)).size());
        return low;
    }();
    return largeOrder(id, createdAt, each);
}

Order makeOrder(const std::string& id, const KdsDateTime& createdAt) {
    if (atLimits()) return largestOrder(id, createdAt);
    return bench::makeBenchTicket(id, std::to_string(1000 + std::stoi(id.substr(id.find('-') + 1))), createdAt);
}

// The orders as the station would have stored them, in the folder the
// program opens for this home.
void prepareStore(const fs::path& dataFolder) {
    SystemClock clock;
    HiveDatabase db(dataFolder, clock);
    runTask(db.init());
    OrderLocalDataSource source(db, clock);
    OrderRepositoryImpl repository(source);
    const auto now = clock.now();
    for (int i = 0; i < kActiveOrders; ++i) runTask(repository.saveOrder(makeOrder("active-" + std::to_string(i), now)));
    for (int i = 0; i < kCompletedOrders; ++i) {
        auto order = makeOrder("done-" + std::to_string(i), now).copyWith([&](Order::Fields& f) { f.completedAt = now; });
        runTask(repository.completeOrder(order));
    }
    if (repository.getActiveOrders().size() != static_cast<std::size_t>(kActiveOrders) ||
        repository.getCompletedOrders(kCompletedOrders).size() != static_cast<std::size_t>(kCompletedOrders)) {
        throw std::runtime_error("the prepared store does not hold the expected orders");
    }
}


struct Run {
    double wallMs = 0;       // from QProcess::start to the line read here
    long reportedMs = 0;     // the program's own figure, from its process start
    long residentKb = 0;
    double printerPortMs = -1; // from QProcess::start to the first connection on 9100
    long peakKb = -1;          // VmHWM then
    long settledKb = -1;       // VmRSS 3 s after the start (or when the port opened, if later)
    long settledPeakKb = -1;   // VmHWM then
};

bool printerPortOpen() {
    const int fd = bench::connectLoopback(9100);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Starts the program and waits for its first-frame line; then stops it.
Run startOnce(const QString& program, const fs::path& home) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("XDG_DOCUMENTS_DIR");
    if (!environment.contains("QT_QPA_PLATFORM")) environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);

    static const std::regex firstFrame("VelkoKDS Clover: first frame after ([0-9]+) ms");
    std::optional<Run> run;
    std::string pending;
    QElapsedTimer timer;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        pending += process.readAllStandardOutput().toStdString();
        std::size_t end;
        while (!run && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::smatch match;
            if (std::regex_search(line, match, firstFrame)) {
                Run r;
                r.wallMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                r.residentKb = bench::processStatusKb(process.processId()).value_or(-1);
                r.reportedMs = std::stol(match[1]);
                run = r;
                loop.quit();
            }
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, [&] { loop.quit(); });
    QTimer::singleShot(30000, &loop, [&] { loop.quit(); });
    timer.start();
    process.start(program, {});
    loop.exec();
    if (run) {
        const int limitMs = atLimits() ? 120000 : 30000;
        while (!printerPortOpen() && timer.elapsed() < limitMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (timer.elapsed() < limitMs) {
            run->printerPortMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            run->peakKb = bench::processStatusKb(process.processId(), "VmHWM:").value_or(-1);
            // The board fills after the first frame: memory once it has settled.
            while (timer.elapsed() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            run->settledKb = bench::processStatusKb(process.processId()).value_or(-1);
            run->settledPeakKb = bench::processStatusKb(process.processId(), "VmHWM:").value_or(-1);
        } else {
            std::fprintf(stderr, "no listener on 9100 within %d s; the program said:\n%s\n%s\n", limitMs / 1000,
                         process.readAllStandardOutput().right(3000).toStdString().c_str(),
                         process.readAllStandardError().right(3000).toStdString().c_str());
        }
    }
    process.kill();
    process.waitForFinished(5000);
    if (!run) {
        throw std::runtime_error("no first-frame line; stderr: " + process.readAllStandardError().toStdString());
    }
    return *run;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Entered before anything starts: the programs started below inherit it.
    kds::test::ScopedNetNamespace network;
    if (!network.entered()) {
        std::fprintf(stderr, "startup_bench: needs a private network namespace (%s)\n",
                     network.skippedReason().c_str());
        return 1;
    }
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QCoreApplication::applicationDirPath() + "/../src/velkokds_clover";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const fs::path home = bench::freshFolder("kds-startup-bench");
    int status = 0;
    try {
        const fs::path dataFolder = home / "Documents" / CloverEnvironment::current().dataDirectoryName();
        setLogSink([](bool, std::string_view) {});
        prepareStore(dataFolder);
        setLogSink(nullptr);
        std::printf("store: %d active and %d completed orders of %d items in %s\n", kActiveOrders, kCompletedOrders,
                    kItemsPerOrder, dataFolder.c_str());

        const Run first = startOnce(program, home);
        std::printf("first start (settings record and link identity made): %.0f ms, reported %ld ms, VmRSS %ld kB\n",
                    first.wallMs, first.reportedMs, first.residentKb);

        std::vector<double> wall;
        std::vector<long> reported;
        std::vector<long> resident;
        std::vector<double> printerPort;
        std::vector<long> settled;
        std::vector<long> settledPeak;
        for (int i = 0; i < runs; ++i) {
            const Run r = startOnce(program, home);
            std::printf("run %d: %.0f ms to the first-frame line, reported %ld ms, VmRSS %ld kB, port 9100 open after "
                        "%.0f ms\n",
                        i + 1, r.wallMs, r.reportedMs, r.residentKb, r.printerPortMs);
            std::printf("run %d: peak resident (VmHWM) %ld kB at the port, %ld kB at 3 s; VmRSS at 3 s %ld kB\n", i + 1,
                        r.peakKb, r.settledPeakKb, r.settledKb);
            wall.push_back(r.wallMs);
            printerPort.push_back(r.printerPortMs);
            reported.push_back(r.reportedMs);
            resident.push_back(r.residentKb);
            settled.push_back(r.settledKb);
            settledPeak.push_back(r.settledPeakKb);
        }
        std::printf("median of %d: %.0f ms (reported %ld ms, min %ld, max %ld), VmRSS %.1f MB, port 9100 open after "
                    "%.0f ms\n",
                    runs, median(wall), median(reported), *std::min_element(reported.begin(), reported.end()),
                    *std::max_element(reported.begin(), reported.end()), static_cast<double>(median(resident)) / 1024.0,
                    median(printerPort));
        std::printf("median of %d: VmRSS 3 s after the start %.1f MB, peak (VmHWM) %.1f MB\n", runs,
                    static_cast<double>(median(settled)) / 1024.0, static_cast<double>(median(settledPeak)) / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    if (std::getenv("KDS_BENCH_KEEP_HOME")) {
        std::printf("home kept: %s\n", home.c_str());
    } else {
        fs::remove_all(home, ignored);
    }
    return status;
}
