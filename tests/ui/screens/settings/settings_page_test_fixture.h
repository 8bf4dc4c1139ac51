#pragma once
// The settings page as QML over the real states: the settings state on the
// store's "settings" box, the orders state on the real engine, the screens
// state on the real station link, the theme state, the board clock, and the
// interface in English. A test adds its own station parts in
// `prepareStation` (called before the settings state is made) and gives
// the record first stored in `initialSettings`.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "app/app_entry.h"
#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "l10n/app_strings.h"
#include "providers/orders_provider.h"
#include "providers/screens_provider.h"
#include "providers/settings_provider.h"
#include "providers/theme_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/quick_test_support.h"
#include "ui/quick_item_find.h"
#include "ui/screens/settings/settings_screen_controller.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"

namespace kds::test {

class SettingsPageQmlTest : public OrderEngineTest {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        prepareInterface();
        OrderEngineTest::SetUp();
        sl().registerSingleton<Clock>(std::make_unique<ClockView>(clock));
        sl().registerSingleton<Scheduler>(std::make_unique<SchedulerView>(scheduler));
        installRegistryLookups();
        prepareStation();

        settingsSource = std::make_unique<SettingsLocalDataSource>(*db);
        settingsRepository = std::make_unique<SettingsRepositoryImpl>(*settingsSource);
        runTask(settingsSource->saveSettings(initialSettings()));
        settingsProvider = std::make_unique<SettingsProvider>(
            *settingsRepository, [] { return false; }, pos->connectionStream(), pos->updateBootstrapStream());
        runTask(settingsProvider->init());
        ordersProvider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        ordersProvider->init();
        ordersProvider->setSettings(settingsProvider->settings());
        startEngine(settingsProvider->settings());
        screensProvider = std::make_unique<ScreensProvider>(*screenComm);
        boardClock = std::make_unique<BoardClock>(clock, scheduler);
        languageScope.setLanguageCode("en");
        AppStrings::setCurrentLanguage("en");
        drainEvents();
    }
    void TearDown() override {
        if (!settingsProvider) return;
        window.reset();
        qml.reset();
        drainEvents();
        boardClock.reset();
        ordersProvider.reset();
        screensProvider.reset();
        settingsProvider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
        releaseStation();
        sl().reset();
    }

    // The test's own parts of the station, made once the registry holds the
    // clock and released after the engine is gone.
    virtual void prepareStation() {}
    virtual void releaseStation() {}
    virtual KDSSettings initialSettings() { return settings(); }

    void publish(QQmlContext* context) {
        context->setContextProperty("settingsProvider", settingsProvider.get());
        context->setContextProperty("themeProvider", &themeProvider);
        context->setContextProperty("ordersProvider", ordersProvider.get());
        context->setContextProperty("screensProvider", screensProvider.get());
        context->setContextProperty("languageScope", &languageScope);
        context->setContextProperty("appTheme", &appTheme);
        context->setContextProperty("displayScale", &displayScale);
        context->setContextProperty("boardClock", boardClock.get());
    }

    // An application window of the given size holding `body`, loaded as the
    // named host file; false with a failure recorded.
    bool loadWindow(const QByteArray& body, int width, int height, const QString& hostFile) {
        qml = std::make_unique<QQmlEngine>();
        publish(qml->rootContext());
        QQmlComponent component(qml.get());
        component.setData("import QtQuick\nimport QtQuick.Controls.Material\nApplicationWindow {\n width: " +
                              QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                              "; visible: true\n" + body + "\n}",
                          QUrl("qrc:/ui/qml/" + hostFile));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return true;
    }
    // The same, then waits until the page's address detection is done.
    bool loadPageWindow(const QByteArray& body, int width, int height, const QString& hostFile) {
        if (!loadWindow(body, width, height, hostFile)) return false;
        return QTest::qWaitFor([&] { return !controller()->isDetectingIp(); }, 5000);
    }

    SettingsScreenController* controller() const { return window->findChild<SettingsScreenController*>(); }
    QQuickItem* find(const QString& name) const { return window ? findQuickItem(window->contentItem(), name) : nullptr; }
    bool shows(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }

    // The record in the store's "settings" box, once queued writes are done.
    KDSSettings stored() {
        drainEvents();
        const auto text = db->getSettingValue("settings");
        EXPECT_TRUE(text.has_value());
        return KDSSettings::fromJson(Json::parse(text.value_or("{}")));
    }

    std::unique_ptr<SettingsLocalDataSource> settingsSource;
    std::unique_ptr<SettingsRepositoryImpl> settingsRepository;
    std::unique_ptr<SettingsProvider> settingsProvider;
    std::unique_ptr<OrdersProvider> ordersProvider;
    std::unique_ptr<ScreensProvider> screensProvider;
    std::unique_ptr<BoardClock> boardClock;
    ThemeProvider themeProvider;
    AppThemeObject appTheme;
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace kds::test
