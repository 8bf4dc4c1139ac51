/*
 * Keeps the board's state between the order engine and the views: current and completed orders,
 * filter, search, highlight and timed flashes. Engine streams feed the handlers, which update
 * _allOrders or _runtimeState and then ask _notifier for a notice, while user actions go through
 * _notify() to flush it. Delivery first rebuilds the rows of the board model and then emits
 * changed(), so receivers find the model up to date. Flash expiry runs on one timer aimed at the
 * earliest expiry, kept going only while something listens. Queries about flashes prune expired
 * ones first, so their answers do not depend on that timer.
 */
#include "providers/orders_provider.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>

#include <string_view>
#include <unordered_set>
#include <utility>

#include "data/models/summary_entries.h"
#include "providers/board_rows.h"

namespace kds {

OrdersProvider::OrdersProvider(OrderService& orderService, const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      _orderService(orderService),
      _clock(clock),
      _scheduler(scheduler),
      _flashTimer(clock, scheduler, [this] { _pruneExpiredRuntimeState(_clock.now(), true); }),
      _notifier(clock, scheduler, [this] { _deliverNotification(); }),
      _ordersModel(new OrderListModel(this)),
      _completedOrdersModel(new OrderListModel(this)) {
    // Both models report to the same check, since the expiry timer has to run if either of them is
    // being watched.
    _ordersModel->setListenersChangedHook([this] { _listenersMayHaveChanged(); });
    _completedOrdersModel->setListenersChangedHook([this] { _listenersMayHaveChanged(); });
    // The returned subscriptions are kept in _subscriptions, so clearing that list ends all five
    // at once in dispose() and in the destructor.
    _subscriptions.push_back(
        _orderService.ordersStream().listen([this](const OrderService::OrderListRef& list) { _handleOrdersList(list); }));
    _subscriptions.push_back(
        _orderService.summaryDeltaStream().listen([this](const SummaryDeltaEvent& event) { _handleSummaryDelta(event); }));
    _subscriptions.push_back(_orderService.orderAddedStream().listen([this](const Order& order) { _handleOrderAdded(order); }));
    _subscriptions.push_back(
        _orderService.orderUpdatedStream().listen([this](const Order& order) { _handleOrderUpdated(order); }));
    _subscriptions.push_back(
        _orderService.itemUpdateStream().listen([this](const KdsItemUpdateEvent& event) { _handleItemUpdated(event); }));
}

OrdersProvider::~OrdersProvider() {
    // The models die with QObject's destructor after this one; their
    // disconnects must not call back into a half-destroyed provider.
    _disposed = true;
    _ordersModel->setListenersChangedHook(nullptr);
    _completedOrdersModel->setListenersChangedHook(nullptr);
    _subscriptions.clear();
    _notifier.stop();
    _flashTimer.stop();
}

// --- life ---------------------------------------------------------------------

void OrdersProvider::init() {
    // While the completed orders are held, the call is only remembered. releaseCompletedOrders()
    // makes up for it later.
    if (_completedHeld) {
        _initHeld = true;
        return;
    }
    _completedOrders = _orderService.getCompletedOrders();
    _syncCompletedModel();
}

void OrdersProvider::releaseCompletedOrders() {
    if (!_completedHeld) return;
    _completedHeld = false;
    // _completedHeld is already false at this point. Otherwise init() would see the hold and
    // merely remember the call again. The exchange clears the memory, so the delayed load happens
    // once.
    if (std::exchange(_initHeld, false)) init();
    _notify();
}

void OrdersProvider::setSettings(KDSSettings settings) {
    // The old mode has to be read before _settings is overwritten. On the first call there is
    // none, and that counts as a language change even if the new mode is primary.
    const std::optional<LanguageMode> previousMode =
        _settings ? std::optional<LanguageMode>(_settings->languageMode()) : std::nullopt;
    // Stored as a copy first, because the next line moves the argument away. Later lines read
    // _settings, not settings.
    _settings = settings;
    _orderService.updateSettings(std::move(settings));
    const bool languageChanged = !previousMode || *previousMode != _settings->languageMode();
    if (isSearchActive() && languageChanged) _updateSearchMatches(true);
    const bool seeded = _seedRestoredAutoScrollIfNeeded();
    // The recall rows carry the language mode, so they are rebuilt before the notice goes out. A
    // settings change that neither alters the language nor seeds the auto-scroll sends no notice
    // from here.
    if (languageChanged) _syncCompletedModel();
    if (languageChanged || seeded) _notify();
}

void OrdersProvider::dispose() {
    if (_disposed) return;
    // Set before the disconnect below, whose disconnectNotify() would otherwise queue another
    // listener check.
    _disposed = true;
    _subscriptions.clear();
    _notifier.stop();
    _flashTimer.stop();
    disconnect(this, &OrdersProvider::changed, nullptr, nullptr);
}

// --- engine events ------------------------------------------------------------

void OrdersProvider::_handleOrdersList(const OrderService::OrderListRef& list) {
    _hasReceivedOrders = true;
    // A copy: the engine keeps changing its own list in place. Orders that
    // are still the same record are left as they are (the engine's notices
    // of one turn all carry its list as it is after that turn).
    static const std::vector<Order> kNoOrders;
    const std::vector<Order>& incoming = list ? *list : kNoOrders;
    // With equal sizes the lists are compared slot by slot. Going from [A, B] to [A, C] copies
    // slot 1 only and marks that a flash may have lost its order. A changed record of the same
    // order sets the mark too, which costs one extra check at the next board sync.
    if (incoming.size() == _allOrders.size()) {
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            if (_allOrders[i].sharesFieldsWith(incoming[i])) continue;
            _allOrders[i] = incoming[i];
            _flashOwnersMayHaveLeft = true;
        }
    } else {
        // A longer list can hide a departure as well: [A, B] becoming [B, C, D] grows but loses A.
        // So growth sets the mark too whenever order or item flashes are held. A mark set earlier
        // and not yet used is kept.
        _flashOwnersMayHaveLeft = _flashOwnersMayHaveLeft || incoming.size() < _allOrders.size() ||
                                  !_runtimeState.orderFlashStates.empty() || !_runtimeState.itemFlashStates.empty();
        _allOrders = incoming;
    }
    // An emptied board allows the seeding to happen again for the next set of orders.
    if (_allOrders.empty()) _restoredAutoScrollSeeded = false;
    if (isSearchActive()) _updateSearchMatches(false);
    _seedRestoredAutoScrollIfNeeded();
    // Engine events ask for a notice through request(), unlike user actions, which flush. A burst
    // of events need not rebuild the board for each one.
    _notifier.request();
}

void OrdersProvider::_handleSummaryDelta(const SummaryDeltaEvent& event) {
    OrdersRuntimeStateService::FlashExpiryChange change;
    // The service reports false when the event left the runtime state as it was, and then neither
    // the queue nor the views are bothered.
    if (_runtimeStateService.applySummaryDelta(event, _clock.now(), _runtimeState, &change)) _flashesChanged(change);
}

void OrdersProvider::_handleOrderAdded(const Order& order) {
    // Its summary lines now, between messages, not with the whole burst's
    // when the held notice goes out.
    _summaryEntriesCache.prepare(order, _languageMode());
    OrdersRuntimeStateService::FlashExpiryChange change;
    _runtimeStateService.applyOrderAdded(_autoScrollOn(), _highlightedSummaryKey, _clock.now(), order,
                                         _search.query(), _runtimeState, &change);
    // Called without testing a result, unlike in the update handlers, so an added order leads to a
    // notice request in each case.
    _flashesChanged(change);
}

void OrdersProvider::_handleOrderUpdated(const Order& order) {
    // Same for a changed one: its old lines are stale either way.
    _summaryEntriesCache.prepare(order, _languageMode());
    OrdersRuntimeStateService::FlashExpiryChange change;
    if (_runtimeStateService.applyOrderUpdated(_autoScrollOn(), _highlightedSummaryKey, _clock.now(), order,
                                               _search.query(), _runtimeState, &change)) {
        _flashesChanged(change);
    }
}

void OrdersProvider::_handleItemUpdated(const KdsItemUpdateEvent& event) {
    OrdersRuntimeStateService::FlashExpiryChange change;
    if (_runtimeStateService.applyItemUpdated(event, _clock.now(), _runtimeState, &change)) _flashesChanged(change);
}

// --- flash expiry -------------------------------------------------------------

void OrdersProvider::_flashesChanged(const OrdersRuntimeStateService::FlashExpiryChange& change) {
    // The queue must take in the change first, because the next call aims the timer at the queue's
    // earliest expiry.
    _flashQueue.follow(change);
    _runtimeStateChanged(true);
}

std::optional<KdsDateTime> OrdersProvider::_earliestFlashExpiry() { return _flashQueue.earliest(); }

void OrdersProvider::_dropFlashesOfOrdersGone() {
    // Reading the mark also clears it, so the walk over all flashes runs once per relevant list
    // change and not at every board sync.
    if (!std::exchange(_flashOwnersMayHaveLeft, false)) return;
    if (_runtimeState.orderFlashStates.empty() && _runtimeState.itemFlashStates.empty()) return;
    // The views borrow the id strings held by _allOrders, so that list must not change while this
    // set is in use.
    std::unordered_set<std::string_view> onBoard;
    onBoard.reserve(_allOrders.size());
    for (const Order& order : _allOrders) onBoard.insert(order.id());
    using FlashMap = FlashExpiryQueue::FlashMap;
    // Keys are collected first and dropped after both loops. drop() works on the same maps, and
    // erasing an entry during a range-for would invalidate its iterator.
    std::vector<std::pair<FlashMap, std::string>> gone;
    for (const auto& [orderId, flash] : _runtimeState.orderFlashStates) {
        if (!onBoard.contains(orderId)) gone.emplace_back(FlashMap::order, orderId);
    }
    // A line's key is its order's id, "::", its item's id; an id may hold
    // "::" itself, so a line stays while any part of its key before a "::"
    // is an order on the board.
    for (const auto& [key, flash] : _runtimeState.itemFlashStates) {
        const std::string_view line(key);
        bool present = false;
        // For the key "a::b::7" this tries "a" and then "a::b", so the line stays if either is on
        // the board. Stepping by one character also finds overlapping separators: "a:::7" is tried
        // as "a" and as "a:".
        for (auto at = line.find("::"); at != std::string_view::npos && !present; at = line.find("::", at + 1)) {
            present = onBoard.contains(line.substr(0, at));
        }
        if (!present) gone.emplace_back(FlashMap::item, key);
    }
    for (const auto& [map, key] : gone) _flashQueue.drop(map, key, _runtimeState);
}

void OrdersProvider::_runtimeStateChanged(bool notify) {
    _scheduleRuntimeFlashExpiry();
    if (notify) _notifier.request();
}

void OrdersProvider::_scheduleRuntimeFlashExpiry() {
    // With nobody watching, there is no view to refresh when a flash ends, so the timer rests.
    // Flashes that run out meanwhile are removed by the next query, and a new listener brings the
    // timer back through the queued check.
    if (_disposed || !hasListeners()) {
        _flashTimer.stop();
        return;
    }
    _flashTimer.aim(_earliestFlashExpiry());
}

void OrdersProvider::_pruneExpiredRuntimeState(const KdsDateTime& now, bool notify) {
    // Every query prunes first: the kept earliest time answers the common
    // case (nothing due) without a look at every flash.
    const std::optional<KdsDateTime> earliest = _earliestFlashExpiry();
    // An expiry equal to now counts as due. With the earliest at 5000 ms, a call at 4999 only aims
    // the timer again, and a call at 5000 goes on to prune.
    if (!earliest || earliest->isAfter(now)) {
        _scheduleRuntimeFlashExpiry();
        return;
    }
    _flashQueue.pruneExpired(now, _runtimeState);
    // The timer passes notify as true, since otherwise no view would learn that the flash is over.
    _runtimeStateChanged(notify);
}

bool OrdersProvider::hasListeners() const {
    static const QMetaMethod changedSignal = QMetaMethod::fromSignal(&OrdersProvider::changed);
    // A view may watch only a model and never connect to changed(), so all three places are
    // checked.
    return isSignalConnected(changedSignal) || _ordersModel->hasListeners() || _completedOrdersModel->hasListeners();
}

// Both run with a lock of Qt's held, under which no QObject function may be
// called: the check runs on the next turn of the event loop.
void OrdersProvider::connectNotify(const QMetaMethod& signal) {
    QObject::connectNotify(signal);
    _listenersMayHaveChanged();
}

void OrdersProvider::disconnectNotify(const QMetaMethod& signal) {
    QObject::disconnectNotify(signal);
    _listenersMayHaveChanged();
}

void OrdersProvider::_listenersMayHaveChanged() {
    // Several connections in one turn, as when a view attaches, lead to a single check. The flag
    // stays up until that check runs.
    if (_listenerCheckPending || _disposed) return;
    _listenerCheckPending = true;
    // With this as the context object, Qt discards the queued call if the provider is destroyed
    // before it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _listenerCheckPending = false;
            _scheduleRuntimeFlashExpiry();
        },
        Qt::QueuedConnection);
}

// --- auto-scroll to restored orders -------------------------------------------

bool OrdersProvider::_seedRestoredAutoScrollIfNeeded() {
    // Runs once per filled board and needs at least two orders. A lone order is left alone and the
    // flag stays down, so the next list can still trigger the seeding.
    if (_restoredAutoScrollSeeded || !_hasReceivedOrders || _allOrders.size() < 2) return false;
    // A search or a highlight already decides where the board looks. These refusals leave the flag
    // down as well, so a later list or settings change tries again.
    if (!_autoScrollOn() || isSearchActive() || _highlightedSummaryKey) return false;
    const Order* target = _latestOrderForAutoScroll(_allOrders);
    if (!target) return false;
    _runtimeStateService.applyAutoScroll(target->id(), _runtimeState);
    _restoredAutoScrollSeeded = true;
    _scheduleRuntimeFlashExpiry();
    return true;
}

// Returns a pointer into the given list, valid only until that list changes, and null for an empty
// list. On a full tie the earlier entry is kept, because only a strictly later one replaces it.
const Order* OrdersProvider::_latestOrderForAutoScroll(const std::vector<Order>& orders) {
    const Order* latest = nullptr;
    for (const Order& order : orders) {
        if (!latest || _compareOrderDisplayTiming(order, *latest) > 0) latest = &order;
    }
    return latest;
}

// Start time decides first, then creation time, order number and id, so the result does not hinge
// on list order unless all four match. Numbers compare as text: with equal times, "12" sorts
// before "9", so "9" counts as the later order. The text results are reduced to -1 or 1.
int OrdersProvider::_compareOrderDisplayTiming(const Order& a, const Order& b) {
    if (const int byStart = a.timingStartAt().compareInstant(b.timingStartAt())) return byStart;
    if (const int byCreated = a.createdAt().compareInstant(b.createdAt())) return byCreated;
    if (const int byNumber = a.orderNumber().compare(b.orderNumber())) return byNumber < 0 ? -1 : 1;
    if (const int byId = a.id().compare(b.id())) return byId < 0 ? -1 : 1;
    return 0;
}

// --- actions ------------------------------------------------------------------

Task<> OrdersProvider::startOrder(std::string orderId) { co_await _orderService.startOrder(std::move(orderId)); }

// The id is taken by value so that the coroutine owns it while suspended. The completed list is
// read again only after the service has finished, and an exception from the service skips that
// refresh.
Task<> OrdersProvider::bumpOrder(std::string orderId) {
    co_await _orderService.bumpOrder(std::move(orderId));
    _refreshCompletedOrders();
}

Task<> OrdersProvider::recallOrder(std::string orderId) {
    co_await _orderService.recallOrder(std::move(orderId));
    _refreshCompletedOrders();
}

Task<> OrdersProvider::closeOrderFromHeader(std::string orderId) {
    // The action is picked before the suspension, so a settings change while the service works
    // does not alter this tap. Without settings it is none.
    const HeaderTapAction action = _settings ? _settings->headerTapAction() : HeaderTapAction::none;
    co_await _orderService.closeOrderFromHeader(std::move(orderId), action);
    _refreshCompletedOrders();
}

Task<> OrdersProvider::toggleItemCompletion(std::string orderId, std::string itemId) {
    co_await _orderService.toggleItemCompletion(std::move(orderId), std::move(itemId));
    // Completing or reopening a line can affect which orders are complete, so the recall list is
    // read again as after a bump.
    _refreshCompletedOrders();
}

Task<> OrdersProvider::overrideItemRemainingQuantity(std::string orderId, std::string itemId, std::int64_t quantity) {
    // The completed list is not read again here, and no notice is sent from here either. Changes
    // to the board arrive through the engine's streams.
    co_await _orderService.overrideItemRemainingQuantity(std::move(orderId), std::move(itemId), quantity);
}

Task<> OrdersProvider::clearAllOrders() {
    co_await _orderService.clearAllOrders();
    // Emptied locally instead of being read again from the service, and only once the service's
    // own clearing is done.
    _completedOrders.clear();
    _syncCompletedModel();
    _notify();
}

// The order matters: the recall model gets its new rows before the notice, so a receiver of
// changed() sees both models up to date.
void OrdersProvider::_refreshCompletedOrders() {
    _completedOrders = _orderService.getCompletedOrders();
    _syncCompletedModel();
    _notify();
}

// --- orders and filter --------------------------------------------------------

std::vector<Order> OrdersProvider::orders() const {
    // An empty filter returns a copy of the full list without testing each order. Otherwise the
    // matching orders are copied in board order.
    if (_currentFilter.isEmpty()) return _allOrders;
    std::vector<Order> filtered;
    for (const Order& order : _allOrders) {
        if (_currentFilter.matches(order)) filtered.push_back(order);
    }
    return filtered;
}

std::vector<SummaryEntry> OrdersProvider::summaryEntries() {
    _pruneExpiredRuntimeState(_clock.now());
    // Counts over all orders, not the filtered ones, so the summary stays the same when a filter
    // narrows the board.
    return _summaryEntriesCache.compute(_allOrders, _languageMode());
}

std::vector<OrderFilter> OrdersProvider::availableTypeFilters() const {
    // The kds:: is needed because this method hides the free function of the same name.
    return kds::availableTypeFilters(_allOrders, _currentFilter);
}

void OrdersProvider::setFilter(OrderFilter filter) {
    // The filter is applied when rows are built, so _allOrders and the search matches are not
    // touched.
    _currentFilter = std::move(filter);
    _notify();
}

void OrdersProvider::clearFilters() {
    _currentFilter = OrderFilter();
    _notify();
}

// --- search and highlight -----------------------------------------------------

void OrdersProvider::setSearchQuery(std::string_view text) {
    // A query the search reports as unchanged stops here, which keeps the chosen highlight and the
    // current match.
    if (!_search.setQuery(text)) return;
    // Search and summary highlight exclude each other: a new query drops the highlight, and
    // highlightSummaryItem() clears the search.
    _highlightedSummaryKey.reset();
    _updateSearchMatches(true);
    _notify();
}

// Matches are looked up in all orders, whatever the filter. A new query or language passes reset
// as true, while a new order list passes false.
void OrdersProvider::_updateSearchMatches(bool reset) { _search.updateMatches(_languageMode(), _allOrders, reset); }

void OrdersProvider::searchNext() {
    if (_search.next()) _notify();
}

void OrdersProvider::searchPrev() {
    if (_search.previous()) _notify();
}

// Passing no key removes the highlight. clearSearch() sends no notice of its own, so the search
// and the highlight change under the single one below.
void OrdersProvider::highlightSummaryItem(std::optional<std::string> key) {
    clearSearch();
    _highlightedSummaryKey = std::move(key);
    _notify();
}

void OrdersProvider::clearSearch() { _search.clear(); }

std::optional<std::string> OrdersProvider::primaryHighlightedOrderId() const {
    // During a search only the current match can be primary. A search without a match gives none
    // instead of falling back to the summary highlight.
    if (isSearchActive()) {
        const std::string* current = _search.currentMatch();
        if (!current) return std::nullopt;
        return *current;
    }
    return _searchService.findPrimaryHighlightedOrderId(_allOrders, _highlightedSummaryKey);
}

// --- flash queries ------------------------------------------------------------

bool OrdersProvider::hasActiveSummaryFlashes() {
    // Needed because the timer may be stopped or not yet have fired. Without it a flash past its
    // time would still be reported.
    _pruneExpiredRuntimeState(_clock.now());
    return !_runtimeState.summaryFlashStates.empty();
}

std::optional<SummaryFlashKind> OrdersProvider::summaryFlashKindForKey(const std::string& summaryKey) {
    _pruneExpiredRuntimeState(_clock.now());
    const auto it = _runtimeState.summaryFlashStates.find(summaryKey);
    if (it == _runtimeState.summaryFlashStates.end()) return std::nullopt;
    return it->second.kind;
}

std::optional<SummaryFlashKind> OrdersProvider::lastSummaryChangeKindForKey(const std::string& summaryKey) {
    _pruneExpiredRuntimeState(_clock.now());
    // Read from its own map and not from the active flashes, so the last direction of a change is
    // looked up separately from whether it still flashes.
    const auto it = _runtimeState.lastSummaryChangeKinds.find(summaryKey);
    if (it == _runtimeState.lastSummaryChangeKinds.end()) return std::nullopt;
    return it->second;
}

bool OrdersProvider::isLastSummaryChangeForKey(const std::string& summaryKey) {
    _pruneExpiredRuntimeState(_clock.now());
    return _runtimeState.lastSummaryChangeKeys.count(summaryKey) > 0;
}

bool OrdersProvider::hasActiveOrderFlashes() {
    _pruneExpiredRuntimeState(_clock.now());
    return !_runtimeState.orderFlashStates.empty();
}

std::optional<SummaryFlashKind> OrdersProvider::orderFlashKindForOrder(const std::string& orderId) {
    _pruneExpiredRuntimeState(_clock.now());
    const auto it = _runtimeState.orderFlashStates.find(orderId);
    if (it == _runtimeState.orderFlashStates.end()) return std::nullopt;
    return it->second.kind;
}

bool OrdersProvider::isItemUpdateFlashing(const std::string& orderId, const std::string& itemId) {
    _pruneExpiredRuntimeState(_clock.now());
    // The key must come from the same helper that stores the flashes. For order "o1" and item "i2"
    // it is "o1::i2".
    return _runtimeState.itemFlashStates.count(OrdersRuntimeStateService::itemFlashKey(orderId, itemId)) > 0;
}

// --- notifying ----------------------------------------------------------------

bool OrdersProvider::_autoScrollOn() const { return _settings && _settings->autoScrollOnOrderUpdates(); }

LanguageMode OrdersProvider::_languageMode() const {
    // Until settings arrive the board uses the primary language, the same default an OrderRow has.
    return _settings ? _settings->languageMode() : LanguageMode::primary;
}

void OrdersProvider::_notify() { _notifier.flush(); }

void OrdersProvider::_deliverNotification() {
    if (_disposed) return;
    // Must come before the signal: a receiver that reads the model in its slot would otherwise see
    // the old rows.
    _syncBoardModel();
    // The recall rows change only with the completed list or the language
    // mode, and are brought up to date where those change.
    emit changed();
}

void OrdersProvider::_syncBoardModel() {
    // Expired flashes and those of departed orders go first, because buildBoardRows() reads
    // _runtimeState and would still draw them.
    _pruneExpiredRuntimeState(_clock.now());
    _dropFlashesOfOrdersGone();
    const std::optional<std::string> primary = primaryHighlightedOrderId();
    _ordersModel->setRows(buildBoardRows({.orders = _allOrders,
                                          .filter = _currentFilter,
                                          .runtime = _runtimeState,
                                          .highlightedSummaryKey = _highlightedSummaryKey,
                                          .searchMatchIds = _search.matchIds(),
                                          .currentMatch = _search.currentMatch(),
                                          .primaryHighlightedOrderId = primary,
                                          .languageMode = _languageMode()}));
}

void OrdersProvider::_syncCompletedModel() {
    const LanguageMode mode = _languageMode();
    std::vector<OrderRow> rows;
    rows.reserve(_completedOrders.size());
    // Recall rows get no flash, search or highlight marks. The language mode is part of the row
    // comparison, so a new language refreshes each row even when its order is unchanged.
    for (const Order& order : _completedOrders) rows.push_back(OrderRow{.order = order, .languageMode = mode});
    _completedOrdersModel->setRows(std::move(rows));
}

} // namespace kds
