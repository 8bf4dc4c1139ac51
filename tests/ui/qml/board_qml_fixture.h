/*
 * Gives each test fresh orders and settings states and shows a snippet of QML on top of them.
 * SetUp builds the objects from the bottom up; a test then calls start() to hand the settings to
 * the provider and the engine, load() to open the window and find() to reach items in it. The
 * states take the clock and scheduler directly while the registry holds views of the same two, so
 * both follow one test time. TearDown goes the other way, QML first.
 */
#pragma once
// The application's QML over the real engine, store, orders state and
// settings state, with the test's clock and scheduler in the registry: load()
// puts a piece of QML into a 1280 x 720 window beside the application's own
// files, with the context properties the application publishes.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/quick_test_support.h"
#include "ui/themes/app_fonts.h"
#include "ui/themes/app_theme_object.h"
#include "ui/views/board_clock.h"
#include "ui/views/order_board_qml_types.h"
#include "ui/widgets/order_card/order_card_qml_types.h"

namespace kds::test {

class BoardQmlTest : public OrderEngineTest {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        // SetUp runs for each test, so these registrations are repeated within one process and
        // have to tolerate that.
        registerApplicationFonts();
        registerOrderBoardQmlTypes();
        registerOrderCardQmlTypes();
        // The base fixture goes first because db, pos and engine, dereferenced below, come from
        // it.
        OrderEngineTest::SetUp();
        sl().registerSingleton<Clock>(std::make_unique<ClockView>(clock));
        sl().registerSingleton<Scheduler>(std::make_unique<SchedulerView>(scheduler));
        settingsSource = std::make_unique<SettingsLocalDataSource>(*db);
        settingsRepository = std::make_unique<SettingsRepositoryImpl>(*settingsSource);
        settingsProvider = std::make_unique<SettingsProvider>(
            *settingsRepository, [] { return false; }, pos->connectionStream(), pos->updateBootstrapStream());
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        boardClock = std::make_unique<BoardClock>(clock, scheduler);
        languageScope.setLanguageCode("en");
    }
    void TearDown() override {
        // gtest calls TearDown even after a skip in SetUp. A null provider means the base SetUp
        // never ran, so there is nothing to undo.
        if (!provider) return;
        // Bindings in the window read the context properties, so the window and its engine go
        // while the states still exist. The drain then handles events they left queued before the
        // board clock and providers are freed.
        window.reset();
        qml.reset();
        drainEvents();
        boardClock.reset();
        provider.reset();
        settingsProvider.reset();
        drainEvents();
        OrderEngineTest::TearDown();
        sl().reset();
    }

    void start() {
        provider->setSettings(settingsProvider->settings());
        startEngine(settingsProvider->settings());
        drainEvents();
    }

    // `body`: the window's content. False with a failure recorded when it
    // does not load.
    bool load(const QByteArray& body, const QByteArray& imports = {}) {
        qml = std::make_unique<QQmlEngine>();
        // These are set before create(), which evaluates bindings as it builds the objects. The
        // context stores plain pointers and owns none of them.
        auto* context = qml->rootContext();
        context->setContextProperty("ordersProvider", provider.get());
        context->setContextProperty("settingsProvider", settingsProvider.get());
        context->setContextProperty("appTheme", &theme);
        context->setContextProperty("languageScope", &languageScope);
        context->setContextProperty("boardClock", boardClock.get());
        QQmlComponent component(qml.get());
        // The text comes from memory; the URL only gives it a place, so type names and relative
        // paths resolve in qrc:/ui/qml/.
        component.setData("import QtQuick\n" + imports + "Window {\n width: 1280; height: 720; visible: true\n" + body +
                              "}\n",
                          QUrl("qrc:/ui/qml/BoardQmlTestHost.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return true;
    }

    QQuickItem* find(const char* name) const { return window ? findItem(window->contentItem(), name) : nullptr; }

    std::unique_ptr<SettingsLocalDataSource> settingsSource;
    std::unique_ptr<SettingsRepositoryImpl> settingsRepository;
    std::unique_ptr<SettingsProvider> settingsProvider;
    std::unique_ptr<OrdersProvider> provider;
    std::unique_ptr<BoardClock> boardClock;
    AppThemeObject theme;
    AppLanguageScope languageScope;
    // Declared after the objects its context points to and before window, so member destruction
    // also runs window, engine, states.
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace kds::test
