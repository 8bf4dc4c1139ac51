// Printed tickets taken in while the board is on screen, measured from
// outside: the real printer emulation on 127.0.0.1 over the real engine,
// store and orders state, with the board and the summary bar drawn headless
// in a window (250 orders of 20 lines on the board at the start). Client
// threads with plain blocking sockets act as Clover devices: each connects,
// reads the status block, then for every ticket sends the whole job and
// waits for the status block that acknowledges it (written after the order
// is stored). Reported: acknowledgement median and p99 per ticket size with
// one sender, and tickets per second with four senders of 30-item tickets.
//
// Run: ./build/bench/intake_board_bench [--no-pacing] [--no-intake-hold] [--no-board] [--tickets N]
//   --no-pacing  notify the board at every engine event, as without the
//                frame pacer, for comparison
//   --no-intake-hold  neither the board nor a compaction waits for intake
//                to be quiet
//   --no-board   an empty window: what the intake costs without any board
// The store goes to a fresh folder under $KDS_BENCH_DIR (default: the system
// temporary folder) and is deleted at the end.
#include "bench_engine.h"
#include "support/quick_test_support.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_entry.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "core/async/intake_activity.h"
#include "data/datasources/network/star_printer_server.h"
#include "l10n/app_language_scope.h"
#include "providers/orders_provider.h"
#include "services/clover/clover_print_job_handler.h"
#include "services/clover/print_capture_retention.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"
#include "ui/views/window_frame_pacer.h"

namespace {

using namespace kds;
using bench::cloverJob;
using bench::percentile;
using bench::readExactly;
using Clock = std::chrono::steady_clock;

constexpr int kBoardSize = 250;
constexpr std::size_t kAsbBytes = 11;

// One Clover device: `tickets` jobs of `items` lines on one connection.
// Latencies in microseconds; empty when the connection failed.
std::vector<double> sendTickets(quint16 port, int firstNumber, int tickets, int items) {
    std::vector<double> latencies;
    const int fd = bench::connectLoopback(port);
    if (fd < 0 || !readExactly(fd, kAsbBytes)) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    for (int t = 0; t < tickets; ++t) {
        const std::string job = cloverJob(firstNumber + t, items);
        const auto start = Clock::now();
        if (::send(fd, job.data(), job.size(), 0) != static_cast<ssize_t>(job.size())) break;
        if (!readExactly(fd, kAsbBytes)) break;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    return latencies;
}

// Runs the senders on their own threads while the event loop serves them.
struct RoundResult {
    std::vector<double> latencies;
    double seconds = 0;
};

RoundResult runRound(quint16 port, int senders, int ticketsEach, int items, int& nextNumber) {
    std::vector<std::vector<double>> perSender(static_cast<std::size_t>(senders));
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < senders; ++s) {
        const int first = nextNumber;
        nextNumber += ticketsEach;
        threads.emplace_back([&, s, first] {
            perSender[static_cast<std::size_t>(s)] = sendTickets(port, first, ticketsEach, items);
            ++finished;
        });
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished.load() == senders) loop.quit();
    });
    poll.start(5);
    loop.exec();
    for (auto& thread : threads) thread.join();
    RoundResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& latencies : perSender) result.latencies.insert(result.latencies.end(), latencies.begin(), latencies.end());
    return result;
}

const char* const kHostQml = R"(
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    visible: true
    width: 1280
    height: 720
    color: appTheme.background
    font: appTheme.bodyMediumFont
    OrderBoardView { width: parent.width; height: parent.height - 112 }
    SummaryBar { y: parent.height - 112; width: parent.width; height: 112 }
}
)";

int run(int argc, char** argv) {
    bool pacing = true;
    bool board = true;
    bool holdForIntake = true;
    int tickets = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-pacing") pacing = false;
        else if (arg == "--no-intake-hold") holdForIntake = false;
        else if (arg == "--no-board") board = false;
        else if (arg == "--tickets" && i + 1 < argc) tickets = std::max(10, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: intake_board_bench [--no-pacing] [--no-intake-hold] [--no-board] [--tickets N]\n");
            return 2;
        }
    }
    QGuiApplication application(argc, argv);
    prepareInterface();

    bench::BenchEngine e("intake-board");
    // The board runs on real time, as in the program: its intake hold ends,
    // its blink and timers tick. The engine keeps its fake clock (no state
    // tick runs), so the figures are the intake's and the board's.
    SystemClock wallClock;
    QtScheduler boardScheduler;
    sl().registerSingleton<kds::Clock>(std::make_unique<test::ClockView>(wallClock));
    sl().registerSingleton<Scheduler>(std::make_unique<test::SchedulerView>(boardScheduler));
    installRegistryLookups();
    const KdsDateTime now = e.clock.now();
    for (int o = 0; o < kBoardSize; ++o) {
        const std::string id = "board-" + std::to_string(o);
        test::runTask(e.repository.saveOrder(bench::makeBenchTicket(id, std::to_string(1000 + o),
                                                                     now.add(std::chrono::seconds(o - kBoardSize)))));
    }
    const KDSSettings settings = KDSSettings::defaults();
    OrdersProvider orders(e.engine, wallClock, boardScheduler);
    orders.init();
    orders.setSettings(settings);
    test::runTask(e.engine.init(settings));
    test::drainEvents();

    AppThemeObject theme;
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    languageScope.setLanguageCode("en");
    BoardClock boardClock(wallClock, boardScheduler);
    QQmlEngine qml;
    auto* context = qml.rootContext();
    context->setContextProperty("ordersProvider", &orders);
    context->setContextProperty("appTheme", &theme);
    context->setContextProperty("languageScope", &languageScope);
    context->setContextProperty("boardClock", &boardClock);
    context->setContextProperty("displayScale", &displayScale);
    QQmlComponent component(&qml);
    component.setData(kHostQml, QUrl("qrc:/ui/qml/IntakeBenchHost.qml"));
    std::unique_ptr<QObject> root(board ? component.create() : new QQuickWindow());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "the board did not load: %s\n", component.errorString().toStdString().c_str());
        return 1;
    }
    window->show();
    {
        QEventLoop settle;
        QTimer::singleShot(1500, &settle, &QEventLoop::quit);
        settle.exec();
    }
    WindowFramePacer windowPacer(window);
    // Times the notifications (the board's, the bars' passes) the frames run.
    struct TimingPacer final : FramePacer {
        explicit TimingPacer(FramePacer& inner) : inner(inner) {}
        void beforeNextFrame(std::function<void()> task) override {
            inner.beforeNextFrame([this, task = std::move(task)] {
                const auto start = Clock::now();
                task();
                notifyMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            });
        }
        FramePacer& inner;
        std::vector<double> notifyMicros;
    } pacer(windowPacer);
    if (pacing) orders.setFramePacer(&pacer);
    std::vector<double> frameMicros;
    auto frameStart = Clock::now();
    QObject::connect(window, &QQuickWindow::beforeRendering, window,
                     [&] { frameStart = Clock::now(); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::afterRendering, window, [&] {
        frameMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - frameStart).count());
    }, Qt::DirectConnection);

    const auto captures = e.folder / "print-captures";
    CloverPrintJobHandler handler([&e](Order order) { return e.engine.handlePrintJob(std::move(order)); },
                                  e.clock);
    StarPrinterServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    options.statusPort = 0;
    // Wired as the program wires it: intake activity holds the board back.
    IntakeActivity intake(wallClock);
    if (pacing && holdForIntake) orders.setIntakeActivity(&intake);
    QtScheduler captureScheduler;
    if (holdForIntake)
        e.db->setCompactionGate([&intake] { return intake.activeWithin(kIntakeQuietTime); }, &captureScheduler);
    PrintCaptureRetention retention(captures, wallClock, captureScheduler);
    retention.start();
    auto writeCapture = retention.captureHandler();
    StarPrinterServer printer(
        [writeCapture, &intake](QString captureId, QByteArray chunk) {
            intake.note();
            return writeCapture(std::move(captureId), std::move(chunk));
        },
        nullptr,
        [&handler, &intake](QByteArray job) -> Task<> {
            auto handling = handler.handlePrintedTicket(std::move(job));
            co_await std::move(handling);
            intake.note();
        },
        options);
    printer.setCaptureEndHandler(retention.captureEndHandler());
    test::runTask(printer.start());

    std::printf("%d orders on the board, %s, frame pacing %s, held during intake %s\n",
                static_cast<int>(orders.allOrders().size()), board ? "board drawn" : "no board drawn",
                pacing ? "on" : "off", pacing && holdForIntake ? "yes" : "no");
    int nextNumber = 5000;
    for (int items : {1, 30}) {
        const RoundResult round = runRound(printer.port(), 1, tickets, items, nextNumber);
        std::printf("1 sender, %2d-item tickets: %zu acknowledged, median %.2f ms, p99 %.2f ms, %.0f tickets/s\n",
                    items, round.latencies.size(), percentile(round.latencies, 0.5) / 1000,
                    percentile(round.latencies, 0.99) / 1000,
                    static_cast<double>(round.latencies.size()) / round.seconds);
    }
    const RoundResult round = runRound(printer.port(), 4, tickets / 2, 30, nextNumber);
    std::printf("4 senders, 30-item tickets: %zu acknowledged, median %.2f ms, p99 %.2f ms, %.0f tickets/s\n",
                round.latencies.size(), percentile(round.latencies, 0.5) / 1000,
                percentile(round.latencies, 0.99) / 1000, static_cast<double>(round.latencies.size()) / round.seconds);
    std::printf("%d orders on the board at the end\n", static_cast<int>(orders.allOrders().size()));
    std::printf("%zu frames: rendering median %.2f ms, p99 %.2f ms; %zu paced notifications: median %.2f ms, p99 %.2f ms\n",
                frameMicros.size(), percentile(frameMicros, 0.5) / 1000, percentile(frameMicros, 0.99) / 1000,
                pacer.notifyMicros.size(), percentile(pacer.notifyMicros, 0.5) / 1000,
                percentile(pacer.notifyMicros, 0.99) / 1000);

    test::runTask(printer.stop());
    orders.setFramePacer(nullptr);
    root.reset();
    test::drainEvents();
    orders.dispose();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    return run(argc, argv);
}
