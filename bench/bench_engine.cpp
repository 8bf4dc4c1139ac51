#include "bench_engine.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "core/log.h"
#include "core/platform/memory_tuning.h"
#include "ui/themes/app_fonts.h"
#include "support/run_task.h"

namespace kds::bench {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& prefix) {
    const char* base = std::getenv("KDS_BENCH_DIR");
    std::string pattern = ((base ? fs::path(base) : fs::temp_directory_path()) / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

Order makeBenchTicket(const std::string& id, const std::string& orderNumber, const KdsDateTime& createdAt) {
    std::vector<OrderItem> items;
    for (int i = 0; i < 20; ++i) {
        items.emplace_back(OrderItem::Fields{
            .id = id + "-line-" + std::to_string(i),
            .name = "Menu item " + std::to_string(i % 12),
            .quantity = 1 + i % 3,
            .modifiers = {Modifier(Modifier::Fields{.id = "m", .text = i % 2 ? "No onion" : "Add bacon"})},
            .notes = {Modifier(Modifier::Fields{.id = "n", .text = "Well done"})},
            .station = "grill"});
    }
    return Order(Order::Fields{.id = id,
                               .posOrderId = id,
                               .orderNumber = orderNumber,
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = createdAt,
                               .tableNumber = "12",
                               .serverName = "Alex"});
}

OrderCardContext benchCardContext() {
    return OrderCardContext{.settings = KDSSettings::defaults(),
                            .appLanguage = "en",
                            .now = KdsDateTime::fromMillisSinceEpoch(600000),
                            .highlightedSummaryKey = std::nullopt,
                            .searchQuery = "",
                            .isItemUpdateFlashing = {}};
}

std::string residentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            const auto start = line.find_first_not_of(" \t", 6);
            return start == std::string::npos ? line.substr(6) : line.substr(start);
        }
    }
    return "unknown";
}

int runCoreBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (beforeRun) beforeRun();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int runGuiBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    registerApplicationFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
fs::path folderFor(const std::string& prefix, bool quietLog) {
    // The log sink goes first so that opening the store is quiet too.
    if (quietLog) setLogSink([](bool, std::string_view) {});
    return freshFolder(prefix);
}
} // namespace

BenchEngine::BenchEngine(const std::string& folderPrefix, bool quietLog) : folder(folderFor(folderPrefix, quietLog)) {
    // As the program does at start.
    keepLargeBuffersInHeap();
    test::runTask(db->init());
    test::runTask(audio.init());
    // No peer station answers: commands stay pending, as they do when the
    // next station is switched off.
    screenComm.setDispatch([](KDSScreen, ScreenCommSendChannel, nlohmann::ordered_json) -> Task<bool> { co_return false; });
}

BenchEngine::~BenchEngine() {
    test::drainEvents();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    setLogSink(nullptr);
}

} // namespace kds::bench
