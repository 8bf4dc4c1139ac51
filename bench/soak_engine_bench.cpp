// A long service compressed, in process: the order engine wired as the
// station wires it (bench_engine.h), fed as soak_program_bench feeds the real
// program, so that the structures that remember past orders and messages can
// be read directly. Each order is a 20-item ORDER_NEW through the point of
// sale's message handling followed by an ORDER_UPDATE of its notes, or, one
// in ten, a printed ticket; 200 orders later it is bumped on the screen (the
// orders state's bump), and one in a hundred is recalled 50 orders after its
// bump and bumped again 100 orders later.
// The fake clock moves one to one and a half seconds an order, so the
// hourly cleanup runs every 2,500 to 3,600 orders.
//
// The board's state objects follow it as on screen: the orders state, one
// lane of 1280 x 640 and the summary bar, each refreshed as the orders state
// tells them (offscreen, with the application's fonts).
//
// Every 1,000 orders: the resident memory and the heap's bytes in use and
// free (mallinfo2), then the sizes of the bounded structures: the
// remembered message ids, the stored completed orders, the engine's order
// states and add-on signatures, the outbox document and the settings box,
// the orders state's flash maps (orders, items, summary keys), the
// completed list it holds, the lane's rows and the summary bar's chips.
// At the end the heap once more after malloc_trim, which shows what the
// allocator kept.
//
// Run: ./build/bench/soak_engine_bench [orders] (default 12,000). Data goes
// to a fresh folder under $KDS_BENCH_DIR (default: the system temporary
// folder) and is deleted at the end.
#include "bench_program.h"
#include "support/run_task.h"

#include <QGuiApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "providers/orders_provider.h"
#include "ui/themes/app_fonts.h"
#include "ui/themes/app_theme_object.h"
#include "ui/views/order_lane_model.h"
#include "ui/widgets/summary_bar/summary_bar_model.h"

namespace kds {

// What the soak reads of the engine and the point-of-sale service.
class OrderServiceTestPeer {
public:
    static std::size_t states(const OrderService& engine) { return engine._previousStates.size(); }
    static std::size_t addOnSignatures(const OrderService& engine) { return engine._addOnSignatures.size(); }
};

class POSCommunicationServiceTestPeer {
public:
    static std::size_t rememberedIds(const POSCommunicationService& pos) { return pos._ledger.size(); }
    static void handle(POSCommunicationService& pos, const nlohmann::ordered_json& message) {
        pos._handleMessage(message);
    }
};

} // namespace kds

namespace {

using namespace kds;
using kds::test::drainEvents;
using kds::test::runTask;
using bench::posMessage;
using Json = nlohmann::ordered_json;
using namespace kds::bench::soak;

struct Heap {
    double inUseMb = 0;
    double freeMb = 0;
};
Heap heap() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = ::mallinfo2();
    return {static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0, static_cast<double>(info.fordblks) / 1048576.0};
#else
    return {};
#endif
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    registerApplicationFonts();
    const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12000;
    bench::BenchEngine e("kds-soak-engine");
    KDSSettings::Fields fields;
    fields.deviceId = "KDS-SOAK0001";
    const KDSSettings settings(fields);
    OrdersProvider provider{e.engine, e.clock, e.scheduler};
    provider.setSettings(settings);
    runTask(e.engine.init(settings));
    provider.init();
    provider.releaseCompletedOrders();
    drainEvents();
    OrderLaneModel lane;
    lane.classBegin();
    lane.setTimeSource(e.clock, e.scheduler);
    lane.setTextMeasurer(std::make_shared<QtCardTextMeasurer>());
    lane.setOrdersProvider(&provider);
    lane.setLaneFilter("all");
    lane.setTileArrangement("");
    lane.setAreaWidth(1280);
    lane.setAreaHeight(640);
    lane.componentComplete();
    AppThemeObject theme;
    SummaryBarModel bar;
    bar.setScheduler(e.scheduler);
    bar.setTheme(&theme);
    bar.setOrdersProvider(&provider);
    auto settle = [&] {
        // The engine's turns, the store's quiet settle and the sync rounds.
        for (int i = 0; i < 3; ++i) {
            e.scheduler.advance(std::chrono::milliseconds(150));
            drainEvents();
        }
    };
    std::map<int, std::vector<std::pair<bool, std::string>>> due; // (recall?, order id)
    std::printf("%6s %9s %8s %8s  %7s %9s %6s %7s %7s %8s  %6s %6s %6s %5s %5s %5s  load\n", "orders", "resident",
                "heap", "free", "msg ids", "completed", "states", "add-ons", "outbox", "settings", "flashO", "flashI",
                "flashS", "done", "rows", "chips");
    auto report = [&](int served) {
        const Heap h = heap();
        std::FILE* load = std::fopen("/proc/loadavg", "r");
        char loadText[32] = "?";
        if (load) {
            if (std::fscanf(load, "%31s", loadText) != 1) loadText[0] = '\0';
            std::fclose(load);
        }
        const auto outbox = e.db->getSettingValue("screen_comm_outbox");
        std::size_t settingsBytes = 0;
        for (const auto& [key, value] : e.db->box(kSettingsBox).entryViews()) settingsBytes += key.size() + value.size();
        const OrdersRuntimeState& flashes = provider.runtimeState();
        std::printf("%6d %7.1fMB %6.1fMB %6.1fMB  %7zu %9zu %6zu %7zu %6zuk %7zuk  %6zu %6zu %6zu %5zu %5d %5d  %s\n",
                    served, bench::residentMb(::getpid()), h.inUseMb, h.freeMb,
                    POSCommunicationServiceTestPeer::rememberedIds(e.pos),
                    e.db->box(kCompletedOrdersBox).length(), OrderServiceTestPeer::states(e.engine),
                    OrderServiceTestPeer::addOnSignatures(e.engine), outbox ? outbox->size() / 1024 : 0,
                    settingsBytes / 1024, flashes.orderFlashStates.size(), flashes.itemFlashStates.size(),
                    flashes.summaryFlashStates.size(), provider.completedOrders().size(), lane.count(),
                    bar.firstRowModel().count() + bar.secondRowModel().count(), loadText);
        std::fflush(stdout);
    };
    report(0);
    for (int n = 1; n <= orders; ++n) {
        std::string id = "soak-" + std::to_string(n);
        if (n % kPrintedEvery == 0) {
            id = "printed-" + std::to_string(n);
            runTask(e.engine._handleDurableNewOrder(bench::makeBenchTicket(id, std::to_string(n), e.clock.now())));
        } else {
            const Json order{{"id", id},
                             {"order_number", std::to_string(n)},
                             {"table_number", std::to_string(n % 40)},
                             {"items", bench::posItems(id, "Well done", kItems)}};
            POSCommunicationServiceTestPeer::handle(e.pos, posMessage("ORDER_NEW", "new-" + id, {{"order", order}}));
            settle();
            const Json changes{{"items_note_updated", bench::posItems(id, "No salt " + std::to_string(n), kItems)}};
            POSCommunicationServiceTestPeer::handle(
                e.pos, posMessage("ORDER_UPDATE", "upd-" + id, {{"order_id", id}, {"changes", changes}}));
        }
        settle();
        due[n + kBumpAfter].emplace_back(false, id);
        if (n % kRecallEvery == 0) due[n + kBumpAfter + kRecallAfterBump].emplace_back(true, id);
        for (const auto& [recall, orderId] : due[n]) {
            try {
                if (recall) {
                    runTask(provider.recallOrder(orderId));
                    due[n + kBumpAfter / 2].emplace_back(false, orderId);
                } else {
                    runTask(provider.bumpOrder(orderId));
                }
            } catch (const std::exception& error) {
                std::printf("order %d: %s of %s failed: %s\n", n, recall ? "recall" : "bump", orderId.c_str(),
                            error.what());
            }
            drainEvents();
        }
        due.erase(n);
        // The second beat: the state tick, and the hourly cleanup on its hour.
        e.scheduler.advance(std::chrono::milliseconds(550));
        drainEvents();
        if (n % kReportEvery == 0) report(n);
    }
    std::printf("board at the end: %zu orders\n", e.engine.activeOrders().size());
#if defined(__GLIBC__)
    ::malloc_trim(0);
    const Heap h = heap();
    std::printf("after malloc_trim: resident %.1f MB, heap in use %.1f MB, free %.1f MB\n",
                bench::residentMb(::getpid()), h.inUseMb,
                h.freeMb);
#endif
    return 0;
}
