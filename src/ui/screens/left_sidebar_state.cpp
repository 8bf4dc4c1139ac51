/*
 * Supplies the rail's open count, average item time and sizes from an orders provider, a settings
 * provider and the window size. An orders notification leads to _refreshCounts, while a settings
 * or window change leads to _refreshSizes, so resizing does not recompute the average. Both report
 * through valuesChanged, and both work without a provider by using defaults.
 */
#include "ui/screens/left_sidebar_state.h"

#include <chrono>

#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "ui/screens/left_sidebar_format.h"
#include "ui/themes/kds_display_scale.h"

namespace kds {

// Resolves the sizes at once, so they are set before a provider or window size arrives.
LeftSidebarState::LeftSidebarState(QObject* parent) : QObject(parent) { _refreshSizes(); }

QObject* LeftSidebarState::ordersProviderObject() const { return _orders.data(); }

void LeftSidebarState::setOrdersProvider(QObject* provider) {
    // An object of another type casts to null and is handled as if the provider were being
    // removed.
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _orders) return;
    // Without this, a replaced provider that is still alive would go on triggering refreshes here.
    disconnect(_ordersConnection);
    _orders = orders;
    if (_orders) {
        _ordersConnection = connect(_orders, &OrdersProvider::changed, this, &LeftSidebarState::_refreshCounts);
    }
    emit ordersProviderChanged();
    // Also runs after removal, which resets the count to 0 and the average to "00:00".
    _refreshCounts();
}

QObject* LeftSidebarState::settingsProviderObject() const { return _settings.data(); }

void LeftSidebarState::setSettingsProvider(QObject* provider) {
    auto* settings = qobject_cast<SettingsProvider*>(provider);
    if (settings == _settings) return;
    disconnect(_settingsConnection);
    _settings = settings;
    if (_settings) {
        _settingsConnection =
            connect(_settings, &SettingsProvider::settingsChanged, this, &LeftSidebarState::_refreshSizes);
    }
    emit settingsProviderChanged();
    _refreshSizes();
}

void LeftSidebarState::setWindowWidth(qreal width) {
    if (width == _windowWidth) return;
    _windowWidth = width;
    emit windowSizeChanged();
    // Width and height arrive separately, so a resize of both resolves first with the new width
    // and the old height, then with both new.
    _refreshSizes();
}

void LeftSidebarState::setWindowHeight(qreal height) {
    if (height == _windowHeight) return;
    _windowHeight = height;
    emit windowSizeChanged();
    _refreshSizes();
}

qreal LeftSidebarState::labelFontSize(const QString& label, qreal base) const {
    // The view borrows the string's UTF-16 data, which stays valid because label outlives the
    // call.
    return railLabelFontSize(std::u16string_view(reinterpret_cast<const char16_t*>(label.utf16()),
                                                 static_cast<std::size_t>(label.size())),
                             base);
}

void LeftSidebarState::_refreshCounts() {
    // The average reads the completed orders from the store: only an orders
    // notification asks for it again.
    _openCount = _orders ? _orders->activeCount() : 0;
    const auto average = _orders ? _orders->averageItemTime() : std::chrono::seconds::zero();
    _averageItemTimeText = QString::fromStdString(
        formatRailDuration(std::chrono::duration_cast<std::chrono::microseconds>(average)));
    emit valuesChanged();
}

void LeftSidebarState::_refreshSizes() {
    const KdsDisplaySize size = _settings ? _settings->settings().displaySize() : KdsDisplaySize::automatic;
    const KdsDisplayMetrics metrics = KdsDisplayScale::resolve(_windowWidth, _windowHeight, size);
    // Many window sizes can resolve to the same metrics; returning here spares QML a notification
    // when neither size it reads has changed.
    if (metrics.railWidth == _railWidth && metrics.railButtonSize == _buttonSize) return;
    _railWidth = metrics.railWidth;
    _buttonSize = metrics.railButtonSize;
    emit valuesChanged();
}

} // namespace kds
