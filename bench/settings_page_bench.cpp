// Opening the settings page over a full board: 250 active orders of 20 items
// drawn by the real board in a 1280 x 720 window (offscreen, software
// renderer), then the page pushed as Ctrl+S pushes it. Timed from the push to
// the first frame drawn with the page; the page is popped again (untimed)
// between iterations. A second case opens it and selects each section once.
//
// Run: ./build-X/bench/settings_page_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "app/app_entry.h"
#include "bench_engine.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "providers/orders_provider.h"
#include "providers/screens_provider.h"
#include "providers/settings_provider.h"
#include "providers/theme_provider.h"
#include "support/run_task.h"
#include "ui/quick_item_find.h"
#include "ui/screens/settings/settings_page_rules.h"
#include "ui/screens/settings/settings_screen_controller.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"

namespace {

using namespace kds;

// Spins the loop until the window has swapped `frames` more frames.
void waitFrames(QQuickWindow& window, int frames) {
    // Returns once enough frames have been swapped or after 10 seconds, whichever comes first, and
    // does not tell the caller which of the two ended the wait.
    int swapped = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; });
    QElapsedTimer elapsed;
    elapsed.start();
    while (swapped < frames && elapsed.elapsed() < 10000) {
        // Asks for a new frame on every pass, because a scene in which nothing changed would swap
        // none and the count would stand still.
        window.update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The lambda counts into a local variable by reference, so it must be disconnected before this
    // function returns, as the window lives on and keeps swapping frames.
    QObject::disconnect(connection);
}

// The station's board with 250 orders behind the page stack, as Main.qml lays it out.
struct FullBoard {
    // All members are already constructed when this body runs. It fills the store and settings
    // first, then starts the providers and the engine on them, and loads the QML last, when what
    // it binds to is in place.
    FullBoard() {
        sl().registerSingleton<Clock>(std::make_unique<FakeClock>(bench.clock.now()));
        // This scheduler keeps a pointer to the clock inside `bench`, so the locator has to let go
        // of it while `bench` still exists; the destructor sees to that.
        sl().registerSingleton<Scheduler>(std::make_unique<FakeScheduler>(&bench.clock));
        installRegistryLookups();
        const auto now = bench.clock.now();
        // Gives ids active-0 to active-249 with order numbers 1000 to 1249, all created at the
        // same instant.
        for (int i = 0; i < 250; ++i) {
            test::runTask(bench.repository.saveOrder(
                bench::makeBenchTicket("active-" + std::to_string(i), std::to_string(1000 + i), now)));
        }
        test::runTask(settingsSource.saveSettings(KDSSettings::defaults()));
        test::runTask(settings.init());
        orders.init();
        orders.setSettings(settings.settings());
        test::runTask(bench.engine.init(settings.settings()));
        test::drainEvents();
        languageScope.setLanguageCode("en");

        // The names must be set before the component is created, since its bindings look them up
        // then. The context does not take ownership; the objects remain members of this struct.
        auto* context = qml.rootContext();
        context->setContextProperty("settingsProvider", &settings);
        context->setContextProperty("themeProvider", &theme);
        context->setContextProperty("ordersProvider", &orders);
        context->setContextProperty("screensProvider", &screens);
        context->setContextProperty("languageScope", &languageScope);
        context->setContextProperty("appTheme", &appTheme);
        context->setContextProperty("displayScale", &displayScale);
        context->setContextProperty("boardClock", &boardClock);
        QQmlComponent component(&qml);
        // The URL gives this inline text a base folder, from which the MainScreen type is
        // resolved.
        component.setData("import QtQuick\nimport QtQuick.Controls.Material\n"
                          "ApplicationWindow { width: 1280; height: 720; visible: true\n"
                          " color: appTheme.background\n"
                          " StackView { objectName: \"page-stack\"; anchors.fill: parent\n"
                          "  initialItem: MainScreen {} } }",
                          QUrl("qrc:/ui/qml/SettingsBenchHost.qml"));
        // The cast gives null both when creation fails and when the root is not a window, so one
        // check covers the two.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) throw std::runtime_error(component.errorString().toStdString());
        waitFrames(*window, 3);
        stack = findQuickItem(window->contentItem(), "page-stack");
        mainScreen = findQuickItem(window->contentItem(), "main-screen");
        if (!stack || !mainScreen || !findQuickItem(window->contentItem(), "order-lane-list")) {
            throw std::runtime_error("the board did not load");
        }
    }
    // The window goes first, while the providers its items are bound to still exist. The members
    // themselves are destroyed only after this body, in reverse order of declaration.
    ~FullBoard() {
        window.reset();
        test::drainEvents();
        orders.dispose();
        sl().reset();
    }

    void openSettings() {
        QMetaObject::invokeMethod(mainScreen, "openSettings");
        waitFrames(*window, 1);
    }
    void closeSettings() {
        // The page's own back action.
        QMetaObject::invokeMethod(findQuickItem(window->contentItem(), "settings-scaffold"), "goBack");
        QElapsedTimer elapsed;
        elapsed.start();
        // A depth of 1 means only the board is left, and `busy` stays true while a transition
        // runs. Both must settle so that the next push starts from a resting board.
        while ((stack->property("busy").toBool() || stack->property("depth").toInt() > 1) && elapsed.elapsed() < 10000) {
            waitFrames(*window, 1);
        }
        // The popped page is deleted later; without an event loop running, now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::drainEvents();
    }

    // The order of declaration matters: later members take references to `bench` and to the
    // objects built from it, so it is constructed first and destroyed last.
    bench::BenchEngine bench{"kds-settings-bench"};
    SettingsLocalDataSource settingsSource{*bench.db};
    SettingsRepositoryImpl settingsRepository{settingsSource};
    SettingsProvider settings{settingsRepository, [] { return false; }, bench.pos.connectionStream(),
                              bench.pos.updateBootstrapStream()};
    ThemeProvider theme;
    OrdersProvider orders{bench.engine, bench.clock, bench.scheduler};
    ScreensProvider screens{bench.screenComm};
    AppThemeObject appTheme;
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    BoardClock boardClock{bench.clock, bench.scheduler};
    QQmlEngine qml;
    // Declared after the QML engine so that it is destroyed before it, even when the constructor
    // throws and the destructor body does not run.
    std::unique_ptr<QQuickWindow> window;
    // Both point to items inside the window's tree and are valid only as long as the window;
    // nothing is deleted through them.
    QQuickItem* stack = nullptr;
    QQuickItem* mainScreen = nullptr;
};

void BM_OpenSettingsOverFullBoard(benchmark::State& state) {
    // Built once outside the loop, so filling the store and loading the board are not part of any
    // measured time.
    FullBoard board;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        board.openSettings();
        // Manual time is given in seconds: 45,000,000 ns becomes 0.045, which is printed as 45 ms.
        // The lookup and the closing below come after the reading and are not counted.
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        if (!findQuickItem(board.window->contentItem(), "settings-scaffold")) state.SkipWithError("the page did not open");
        board.closeSettings();
    }
}
BENCHMARK(BM_OpenSettingsOverFullBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenSettingsAndVisitEverySection(benchmark::State& state) {
    FullBoard board;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        board.openSettings();
        // Looked up again in each iteration, because the page opened by the previous one has been
        // popped and deleted.
        auto* controller = board.window->findChild<SettingsScreenController*>();
        for (const auto& section : settingsSections()) {
            controller->selectSectionById(QString::fromStdString(section.id));
            // Waits for a frame per section, so the time covers drawing each one and not just the
            // selection; four sections would mean five awaited frames, counting the one for
            // opening.
            waitFrames(*board.window, 1);
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        board.closeSettings();
    }
}
BENCHMARK(BM_OpenSettingsAndVisitEverySection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // The platform is chosen while QGuiApplication is constructed, so the variables have to be set
    // before it. Offscreen is forced, whereas a render backend already set in the environment is
    // kept.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    prepareInterface();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from the arguments; whatever is left over is
    // reported and ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
