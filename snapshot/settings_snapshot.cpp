// kds_settings_snapshot <out-dir> [--width W] [--height H] [--scale S] [--language L]
//
// Draws the real settings page headless, every panel in the dark and the
// light theme, and writes the pictures as PNGs into <out-dir>:
//   settings-<section>-<theme>.png       the window as it is (W x H, 1280 x 720
//                                        by default), the section chosen in
//                                        the side list
//   settings-<section>-<theme>-full.png  the window made as tall as the panel,
//                                        so nothing of it is scrolled away
//   settings-dialog-<reset|clear-orders|language>-<theme>.png  the dialogs
//   settings-dropdown-<tile>-<theme>.png  each drop-down of the page open
//                                        over its panel (lane-split,
//                                        header-tap-action, chinese-print-mode,
//                                        chinese-character-set,
//                                        chinese-code-page, paper-width)
// Below a content width of 1100 the page stacks all panels in one list; then
// one picture per theme is written as settings-stacked-<theme>(-full).png.
// --scale sets the device pixel ratio (QT_SCALE_FACTOR): the window keeps its
// logical size and the pictures have W x S by H x S pixels. --language sets
// the interface language (one of the six codes; English by default).
//
// The page runs over the real store, settings state, orders state and engine,
// and the station link with three stations announced; the settings hold the
// values that show every row: printer on, split board, both forwarding modes
// on with targets. Exit status 0 when every picture was written, else 1 with
// one line on stderr.
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_entry.h"
#include "snapshot_station.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "l10n/app_strings.h"
#include "providers/screens_provider.h"
#include "ui/quick_item_find.h"
#include "ui/screens/settings/settings_page_rules.h"
#include "ui/screens/settings/settings_screen_controller.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"

namespace {

using namespace kds;

struct Options {
    QString outDir;
    int width = 1280;
    int height = 720;
    QByteArray scale;
    std::string language = "en";
};

Options readOptions(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error(
            "usage: kds_settings_snapshot <out-dir> [--width W] [--height H] [--scale S] [--language L]");
    }
    Options options;
    options.outDir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--width") options.width = std::stoi(argv[i + 1]);
        else if (name == "--height") options.height = std::stoi(argv[i + 1]);
        else if (name == "--scale") options.scale = argv[i + 1];
        else if (name == "--language") options.language = argv[i + 1];
        else throw std::runtime_error("unknown option " + name);
    }
    return options;
}

void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A few frames after the last change, or the time runs out.
void waitForLayout(QQuickWindow& window) {
    int frames = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; });
    QElapsedTimer elapsed;
    elapsed.start();
    // At least a quarter second: the side list's looks glide over 140 ms.
    while ((frames < 3 || elapsed.elapsed() < 250) && elapsed.elapsed() < 10000) {
        window.update();
        QEventLoop loop;
        QTimer::singleShot(16, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(connection);
    drain();
}

const char* const kHostQml = R"(
import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    visible: true
    title: "VelkoKDS Clover"
    Material.theme: appTheme.dark ? Material.Dark : Material.Light
    Material.accent: appTheme.primary
    Material.primary: appTheme.primary
    Material.background: appTheme.surface
    Material.foreground: appTheme.text
    color: appTheme.background
    font: appTheme.bodyMediumFont

    SettingsScreen {
        anchors.fill: parent
    }
}
)";

// The settings that show every row of every panel, in `language`.
KDSSettings richSettings(const std::string& language) {
    return KDSSettings::defaults().copyWith([&language](KDSSettings::Fields& f) {
        f.appLanguage = language;
        f.deviceId = "KDS-5EC0A1B2";
        f.stationName = "Hot Line";
        f.displayMode = DisplayMode::split;
        f.printerEnabled = true;
        f.printerIp = "192.168.1.120";
        f.prepExpoEnabled = true;
        f.multiClearEnabled = true;
        f.sendToNextEnabled = true;
        f.prepExpoTargetScreenId = "KDS-EXP00001";
        f.sendToNextTargetScreenId = "KDS-GRL00002";
    });
}

bool save(QQuickWindow& window, const QString& path) {
    const QImage picture = window.grabWindow();
    if (picture.isNull() || !picture.save(path, "PNG")) {
        std::cerr << "kds_settings_snapshot: cannot write " << path.toStdString() << "\n";
        return false;
    }
    return true;
}

// The window made as tall as the page's scrolled content, drawn, and put back.
bool saveFull(QQuickWindow& window, const QString& path, int height) {
    QQuickItem* scroll = findQuickItem(window.contentItem(), QStringLiteral("settings-panel-scroll"));
    if (!scroll) return false;
    const double needed = scroll->mapToScene({0, 0}).y() + scroll->property("contentHeight").toDouble();
    window.resize(window.width(), std::max(height, static_cast<int>(std::ceil(needed))));
    waitForLayout(window);
    const bool saved = save(window, path);
    window.resize(window.width(), height);
    waitForLayout(window);
    return saved;
}

// The page's three dialogs, each open over its panel.
bool saveDialogs(QQuickWindow& window, SettingsScreenController& controller, const QString& outDir,
                 const QString& theme) {
    QQuickItem* page = findQuickItem(window.contentItem(), QStringLiteral("settings-scaffold"));
    if (!page) return false;
    bool ok = true;
    const auto grabOpen = [&](const char* dialogKey, const QString& name, const std::function<void()>& open) {
        open();
        waitForLayout(window);
        ok = save(window, outDir + "/settings-dialog-" + name + "-" + theme + ".png") && ok;
        QQuickItem* dialog = findQuickItem(window.contentItem(), QString::fromLatin1(dialogKey));
        QObject* popup = dialog ? dialog->parentItem() : nullptr;
        // The popup's item is the content's parent; closing it goes through the Popup object.
        while (popup && !popup->inherits("QQuickPopupItem")) popup = static_cast<QQuickItem*>(popup)->parentItem();
        if (popup && popup->parent()) QMetaObject::invokeMethod(popup->parent(), "close");
        waitForLayout(window);
    };
    controller.selectSectionById(QStringLiteral("system-maintenance"));
    waitForLayout(window);
    grabOpen("reset-settings-dialog", "reset", [&] { QMetaObject::invokeMethod(page, "openResetDialog"); });
    grabOpen("clear-orders-dialog", "clear-orders", [&] { QMetaObject::invokeMethod(page, "openClearOrdersDialog"); });
    controller.selectSectionById(QStringLiteral("display"));
    waitForLayout(window);
    grabOpen("app-language-dialog", "language", [&] {
        if (QQuickItem* tile = findQuickItem(window.contentItem(), QStringLiteral("app-language-setting"))) {
            QMetaObject::invokeMethod(tile, "clicked");
        }
    });
    return ok;
}

// Every drop-down of the page, each open over its panel. The code-page list
// shows in the code-page mode only, which is set for it and put back.
bool saveDropdowns(QQuickWindow& window, SettingsScreenController& controller, SettingsProvider& settingsProvider,
                   const QString& outDir, const QString& theme) {
    const std::pair<const char*, const char*> dropdowns[] = {
        {"display", "lane-split"},
        {"printer", "header-tap-action"},
        {"printer", "chinese-print-mode"},
        {"printer", "chinese-character-set"},
        {"printer", "paper-width"},
        {"printer", "chinese-code-page"},
    };
    const ChinesePrintMode storedMode = settingsProvider.settings().chinesePrintMode();
    bool ok = true;
    for (const auto& [section, tile] : dropdowns) {
        const bool codePage = std::string(tile) == "chinese-code-page";
        if (codePage) {
            QCoro::waitFor(settingsProvider.setPrinterSettings({.chinesePrintMode = ChinesePrintMode::codePage}));
        }
        controller.selectSectionById(QString::fromLatin1(section));
        waitForLayout(window);
        const QString name = QStringLiteral("settings-%1-combo").arg(QString::fromLatin1(tile));
        QQuickItem* combo = findQuickItem(window.contentItem(), name);
        QQuickItem* scroll = findQuickItem(window.contentItem(), QStringLiteral("settings-panel-scroll"));
        QObject* list = combo ? combo->property("popup").value<QObject*>() : nullptr;
        if (!list) {
            std::cerr << "kds_settings_snapshot: no drop-down " << name.toStdString() << "\n";
            ok = false;
            continue;
        }
        // The field a third of the way down, so its list opens below it.
        if (scroll) {
            const double top = combo->mapToItem(scroll, QPointF(0, 0)).y();
            const double maxY = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
            scroll->setProperty("contentY", std::clamp(scroll->property("contentY").toDouble() + top -
                                                           scroll->height() / 3, 0.0, maxY));
            waitForLayout(window);
        }
        QMetaObject::invokeMethod(list, "open");
        waitForLayout(window);
        ok = save(window, outDir + "/settings-dropdown-" + QString::fromLatin1(tile) + "-" + theme + ".png") && ok;
        QMetaObject::invokeMethod(list, "close");
        if (scroll) scroll->setProperty("contentY", 0);
        if (codePage) QCoro::waitFor(settingsProvider.setPrinterSettings({.chinesePrintMode = storedMode}));
        waitForLayout(window);
    }
    return ok;
}

int run(int argc, char** argv) {
    const Options options = readOptions(argc, argv);
    if (!options.scale.isEmpty()) qputenv("QT_SCALE_FACTOR", options.scale);
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VelkoKDS Clover"));
    prepareInterface();
    if (!QDir().mkpath(options.outDir)) throw std::runtime_error("cannot make " + options.outDir.toStdString());

    const KdsDateTime now = *KdsDateTime::parse("2024-03-05T12:20:00.000");
    auto ownedClock = std::make_unique<FakeClock>(now);
    FakeClock& clock = *ownedClock;
    auto ownedScheduler = std::make_unique<FakeScheduler>(&clock);
    FakeScheduler& scheduler = *ownedScheduler;
    sl().registerSingleton<Clock>(std::move(ownedClock));
    sl().registerSingleton<Scheduler>(std::move(ownedScheduler));
    installRegistryLookups();

    QTemporaryDir folder;
    if (!folder.isValid()) throw std::runtime_error("no temporary folder");
    HiveDatabase db(folder.path().toStdString(), clock);
    QCoro::waitFor(db.init());
    SnapshotStation station(db, clock, scheduler, richSettings(options.language));
    auto& discovery = station.discovery;
    auto& screenComm = station.screenComm;
    auto& settingsProvider = station.settingsProvider;
    auto& themeProvider = station.themeProvider;
    auto& ordersProvider = station.ordersProvider;
    ScreensProvider screensProvider(screenComm);
    const std::pair<const char*, const char*> stations[] = {
        {"KDS-EXP00001", "Expo"}, {"KDS-GRL00002", "Grill"}, {"KDS-BAR00003", "Bar"}};
    int host = 21;
    for (const auto& [id, name] : stations) {
        discovery.handleAnnouncement(nlohmann::ordered_json{{"device_id", id}, {"station_name", name}},
                                     "192.168.1." + std::to_string(host++), now);
    }
    drain();
    screensProvider.setPrepExpoTargetById(std::string("KDS-EXP00001"));
    screensProvider.setSendToNextTargetById(std::string("KDS-GRL00002"));

    AppThemeObject appTheme;
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    AppStrings::setCurrentLanguage(settingsProvider.uiLanguageCode());
    languageScope.setLanguageCode(QString::fromStdString(settingsProvider.uiLanguageCode()));
    BoardClock boardClock(clock, scheduler);

    QQmlEngine qml;
    auto* context = qml.rootContext();
    context->setContextProperty(QStringLiteral("settingsProvider"), &settingsProvider);
    context->setContextProperty(QStringLiteral("themeProvider"), &themeProvider);
    context->setContextProperty(QStringLiteral("ordersProvider"), &ordersProvider);
    context->setContextProperty(QStringLiteral("screensProvider"), &screensProvider);
    context->setContextProperty(QStringLiteral("languageScope"), &languageScope);
    context->setContextProperty(QStringLiteral("boardClock"), &boardClock);
    context->setContextProperty(QStringLiteral("appTheme"), &appTheme);
    context->setContextProperty(QStringLiteral("displayScale"), &displayScale);

    QQmlComponent component(&qml);
    component.setData(kHostQml, QUrl(QStringLiteral("qrc:/ui/qml/SettingsSnapshotHost.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::cerr << "kds_settings_snapshot: the page did not load: " << component.errorString().toStdString() << "\n";
        return 1;
    }
    window->resize(options.width, options.height);
    window->show();
    auto* controller = window->findChild<SettingsScreenController*>();
    QElapsedTimer detecting;
    detecting.start();
    while (controller && controller->isDetectingIp() && detecting.elapsed() < 5000) drain();
    waitForLayout(*window);

    const bool stacked = !usesTwoColumnSettingsLayout(options.width, 1440);
    bool ok = true;
    for (const bool dark : {true, false}) {
        themeProvider.setDarkMode(dark);
        appTheme.setDark(dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        if (stacked) {
            waitForLayout(*window);
            ok = save(*window, options.outDir + "/settings-stacked-" + theme + ".png") && ok;
            ok = saveFull(*window, options.outDir + "/settings-stacked-" + theme + "-full.png", options.height) && ok;
            continue;
        }
        for (const auto& section : settingsSections()) {
            controller->selectSectionById(QString::fromStdString(section.id));
            waitForLayout(*window);
            const QString base = options.outDir + "/settings-" + QString::fromStdString(section.id) + "-" + theme;
            ok = save(*window, base + ".png") && ok;
            ok = saveFull(*window, base + "-full.png", options.height) && ok;
        }
        ok = saveDialogs(*window, *controller, options.outDir, theme) && ok;
        ok = saveDropdowns(*window, *controller, settingsProvider, options.outDir, theme) && ok;
    }
    root.reset();
    drain();
    ordersProvider.dispose();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "kds_settings_snapshot: " << error.what() << "\n";
        return 1;
    }
}
