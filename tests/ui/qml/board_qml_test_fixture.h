/*
 * Opens either a complete QML window or a body wrapped in a standard one, over states built anew
 * for each test. SetUp fills the registry before it constructs the states; start() then passes one
 * set of settings to the provider and the engine. load() only composes text and leaves the work to
 * loadWindow(), which creates the engine, publishes the context properties and keeps the window
 * for find(). TearDown releases the QML before the states it reads, and the registry last.
 */
#pragma once
// A QML screen over the real orders and settings states on the real engine,
// with the registry's clock and scheduler handed to the board: the common
// ground of the board's and the main screen's QML tests.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "data/datasources/local/settings_local_data_source.h"
#include "data/repositories/settings_repository.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "services/orders/order_engine_test_fixture.h"
#include "support/quick_test_support.h"
#include "ui/dialogs/board_dialog_qml_types.h"
#include "ui/screens/main_screen_qml_types.h"
#include "ui/themes/app_fonts.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"
#include "ui/views/order_board_qml_types.h"
#include "ui/widgets/order_card/order_card_qml_types.h"

namespace kds::test {

class BoardQmlTest : public OrderEngineTest {
protected:
    void SetUp() override {
        // The cast gives null both when no application exists and when it is a plain
        // QCoreApplication; neither can show a window. The skip leaves SetUp at once, with
        // provider still null.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
            GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
        }
        registerApplicationFonts();
        registerOrderBoardQmlTypes();
        registerOrderCardQmlTypes();
        registerBoardDialogQmlTypes();
        registerMainScreenQmlTypes();
        OrderEngineTest::SetUp();
        sl().registerSingleton<Clock>(std::make_unique<ClockView>(clock));
        sl().registerSingleton<Scheduler>(std::make_unique<SchedulerView>(scheduler));
        // Comes after the two registrations above, so the registry already holds this test's clock
        // and scheduler when the lookups are installed.
        installRegistryLookups();
        settingsSource = std::make_unique<SettingsLocalDataSource>(*db);
        settingsRepository = std::make_unique<SettingsRepositoryImpl>(*settingsSource);
        settingsProvider = std::make_unique<SettingsProvider>(
            *settingsRepository, [] { return false; }, pos->connectionStream(), pos->updateBootstrapStream());
        provider = std::make_unique<OrdersProvider>(*engine, clock, scheduler);
        boardClock = std::make_unique<BoardClock>(clock, scheduler);
        // Fixes the language so that texts a test compares do not depend on the machine's locale.
        languageScope.setLanguageCode("en");
    }
    void TearDown() override {
        if (!provider) return;
        window.reset();
        qml.reset();
        drainEvents();
        boardClock.reset();
        provider.reset();
        settingsProvider.reset();
        // A second drain, for events queued while the board clock and providers were destroyed;
        // the base fixture's engine is still there to receive them.
        drainEvents();
        OrderEngineTest::TearDown();
        // Emptied after the base TearDown, so the views stay registered while the engine shuts
        // down, and before the fixture's clock and scheduler, which they wrap, are destroyed.
        sl().reset();
    }

    // Not part of SetUp, so a test can first change settings or prepare data. The drain delivers
    // what starting the engine queued before the test goes on.
    void start() {
        provider->setSettings(settingsProvider->settings());
        startEngine(settingsProvider->settings());
        drainEvents();
    }

    // A window made from `windowQml` (beside the application's own QML, with
    // the context properties the shell publishes); null with a failure recorded.
    QQuickWindow* loadWindow(const QByteArray& windowQml) {
        qml = std::make_unique<QQmlEngine>();
        // Added before setData, which already resolves imports; added later it would miss those
        // URLs. The engine does not own it, so the test keeps it alive while QML can still load.
        if (urlInterceptor != nullptr) qml->addUrlInterceptor(urlInterceptor);
        auto* context = qml->rootContext();
        context->setContextProperty("ordersProvider", provider.get());
        context->setContextProperty("settingsProvider", settingsProvider.get());
        context->setContextProperty("appTheme", &theme);
        context->setContextProperty("languageScope", &languageScope);
        context->setContextProperty("boardClock", boardClock.get());
        context->setContextProperty("displayScale", &displayScale);
        QQmlComponent component(qml.get());
        component.setData(windowQml, QUrl("qrc:/ui/qml/BoardQmlTestHost.qml"));
        // A QML error and a root object that is not a window both end up as null here.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // Not being exposed in time records a failure, but the window is still returned.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }

    // `body`: the content of a 1280 x 720 window. False with a failure recorded.
    bool load(const QByteArray& body, const QByteArray& imports = {}) {
        // The pieces are joined as they are, so `imports` must end with a newline: "import
        // QtQuick.Controls" without one would run into "Window {". In the same way, a `body`
        // ending in a line comment needs a newline, or the closing brace becomes part of the
        // comment.
        return loadWindow("import QtQuick\n" + imports + "Window {\n width: 1280; height: 720; visible: true\n" + body +
                          "}\n") != nullptr;
    }

    // Null before a load or when nothing matches. The item belongs to the window, so the pointer
    // is not valid after the next load or TearDown.
    QQuickItem* find(const char* name) const { return window ? findItem(window->contentItem(), name) : nullptr; }

    std::unique_ptr<SettingsLocalDataSource> settingsSource;
    std::unique_ptr<SettingsRepositoryImpl> settingsRepository;
    std::unique_ptr<SettingsProvider> settingsProvider;
    std::unique_ptr<OrdersProvider> provider;
    std::unique_ptr<BoardClock> boardClock;
    AppThemeObject theme;
    KdsDisplayScaleObject displayScale;
    AppLanguageScope languageScope;
    // Set before loadWindow: sees every URL the window's engine reads.
    QQmlAbstractUrlInterceptor* urlInterceptor = nullptr;
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace kds::test
