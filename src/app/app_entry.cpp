#include "app/app_entry.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>
#include <memory>

#include "core/async/task.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "services/clover/clover_environment.h"

namespace kds {

namespace {
std::filesystem::path dataFolder() {
    const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    return std::filesystem::path(documents) / CloverEnvironment::current().dataDirectoryName();
}

// Opens the store (journal replay, migrations) and stores a defaults record on
// the first start, which fixes the device id.
Task<> prepareStore(HiveDatabase& db, SettingsLocalDataSource& settings) {
    co_await db.init();
    if (!settings.hasSettings()) {
        auto defaults = settings.getSettings();
        auto saving = settings.saveSettings(defaults);
        co_await std::move(saving);
    }
}
} // namespace

int runApplication(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VelkoKDS Clover"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    SystemClock clock;
    auto db = std::make_unique<HiveDatabase>(dataFolder(), clock);
    SettingsLocalDataSource settings(*db);
    try {
        auto preparing = prepareStore(*db, settings);
        QCoro::waitFor(std::move(preparing));
    } catch (const std::exception& error) {
        // Without its store the station cannot keep orders: do not start.
        logError(std::string("VelkoKDS Clover: the local store could not be opened: ") + error.what());
        return 1;
    }

    QQmlApplicationEngine engine;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &application,
        [] {
            logError("VelkoKDS Clover: the main window could not be created");
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/ui/qml/Main.qml")));
    return QGuiApplication::exec();
}

} // namespace kds
