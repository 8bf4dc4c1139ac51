/*
 * Bridges the controller to QML bindings. QML may set the two providers in either order, so both
 * setters and componentComplete try _ensureController, which creates the controller once
 * everything is there and does nothing from then on. The controller's changed signal is passed on
 * as boardChanged, at which bindings read preparing and ready again. Later settings notifications
 * reach the existing controller through _applySettings.
 */
#include "ui/views/customer_display_view_state.h"

#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "ui/views/customer_display_controller.h"
#include "ui/views/customer_display_layout.h"
#include "ui/views/default_time_source.h"

namespace kds {

namespace {

// The strings are copied into variants, so a list QML holds stays valid after the controller
// replaces its board.
QVariantList entriesOf(const std::vector<CustomerBoardEntry>& entries) {
    QVariantList list;
    for (const CustomerBoardEntry& entry : entries) {
        list.append(QVariantMap{{QStringLiteral("key"), QString::fromStdString(entry.key)},
                                {QStringLiteral("orderNumber"), QString::fromStdString(entry.orderNumber)}});
    }
    return list;
}

} // namespace

CustomerDisplayViewState::CustomerDisplayViewState(QObject* parent) : QObject(parent) {}

CustomerDisplayViewState::~CustomerDisplayViewState() {
    if (_controller) _controller->dispose();
}

// QML calls this before it assigns properties, which holds the controller back until
// componentComplete. An object made directly in C++ gets neither call and keeps the flag's initial
// true, so there the setters alone can create the controller.
void CustomerDisplayViewState::classBegin() { _componentComplete = false; }

void CustomerDisplayViewState::componentComplete() {
    _componentComplete = true;
    _ensureController();
}

QObject* CustomerDisplayViewState::ordersProviderObject() const { return _ordersProvider.data(); }

void CustomerDisplayViewState::setOrdersProvider(QObject* provider) {
    // An object of another type casts to null and is treated like clearing the provider.
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _ordersProvider.data()) return;
    // The controller listens to one orders state for its whole life.
    if (_controller) return;
    _ordersProvider = orders;
    emit ordersProviderChanged();
    _ensureController();
}

QObject* CustomerDisplayViewState::settingsProviderObject() const { return _settingsProvider.data(); }

void CustomerDisplayViewState::setSettingsProvider(QObject* provider) {
    auto* settings = qobject_cast<SettingsProvider*>(provider);
    if (settings == _settingsProvider.data()) return;
    // On the first call the connection is still empty and this does nothing. Later it keeps a
    // replaced provider from triggering _applySettings.
    QObject::disconnect(_settingsConnection);
    _settingsProvider = settings;
    if (settings) {
        _settingsConnection =
            connect(settings, &SettingsProvider::settingsChanged, this, &CustomerDisplayViewState::_applySettings);
    }
    emit settingsProviderChanged();
    _ensureController();
    // Matters when the settings provider is swapped while a controller exists: _ensureController
    // then returns early, and the new durations would otherwise wait for the next notification.
    // Right after creation the durations are equal and setDurations returns at once.
    _applySettings();
}

void CustomerDisplayViewState::_ensureController() {
    if (_controller || !_componentComplete || !_ordersProvider || !_settingsProvider) return;
    const KDSSettings settings = _settingsProvider->settings();
    OrdersProvider* orders = _ordersProvider.data();
    // The lambda names its reference return type because a deduced one would be a copy, and
    // OrdersSource would then hand out a reference to a destroyed temporary.
    _controller = std::make_unique<CustomerDisplayController>(
        *orders, [orders]() -> const std::vector<Order>& { return orders->allOrders(); }, std::chrono::minutes(settings.customerReadyMinutes()),
        std::chrono::minutes(settings.customerWaitingMinutes()), defaultClock(), defaultScheduler());
    connect(_controller.get(), &CustomerDisplayController::changed, this, &CustomerDisplayViewState::boardChanged);
    // The controller computed its first board in its constructor without a signal, so bindings
    // that have read empty lists are told here.
    emit boardChanged();
}

void CustomerDisplayViewState::_applySettings() {
    if (!_controller || !_settingsProvider) return;
    const KDSSettings settings = _settingsProvider->settings();
    _controller->setDurations(std::chrono::minutes(settings.customerReadyMinutes()),
                              std::chrono::minutes(settings.customerWaitingMinutes()));
}

QVariantList CustomerDisplayViewState::preparing() const {
    return _controller ? entriesOf(_controller->board().preparing) : QVariantList();
}

QVariantList CustomerDisplayViewState::ready() const {
    return _controller ? entriesOf(_controller->board().ready) : QVariantList();
}

double CustomerDisplayViewState::unitSize(double sideHeight) const { return customerDisplayUnitSize(sideHeight); }

QVariantMap CustomerDisplayViewState::grid(double width, double height, double cellExtent, int entryCount) const {
    const CustomerNumberGrid g = customerNumberGrid(width, height, cellExtent, entryCount);
    return {{QStringLiteral("columns"), g.columns},     {QStringLiteral("rows"), g.rows},
            {QStringLiteral("cellWidth"), g.cellWidth}, {QStringLiteral("cellHeight"), g.cellHeight},
            {QStringLiteral("shown"), g.shown},         {QStringLiteral("overflow"), g.overflow}};
}

} // namespace kds
