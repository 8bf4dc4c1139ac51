// kds_board_snapshot <fixture.json> <out.png>
//
// Draws the real order board, or the whole main screen with its rail,
// headless and writes it as a PNG: the QML in a window, over the real store, order engine, orders state and
// settings state, with the clock standing still at the fixture's time (no
// timer ever fires, so timers, blinks and colours are those of that moment).
//
// Fixture (JSON object):
//   "now":      local time, "2024-03-05T12:20:00.000"
//   "window":   {"width": 1280, "height": 720}
//   "theme":    "dark" or "light"
//   "settings": the settings record's stored form ("deviceId" and
//               "stationName" required, everything else may be left out)
//   "orders":   the active orders in their stored form
//   "completedOrders": optional completed orders in their stored form
//   "screen":   optional "board" (the default) or "main" (the main screen:
//               rail, board and the summary bar, or the customer display
//               when the settings' screen mode is "customer")
//   "search":   optional search text typed into the search bar
//   "searchBar": optional, with "screen" "main": true shows the search bar
//   "click":    optional element key of a control to click once the screen
//               is drawn (say "customer-display-exit", which opens the exit
//               dialog); the picture is taken after its animations settle
//
// Exit status 0 when the picture was written; 1 with one line on stderr when
// the fixture cannot be read, the board does not load or the file cannot be
// written. Runs on the offscreen platform with the software renderer unless
// the environment asks for others.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "snapshot_station.h"
#include "core/utils/bounded_json.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "l10n/app_strings.h"
#include "ui/quick_item_find.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"
#include "ui/widgets/order_card/printed_image_provider.h"

namespace {

using namespace kds;
using Json = nlohmann::ordered_json;

struct Fixture {
    KdsDateTime now;
    int width = 1280;
    int height = 720;
    bool dark = true;
    KDSSettings settings = KDSSettings::defaults();
    std::vector<Order> orders;
    std::vector<Order> completedOrders;
    bool mainScreen = false;
    std::string search;
    bool searchBar = false;
    std::string click;
};

Fixture readFixture(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("cannot read ") + path);
    const Json json = parseBoundedJsonOrThrow<Json>(file.readAll().toStdString());
    Fixture fixture;
    const auto now = KdsDateTime::parse(json.at("now").get<std::string>());
    if (!now) throw std::runtime_error("\"now\" is not a date");
    fixture.now = *now;
    if (json.contains("window")) {
        fixture.width = json["window"].value("width", fixture.width);
        fixture.height = json["window"].value("height", fixture.height);
    }
    fixture.dark = json.value("theme", std::string("dark")) != "light";
    fixture.settings = KDSSettings::fromJson(json.at("settings"));
    for (const Json& order : json.value("orders", Json::array())) fixture.orders.push_back(Order::fromJson(order));
    for (const Json& order : json.value("completedOrders", Json::array())) {
        fixture.completedOrders.push_back(Order::fromJson(order));
    }
    const std::string screen = json.value("screen", std::string("board"));
    if (screen != "board" && screen != "main") throw std::runtime_error("\"screen\" is neither board nor main");
    fixture.mainScreen = screen == "main";
    fixture.search = json.value("search", std::string());
    fixture.searchBar = json.value("searchBar", false);
    fixture.click = json.value("click", std::string());
    return fixture;
}

// Posted events (stream deliveries, queued hand-overs) until none is left.
void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The window from the fixture: the same shell as the main window, around
// the board or the whole main screen.
QByteArray hostQml(const Fixture& fixture) {
    QByteArray content = fixture.mainScreen
                             ? QByteArray("    MainScreen {\n        anchors.fill: parent\n") +
                                   (fixture.searchBar ? "        Component.onCompleted: screenState.toggleSearchBar()\n"
                                                      : "") +
                                   "    }\n"
                             : QByteArray("    OrderBoardView {\n        objectName: \"order-board\"\n"
                                          "        anchors.fill: parent\n    }\n");
    return R"(
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    visible: true
    title: "VelkoKDS Clover"
    Material.theme: appTheme.dark ? Material.Dark : Material.Light
    Material.accent: appTheme.primary
    color: appTheme.background
    font: appTheme.bodyMediumFont

)" + content + "}\n";
}

// Waits until the window has drawn a few frames after its last change of
// content, or the time runs out.
// `atLeastMs` lets animations (a dialog's fade) finish.
void waitForLayout(QQuickWindow& window, int atLeastMs = 0) {
    int frames = 0;
    const auto connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    QElapsedTimer elapsed;
    elapsed.start();
    while ((frames < 3 || elapsed.elapsed() < atLeastMs) && elapsed.elapsed() < 10000) {
        window.update();
        QEventLoop loop;
        QTimer::singleShot(16, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(connection);
    drain();
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kds_board_snapshot <fixture.json> <out.png>\n";
        return 1;
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VelkoKDS Clover"));
    // The style, fonts and QML types exactly as the application prepares them.
    prepareInterface();

    const Fixture fixture = readFixture(argv[1]);

    // The clock stands still; the board's lanes find it in the registry.
    auto ownedClock = std::make_unique<FakeClock>(fixture.now);
    FakeClock& clock = *ownedClock;
    auto ownedScheduler = std::make_unique<FakeScheduler>(&clock);
    FakeScheduler& scheduler = *ownedScheduler;
    sl().registerSingleton<Clock>(std::move(ownedClock));
    sl().registerSingleton<Scheduler>(std::move(ownedScheduler));
    installRegistryLookups();

    // The store in a folder of its own, holding the fixture's settings and orders.
    QTemporaryDir folder;
    if (!folder.isValid()) throw std::runtime_error("no temporary folder");
    HiveDatabase db(folder.path().toStdString(), clock);
    QCoro::waitFor(db.init());
    // The engine over its real neighbours; no link, printer or sound is started.
    SnapshotStation station(db, clock, scheduler, fixture.settings, [&](OrderRepositoryImpl& orders) {
        for (const Order& order : fixture.orders) QCoro::waitFor(orders.saveOrder(order));
        for (const Order& order : fixture.completedOrders) QCoro::waitFor(orders.completeOrder(order));
    });
    auto& settingsProvider = station.settingsProvider;
    auto& themeProvider = station.themeProvider;
    auto& ordersProvider = station.ordersProvider;
    drain();
    if (!fixture.search.empty()) ordersProvider.setSearchQuery(fixture.search);

    AppThemeObject appTheme;
    appTheme.setDark(fixture.dark);
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    const std::string language = settingsProvider.uiLanguageCode();
    AppStrings::setCurrentLanguage(language);
    languageScope.setLanguageCode(QString::fromStdString(language));
    BoardClock boardClock(clock, scheduler);

    QQmlEngine qml;
    auto* context = qml.rootContext();
    context->setContextProperty(QStringLiteral("settingsProvider"), &settingsProvider);
    context->setContextProperty(QStringLiteral("themeProvider"), &themeProvider);
    context->setContextProperty(QStringLiteral("ordersProvider"), &ordersProvider);
    context->setContextProperty(QStringLiteral("languageScope"), &languageScope);
    context->setContextProperty(QStringLiteral("boardClock"), &boardClock);
    context->setContextProperty(QStringLiteral("appTheme"), &appTheme);
    context->setContextProperty(QStringLiteral("displayScale"), &displayScale);
    qml.addImageProvider(QString::fromLatin1(PrintedImageProvider::kProviderId),
                         new PrintedImageProvider([&ordersProvider](const std::string& orderId) {
                             return printedImageOf(ordersProvider.allOrders(), orderId);
                         }));

    QQmlComponent component(&qml);
    // Beside the application's own QML, so OrderBoardView resolves by name.
    component.setData(hostQml(fixture), QUrl(QStringLiteral("qrc:/ui/qml/BoardSnapshotHost.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::cerr << "kds_board_snapshot: the board did not load: " << component.errorString().toStdString() << "\n";
        return 1;
    }
    window->resize(fixture.width, fixture.height);
    window->show();
    waitForLayout(*window);
    if (!fixture.click.empty()) {
        QQuickItem* control = findQuickItem(window->contentItem(), QString::fromStdString(fixture.click));
        if (!control || !QMetaObject::invokeMethod(control, "clicked")) {
            std::cerr << "kds_board_snapshot: nothing to click named " << fixture.click << "\n";
            return 1;
        }
        waitForLayout(*window, 400);
    }

    const QImage picture = window->grabWindow();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::cerr << "kds_board_snapshot: cannot write " << argv[2] << "\n";
        return 1;
    }
    root.reset();
    drain();
    ordersProvider.dispose();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Headless by default; a caller may ask for another platform or renderer.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "kds_board_snapshot: " << error.what() << "\n";
        return 1;
    }
}
