#pragma once
// The root of the interface: it owns the state objects the screens bind to,
// keeps the orders state, the station list state and the interface language
// in step with the settings, and holds the start-up gate, which relays what
// the point of sale reports about the station and starts the back-end
// services once, after the first frame.
//
// Settings reach the station list state on two paths that differ on purpose:
// every settings notification applies the record with absent target ids
// clearing their targets (the record is the truth), while the one pass after
// the back-end start sets only the targets whose id is stored.
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "core/async/stream.h"
#include "core/async/task.h"
#include "data/models/kds_settings.h"
#include "services/pos/pos_inbound.h"

class QQmlApplicationEngine;
class QQuickWindow;
class QUrl;

namespace kds {

class AppLanguageScope;
class AppThemeObject;
class BoardClock;
class KdsDisplayScaleObject;
class OrdersProvider;
class ScreensProvider;
class SettingsProvider;
class StatisticsProvider;
class ThemeProvider;
class WindowFramePacer;

class KDSApp : public QObject {
    Q_OBJECT
public:
    using OnStationName = std::function<Task<>(std::string name)>;
    // Starts the back-end services with one settings record.
    using StartBackEnd = std::function<Task<>(KDSSettings settings, OnStationName onStationName)>;

    // Every service comes from the registry. Without `startBackEnd` the
    // registry's CloverStartupService is looked up (and so built) when the
    // back-end starts.
    explicit KDSApp(StartBackEnd startBackEnd = {});
    ~KDSApp() override;

    // Publishes the state objects to QML and loads the main window.
    bool load(QQmlApplicationEngine& engine);
    // The main window's QML, as load() opens it.
    static QUrl mainWindowUrl();

    SettingsProvider& settingsProvider() { return *_settings; }
    ThemeProvider& themeProvider() { return *_theme; }
    OrdersProvider& ordersProvider() { return *_orders; }
    ScreensProvider& screensProvider() { return *_screens; }
    StatisticsProvider& statisticsProvider() { return *_statistics; }
    AppLanguageScope& languageScope() { return *_languageScope; }
    BoardClock& boardClock() { return *_boardClock; }
    // Whether the back-end start has been asked for (once, after the first frame).
    bool servicesStartRequested() const { return _started; }

private:
    // Tests start the back end through it.
    friend class KDSAppTestPeer;

    // Starts the back-end services; runs once, after the first frame.
    Task<> _startServices();
    Task<> _applySyncedStationName(std::string name);
    Task<> _applySyncedStationIdentity(StationIdentityUpdate update);
    void _subscribeToPointOfSale();
    void _onSettingsChanged();
    void _applyLanguage();
    void _applyStationList(const KDSSettings& settings, bool clearAbsentTargets);
    void _onFirstFrame();

    StartBackEnd _startBackEnd;
    std::unique_ptr<SettingsProvider> _settings;
    std::unique_ptr<ThemeProvider> _theme;
    std::unique_ptr<OrdersProvider> _orders;
    std::unique_ptr<ScreensProvider> _screens;
    std::unique_ptr<StatisticsProvider> _statistics;
    std::unique_ptr<AppThemeObject> _appTheme;
    std::unique_ptr<KdsDisplayScaleObject> _displayScale;
    std::unique_ptr<AppLanguageScope> _languageScope;
    std::unique_ptr<BoardClock> _boardClock;
    // Paces the orders state's engine-driven notifications to the window's frames.
    std::unique_ptr<WindowFramePacer> _framePacer;
    bool _started = false;
    // Set once the default back end started; then listenPort changes move the point-of-sale listener.
    bool _posListenerStarted = false;
    Subscription _stationNameSubscription;
    Subscription _stationIdentitySubscription;
    Subscription _businessLanguagesSubscription;
};

} // namespace kds
