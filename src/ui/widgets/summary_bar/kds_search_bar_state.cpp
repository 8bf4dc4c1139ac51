/*
 * Passes the search field's edits and step requests on to the orders state and reads the query,
 * match count and activity straight back from it, so no copy of the search is kept here. The
 * provider's change signal is relayed as changed(), which makes QML read the properties again.
 * With no provider the reads give empty or false and the calls do nothing.
 */
#include "ui/widgets/summary_bar/kds_search_bar_state.h"

#include "core/utils/text_normalize.h"
#include "providers/orders_provider.h"

namespace kds {

KdsSearchBarState::KdsSearchBarState(QObject* parent) : QObject(parent) {}

QObject* KdsSearchBarState::ordersProviderObject() const { return _ordersProvider.data(); }

void KdsSearchBarState::setOrdersProvider(QObject* provider) {
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _ordersProvider.data()) return;
    // An object of another type was cast to null above, so it detaches the current provider; the
    // old link goes first so only one provider is relayed.
    QObject::disconnect(_connection);
    _ordersProvider = orders;
    if (orders) _connection = connect(orders, &OrdersProvider::changed, this, &KdsSearchBarState::changed);
    emit ordersProviderChanged();
    emit changed();
}

QString KdsSearchBarState::query() const {
    return _ordersProvider ? QString::fromStdString(_ordersProvider->searchQuery()) : QString();
}

bool KdsSearchBarState::canStep() const { return _ordersProvider && _ordersProvider->searchMatchCount() > 1; }

bool KdsSearchBarState::canClear() const { return _ordersProvider && _ordersProvider->isSearchActive(); }

bool KdsSearchBarState::shouldReplaceFieldText(const QString& fieldText, bool focused) const {
    const std::string stored = _ordersProvider ? _ordersProvider->searchQuery() : std::string();
    const std::string shown = fieldText.toStdString();
    if (shown == stored) return false;
    // With "fries" stored, a focused "fries " stays as typed, while an unfocused one is replaced.
    return !(focused && trimText(shown) == stored);
}

void KdsSearchBarState::setFieldText(const QString& text) {
    if (_ordersProvider) _ordersProvider->setSearchQuery(text.toStdString());
}

void KdsSearchBarState::clear() {
    if (_ordersProvider) _ordersProvider->setSearchQuery("");
}

void KdsSearchBarState::previous() {
    if (_ordersProvider) _ordersProvider->searchPrev();
}

void KdsSearchBarState::next() {
    if (_ordersProvider) _ordersProvider->searchNext();
}

} // namespace kds
