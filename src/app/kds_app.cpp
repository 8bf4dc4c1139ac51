#include "app/kds_app.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "di/service_locator.h"
#include "l10n/app_language_settings.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "providers/theme_provider.h"
#include "services/clover/clover_link_identity.h"
#include "services/clover/clover_startup_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/screen_comm/screen_communication_service.h"
#include "ui/themes/app_theme_object.h"
#include "ui/themes/kds_display_scale_object.h"

namespace kds {

KDSApp::KDSApp()
    : _settings(sl().create<SettingsProvider>()), _theme(sl().create<ThemeProvider>()),
      _orders(sl().create<OrdersProvider>()), _appTheme(std::make_unique<AppThemeObject>()),
      _displayScale(std::make_unique<KdsDisplayScaleObject>()) {
    // The theme in use follows the theme state; it starts dark.
    _appTheme->setDark(_theme->isDarkMode());
    connect(_theme.get(), &ThemeProvider::isDarkModeChanged, this, [this] { _appTheme->setDark(_theme->isDarkMode()); });
    startDetached(_settings->init(), "KDSApp: settings init failed");
    _pushSettings();
    // Every settings change reaches the orders state (and through it the engine).
    connect(_settings.get(), &SettingsProvider::settingsChanged, this, [this] { _pushSettings(); });
    _subscribeToPointOfSale();
}

KDSApp::~KDSApp() = default;

void KDSApp::_pushSettings() {
    _orders->init();
    _orders->setSettings(_settings->settings());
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
    const auto settings = _settings->settings();
    auto starting = sl().get<CloverStartupService>().start(
        settings, [this](std::string name) { return _applySyncedStationName(std::move(name)); });
    co_await std::move(starting);
    _orders->setSettings(settings);
}

bool KDSApp::load(QQmlApplicationEngine& engine) {
    engine.rootContext()->setContextProperty(QStringLiteral("settingsProvider"), _settings.get());
    engine.rootContext()->setContextProperty(QStringLiteral("themeProvider"), _theme.get());
    engine.rootContext()->setContextProperty(QStringLiteral("ordersProvider"), _orders.get());
    engine.rootContext()->setContextProperty(QStringLiteral("appTheme"), _appTheme.get());
    engine.rootContext()->setContextProperty(QStringLiteral("displayScale"), _displayScale.get());
    engine.load(QUrl(QStringLiteral("qrc:/ui/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) return false;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return false;
    // The first frame is drawn before any network, printer or order loading starts.
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (_started) return;
            _started = true;
            startDetached(_startServices(), "VelkoKDS Clover: starting the back-end services failed");
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace kds
