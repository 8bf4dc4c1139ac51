#pragma once
// The root of the interface: it owns the state objects the screens bind to,
// keeps the orders state in step with the settings, and holds the start-up
// gate, which relays what the point of sale reports about the station and
// starts the back-end services once, after the first frame.
#include <memory>
#include <string>

#include <QObject>

#include "core/async/stream.h"
#include "core/async/task.h"
#include "services/pos/pos_inbound.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace kds {

class AppThemeObject;
class KdsDisplayScaleObject;
class OrdersProvider;
class SettingsProvider;
class ThemeProvider;

class KDSApp : public QObject {
    Q_OBJECT
public:
    KDSApp();
    ~KDSApp() override;

    // Publishes the state objects to QML and loads the main window.
    bool load(QQmlApplicationEngine& engine);

    SettingsProvider& settingsProvider() { return *_settings; }
    OrdersProvider& ordersProvider() { return *_orders; }

    // Starts the back-end services; runs once, after the first frame.
    Task<> _startServices();
    Task<> _applySyncedStationName(std::string name);
    Task<> _applySyncedStationIdentity(StationIdentityUpdate update);

private:
    void _subscribeToPointOfSale();
    void _pushSettings();

    std::unique_ptr<SettingsProvider> _settings;
    std::unique_ptr<ThemeProvider> _theme;
    std::unique_ptr<OrdersProvider> _orders;
    std::unique_ptr<AppThemeObject> _appTheme;
    std::unique_ptr<KdsDisplayScaleObject> _displayScale;
    bool _started = false;
    Subscription _stationNameSubscription;
    Subscription _stationIdentitySubscription;
    Subscription _businessLanguagesSubscription;
};

} // namespace kds
