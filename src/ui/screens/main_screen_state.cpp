/*
 * Turns what the QML layer hands in (providers as plain QObjects, taps, keys) into provider calls
 * and change signals. The providers are held in QPointers, so each action checks for null and does
 * nothing once its provider is gone. Only the settings provider is listened to: its change signal
 * leads to _readScreenMode, which derives the layout flag.
 */
#include "ui/screens/main_screen_state.h"

#include "core/async/task.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "ui/views/board_clock.h"

namespace kds {

MainScreenState::MainScreenState(QObject* parent) : QObject(parent) {}

QObject* MainScreenState::ordersProviderObject() const { return _orders.data(); }

void MainScreenState::setOrdersProvider(QObject* provider) {
    // An object of another type casts to null and so clears the provider, just as null does.
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _orders) return;
    _orders = orders;
    emit ordersProviderChanged();
}

QObject* MainScreenState::settingsProviderObject() const { return _settings.data(); }

void MainScreenState::setSettingsProvider(QObject* provider) {
    auto* settings = qobject_cast<SettingsProvider*>(provider);
    if (settings == _settings) return;
    // The old provider may outlive the swap; left connected, its changes would still trigger
    // _readScreenMode.
    disconnect(_settingsConnection);
    _settings = settings;
    if (_settings) {
        _settingsConnection =
            connect(_settings, &SettingsProvider::settingsChanged, this, &MainScreenState::_readScreenMode);
    }
    emit settingsProviderChanged();
    // The layout must match the new provider without waiting for its next change; with null it
    // falls back to kitchen.
    _readScreenMode();
}

QObject* MainScreenState::boardClockObject() const { return _boardClock.data(); }

void MainScreenState::setBoardClock(QObject* clock) {
    auto* board = qobject_cast<BoardClock*>(clock);
    if (board == _boardClock) return;
    _boardClock = board;
    emit boardClockChanged();
}

void MainScreenState::_readScreenMode() {
    const bool customer = _settings && _settings->settings().screenMode() == ScreenMode::customer;
    if (customer == _customerLayout) return;
    _customerLayout = customer;
    emit customerLayoutChanged();
}

void MainScreenState::toggleSummaryBar() {
    _showSummaryBar = !_showSummaryBar;
    emit showSummaryBarChanged();
}

void MainScreenState::toggleSearchBar() {
    _showSearchBar = !_showSearchBar;
    emit showSearchBarChanged();
    // The flag is already flipped here, so the query is emptied on hiding only, not on showing.
    if (!_showSearchBar && _orders) _orders->setSearchQuery({});
}

void MainScreenState::exitCustomerScreen() {
    if (_settings) _settings->requestScreenMode(QStringLiteral("kitchen"));
}

void MainScreenState::startOrder(const QString& orderId) {
    if (_orders) _orders->requestStartOrder(orderId);
}

void MainScreenState::bumpOrder(const QString& orderId) {
    if (_orders) _orders->requestBumpOrder(orderId);
}

void MainScreenState::closeOrderFromHeader(const QString& orderId, const QRectF& headerArea, const QPointF& at) {
    // The clock is looked up at each tap, so a board clock set or destroyed later takes effect
    // from the next tap.
    const Clock& clock = _boardClock ? _boardClock->clock() : processClock();
    if (!_headerTaps.admit(clock.now().millisSinceEpoch(), headerArea, at)) return;
    if (_orders) _orders->requestCloseOrderFromHeader(orderId);
}

void MainScreenState::handleKeyPress(int key, int modifiers, bool isAutoRepeat) {
    if (isAutoRepeat) return;
    // Masking one bit lets other modifiers be held as well: Ctrl+Shift+S still counts as Ctrl+S.
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    switch (key) {
    case Qt::Key_S:
        if (control) emit settingsRequested();
        break;
    case Qt::Key_R:
        if (control) emit recallRequested();
        break;
    case Qt::Key_Escape:
        if (_orders) _orders->clearFilters();
        break;
    default:
        break;
    }
}

} // namespace kds
