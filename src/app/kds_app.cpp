#include "app/kds_app.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

#include <exception>

#include "app/process_start.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/text_normalize.h"
#include "di/service_locator.h"
#include "l10n/app_language_scope.h"
#include "l10n/app_language_settings.h"
#include "l10n/app_strings.h"
#include "providers/orders_provider.h"
#include "providers/screens_provider.h"
#include "providers/settings_provider.h"
#include "providers/statistics_provider.h"
#include "providers/theme_provider.h"
#include "services/clover/clover_startup_service.h"
#include "data/datasources/network/tcp_server.h"
#include "services/pos/pos_communication_service.h"
#include "services/screen_comm/screen_communication_service.h"
#include "ui/themes/app_theme_object.h"
#include "ui/widgets/order_card/printed_image_provider.h"
#include "ui/themes/kds_display_scale_object.h"
#include "ui/views/board_clock.h"
#include "ui/views/window_frame_pacer.h"
#include "core/async/intake_activity.h"

namespace kds {

KDSApp::KDSApp(StartBackEnd startBackEnd)
    : _startBackEnd(std::move(startBackEnd)), _settings(sl().create<SettingsProvider>()),
      _theme(sl().create<ThemeProvider>()), _orders(sl().create<OrdersProvider>()),
      _screens(sl().create<ScreensProvider>()), _statistics(sl().create<StatisticsProvider>()),
      _appTheme(std::make_unique<AppThemeObject>()), _displayScale(std::make_unique<KdsDisplayScaleObject>()),
      _languageScope(std::make_unique<AppLanguageScope>()),
      _boardClock(std::make_unique<BoardClock>(sl().get<Clock>(), sl().get<Scheduler>())) {
    if (!_startBackEnd) {
        _startBackEnd = [this](KDSSettings settings, OnStationName onStationName) -> Task<> {
            std::exception_ptr failure;
            try {
                // The sound is prepared by the engine step, before the
                // printer takes in a ticket (see initServiceLocator).
                auto starting = sl().get<CloverStartupService>().start(settings, std::move(onStationName));
                co_await std::move(starting);
            } catch (...) {
                failure = std::current_exception();
            }
            // Also when a step above failed; from here on the point-of-sale
            // port follows every settings change.
            _posListenerStarted = true;
            sl().get<TCPServer>().applyListenPort(_settings->settings().listenPort());
            if (failure) std::rethrow_exception(failure);
        };
    }
    // The theme in use follows the theme state; it starts dark.
    _appTheme->setDark(_theme->isDarkMode());
    connect(_theme.get(), &ThemeProvider::isDarkModeChanged, this, [this] { _appTheme->setDark(_theme->isDarkMode()); });

    // The recall list and the rail's average come from the completed orders:
    // read once the back end has started, so neither the first frame nor the
    // ports wait for them.
    _orders->holdCompletedOrders();
    startDetached(_settings->init(), "KDSApp: settings init failed");
    // The settings step (orders and station list init, settings, language)
    // runs once now, on the defaults until the stored record has loaded, and
    // again after every notification.
    _onSettingsChanged();
    connect(_settings.get(), &SettingsProvider::settingsChanged, this, [this] { _onSettingsChanged(); });
    _subscribeToPointOfSale();
}

KDSApp::~KDSApp() {
    if (_orders) {
        _orders->setFramePacer(nullptr);
        _orders->setIntakeActivity(nullptr);
    }
}

void KDSApp::_onSettingsChanged() {
    const KDSSettings settings = _settings->settings();
    // The point-of-sale link answers with the station's stored identity.
    sl().get<POSCommunicationService>().seedStationIdentity(settings.deviceId(), settings.stationName());
    if (_posListenerStarted) sl().get<TCPServer>().applyListenPort(settings.listenPort());
    _orders->init();
    _orders->setSettings(settings);
    startDetached(_screens->init(), "KDSApp: screens init failed");
    _applyStationList(settings, true);
    _applyLanguage();
}

void KDSApp::_applyLanguage() {
    // Only a new code reaches the interface; other settings changes leave the
    // language scope (and everything bound to it) alone.
    const auto code = _settings->uiLanguageCode();
    if (_languageScope->languageCode() == QString::fromStdString(code) && AppStrings::currentLanguage() == code) return;
    AppStrings::setCurrentLanguage(code);
    _languageScope->setLanguageCode(QString::fromStdString(code));
}

void KDSApp::_applyStationList(const KDSSettings& settings, bool clearAbsentTargets) {
    auto& screens = *_screens;
    screens.setCommMode(settings.screenCommMode());
    screens.setPrepExpoEnabled(settings.prepExpoEnabled());
    screens.setSendToNextEnabled(settings.sendToNextEnabled());
    screens.setMultiClearEnabled(settings.multiClearEnabled());
    if (settings.targetScreenId()) screens.setTargetScreenById(settings.targetScreenId());
    else if (clearAbsentTargets) screens.setTargetScreen(std::nullopt);
    if (settings.prepExpoTargetScreenId()) screens.setPrepExpoTargetById(settings.prepExpoTargetScreenId());
    else if (clearAbsentTargets) screens.setPrepExpoTarget(std::nullopt);
    if (settings.sendToNextTargetScreenId()) screens.setSendToNextTargetById(settings.sendToNextTargetScreenId());
    else if (clearAbsentTargets) screens.setSendToNextTarget(std::nullopt);
}

void KDSApp::_subscribeToPointOfSale() {
    auto& pos = sl().get<POSCommunicationService>();
    _stationNameSubscription = pos.stationNameUpdateStream().listen(
        [this](const std::string& name) { startDetached(_applySyncedStationName(name), "KDSApp: station name"); });
    _stationIdentitySubscription = pos.stationIdentityUpdateStream().listen([this](const StationIdentityUpdate& update) {
        startDetached(_applySyncedStationIdentity(update), "KDSApp: station identity");
    });
    _businessLanguagesSubscription = pos.businessLanguagesUpdateStream().listen([this](const AppLanguageSettings& languages) {
        startDetached(_settings->applySyncedBusinessLanguages(languages), "KDSApp: business languages");
    });
}

Task<> KDSApp::_applySyncedStationName(std::string name) {
    const auto trimmed = trimText(name);
    if (trimmed.empty()) co_return;
    auto applying = _settings->applySyncedStationName(std::string(trimmed));
    co_await std::move(applying);
    sl().get<ScreenCommunicationService>().updateStationName(std::string(trimmed));
}

Task<> KDSApp::_applySyncedStationIdentity(StationIdentityUpdate update) {
    const auto id = std::string(trimText(update.stationId));
    const auto name = std::string(trimText(update.stationName));
    if (id.empty() || name.empty()) co_return;
    auto applying = _settings->applySyncedStationIdentity(id, name);
    co_await std::move(applying);
    // The settings state refuses an id that is no valid screen id; the station
    // network must not announce one either.
    if (_settings->settings().deviceId() != id) co_return;
    sl().get<ScreenCommunicationService>().updateStationIdentity(id, name);
}

Task<> KDSApp::_startServices() {
    if (!_settings->isInitialized()) {
        auto initializing = _settings->init();
        co_await std::move(initializing);
    }
    // One record for every step below.
    const auto settings = _settings->settings();
    OnStationName onStationName = [this](std::string name) { return _applySyncedStationName(std::move(name)); };
    std::exception_ptr failure;
    try {
        auto starting = _startBackEnd(settings, std::move(onStationName));
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The recall list reads the completed orders only once the ports listen
    // (also when a step failed): with large orders that read takes seconds,
    // and the board is empty until the engine has started anyway.
    _orders->releaseCompletedOrders();
    if (failure) std::rethrow_exception(failure);
    _orders->setSettings(settings);
    // Targets whose id is not stored stay as they are on this path.
    _applyStationList(settings, false);
}

void KDSApp::_onFirstFrame() {
    if (_started) return;
    _started = true;
    logLine("VelkoKDS Clover: first frame after " + std::to_string(millisecondsSinceProcessStart()) + " ms");
    startDetached(_startServices(), "VelkoKDS Clover: starting the back-end services failed");
}

QUrl KDSApp::mainWindowUrl() {
    return QUrl(QStringLiteral("qrc:/ui/qml/Main.qml"));
}

bool KDSApp::load(QQmlApplicationEngine& engine) {
    auto* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("settingsProvider"), _settings.get());
    context->setContextProperty(QStringLiteral("themeProvider"), _theme.get());
    context->setContextProperty(QStringLiteral("ordersProvider"), _orders.get());
    context->setContextProperty(QStringLiteral("screensProvider"), _screens.get());
    context->setContextProperty(QStringLiteral("statisticsProvider"), _statistics.get());
    context->setContextProperty(QStringLiteral("languageScope"), _languageScope.get());
    context->setContextProperty(QStringLiteral("boardClock"), _boardClock.get());
    context->setContextProperty(QStringLiteral("appTheme"), _appTheme.get());
    context->setContextProperty(QStringLiteral("displayScale"), _displayScale.get());
    // Printed tickets are drawn from the live order, looked up when the card asks.
    engine.addImageProvider(QString::fromLatin1(PrintedImageProvider::kProviderId),
                            new PrintedImageProvider([orders = _orders.get()](const std::string& orderId) {
                                return printedImageOf(orders->allOrders(), orderId);
                            }));
    engine.load(mainWindowUrl());
    if (engine.rootObjects().isEmpty()) return false;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return false;
    // New tickets are taken in between frames; the board redraws once per frame.
    _framePacer = std::make_unique<WindowFramePacer>(window);
    _orders->setFramePacer(_framePacer.get());
    _orders->setIntakeActivity(&sl().get<IntakeActivity>());
    // The first frame is drawn before any network, printer or order loading starts.
    connect(window, &QQuickWindow::frameSwapped, this, &KDSApp::_onFirstFrame, Qt::QueuedConnection);
    return true;
}

} // namespace kds
