#include "ui/views/order_lane_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <utility>

#include "data/models/order_enums.h"
#include "data/models/settings_enums.h"
#include "providers/orders_provider.h"
#include "providers/settings_provider.h"
#include "ui/views/order_lane_column_planner.h"
#include "ui/views/default_time_source.h"
#include "ui/views/order_lane_focus_planner.h"
#include "ui/widgets/order_card/order_card_body.h"
#include "ui/widgets/order_card/order_card_presenter.h"
#include "ui/widgets/order_card/order_lane_segmenter.h"

namespace kds {

OrderLaneModel::OrderLaneModel(QObject* parent)
    : KeyedListModel(parent), _clock(&defaultClock()), _scheduler(&defaultScheduler()),
      _measurer(std::make_shared<QtCardTextMeasurer>()), _settings(KDSSettings::defaults()),
      _liveTiming(*_clock, *_scheduler,
                  [this](const std::set<std::string>& due, const KdsDateTime& now) { _handleLiveTimingBoundary(due, now); }) {}

OrderLaneModel::~OrderLaneModel() {
    // The lane is gone: no blink and no header redraw may outlive it.
    _blinkHold.reset();
}

int OrderLaneModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant OrderLaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const OrderLaneRow& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SegmentKeyRole: return row.segmentKey;
    case OrderIdRole: return row.orderId;
    case PartIndexRole: return row.partIndex;
    case CardRole: return row.card();
    case ColumnRole: return row.column;
    case TileXRole: return row.tileX;
    case TileYRole: return row.tileY;
    case SegmentHeightRole: return row.segmentHeight;
    case FixedHeightRole: return row.fixedHeight;
    case FocusedRole: return row.focused;
    case FlashKindRole: return row.flashKind;
    case IsFlashingRole: return row.isFlashing;
    default: return {};
    }
}

QHash<int, QByteArray> OrderLaneModel::roleNames() const {
    return {
        {SegmentKeyRole, "segmentKey"},
        {OrderIdRole, "orderId"},
        {PartIndexRole, "partIndex"},
        {CardRole, "card"},
        {ColumnRole, "column"},
        {TileXRole, "tileX"},
        {TileYRole, "tileY"},
        {SegmentHeightRole, "segmentHeight"},
        {FixedHeightRole, "fixedHeight"},
        {FocusedRole, "focused"},
        {FlashKindRole, "flashKind"},
        {IsFlashingRole, "isFlashing"},
    };
}

// QML sets the inputs one by one; the lane passes once they are all in.
void OrderLaneModel::classBegin() { _componentComplete = false; }

void OrderLaneModel::componentComplete() {
    _componentComplete = true;
    refresh();
}

// --- inputs -------------------------------------------------------------------

QObject* OrderLaneModel::ordersProviderObject() const { return _ordersProvider.data(); }

void OrderLaneModel::setOrdersProvider(QObject* provider) {
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _ordersProvider.data()) return;
    _ordersProvider = orders;
    _connectProviders();
    emit ordersProviderChanged();
    _requestPass();
}

QObject* OrderLaneModel::settingsProviderObject() const { return _settingsProvider.data(); }

void OrderLaneModel::setSettingsProvider(QObject* provider) {
    auto* settings = qobject_cast<SettingsProvider*>(provider);
    if (settings == _settingsProvider.data()) return;
    _settingsProvider = settings;
    _connectProviders();
    emit settingsProviderChanged();
    _requestPass();
}

void OrderLaneModel::setLaneFilter(const QString& filter) {
    if (filter == _laneFilter) return;
    _laneFilter = filter;
    emit laneFilterChanged();
    _requestPass();
}

void OrderLaneModel::setTileArrangement(const QString& arrangement) {
    if (arrangement == _tileArrangement) return;
    _tileArrangement = arrangement;
    emit tileArrangementChanged();
    _requestPass();
}

void OrderLaneModel::setAreaWidth(qreal width) {
    if (width == _areaWidth) return;
    _areaWidth = width;
    emit areaWidthChanged();
    // Only the tile plan depends on the width.
    if (!_tileArrangement.isEmpty()) _requestPass();
}

void OrderLaneModel::setAreaHeight(qreal height) {
    if (height == _areaHeight) return;
    _areaHeight = height;
    emit areaHeightChanged();
    _requestPass();
}

void OrderLaneModel::setLanguageCode(const QString& code) {
    if (code == _languageCode) return;
    _languageCode = code;
    emit languageCodeChanged();
    _requestPass();
}

void OrderLaneModel::setTimeSource(const Clock& clock, Scheduler& scheduler) {
    _clock = &clock;
    _scheduler = &scheduler;
    const bool blinking = _blinkHold != nullptr;
    _blinkHold.reset();
    _blinkClock.reset();
    if (blinking) _ensureFlashing(true);
    _liveTiming.setTimeSource(clock, scheduler);
}

void OrderLaneModel::setTextMeasurer(std::shared_ptr<const CardTextMeasurer> measurer) {
    _measurer = std::move(measurer);
    // Measured under other conditions: measure everything again.
    _segmentCache = OrderLaneSegmentCache();
    _requestPass();
}

void OrderLaneModel::_connectProviders() {
    QObject::disconnect(_ordersConnection);
    QObject::disconnect(_settingsConnection);
    if (_ordersProvider) {
        _ordersConnection = connect(_ordersProvider.data(), &OrdersProvider::changed, this, &OrderLaneModel::refresh);
    }
    if (_settingsProvider) {
        _settingsConnection =
            connect(_settingsProvider.data(), &SettingsProvider::settingsChanged, this, &OrderLaneModel::refresh);
    }
}

// --- passes ---------------------------------------------------------------------

void OrderLaneModel::_requestPass() {
    if (_componentComplete) refresh();
}

void OrderLaneModel::refresh() {
    // A listener that changes an input while the rows are being updated gets
    // one more pass afterwards instead of a pass inside a pass.
    if (_passing) {
        _passAgain = true;
        return;
    }
    _passing = true;
    std::vector<_ScrollRequests> requests;
    do {
        _passAgain = false;
        requests.push_back(_pass());
    } while (_passAgain);
    _passing = false;
    for (const _ScrollRequests& request : requests) {
        if (request.focus) emit focusScrollRequested(*request.focus);
        if (request.autoScroll) emit autoScrollRequested(*request.autoScroll);
    }
}

std::vector<Order> OrderLaneModel::_laneOrders() const {
    if (!_ordersProvider) return {};
    std::vector<Order> orders = _ordersProvider->orders();
    if (_laneFilter == QLatin1String("dineIn")) {
        std::erase_if(orders, [](const Order& o) { return o.type() != OrderType::dineIn; });
    } else if (_laneFilter == QLatin1String("other")) {
        std::erase_if(orders, [](const Order& o) { return o.type() == OrderType::dineIn; });
    }
    return orders;
}

KDSSettings OrderLaneModel::_currentSettings() const {
    if (_settingsProvider) return _settingsProvider->settings();
    if (_ordersProvider && _ordersProvider->settings()) return *_ordersProvider->settings();
    return KDSSettings::defaults();
}

void OrderLaneModel::_sliceOrderChanges(const std::vector<Order>& previousOrders) {
    OrdersProvider* provider = _ordersProvider.data();
    if (!provider || _rows.empty() || !provider->intakeActive()) return;
    std::unordered_map<std::string_view, const Order*> shown;
    shown.reserve(previousOrders.size());
    for (const Order& order : previousOrders) shown.emplace(order.id(), &order);
    std::unordered_set<std::string_view> current;
    current.reserve(_orders.size());
    for (const Order& order : _orders) current.insert(order.id());
    // New, changed and gone orders share the slice: a new or changed one is
    // cut and measured anew, and a gone one at the front moves every card
    // after it (the full board's cap takes the oldest, the first on screen),
    // so a held update that ends many of them does not bring a screen of
    // new cards in one turn.
    std::size_t taken = 0;
    bool deferred = false;
    // A gone order kept for a later slice stays where it was shown: before
    // the first order after it that is still shown.
    std::unordered_map<std::string_view, std::vector<const Order*>> keptBefore;
    std::vector<const Order*> keptAtEnd;
    for (const Order& order : previousOrders) {
        if (current.contains(order.id())) {
            if (!keptAtEnd.empty()) {
                auto& before = keptBefore[order.id()];
                before.insert(before.end(), keptAtEnd.begin(), keptAtEnd.end());
                keptAtEnd.clear();
            }
            continue;
        }
        if (++taken <= kOrderChangesPerSlice) continue;
        keptAtEnd.push_back(&order);
        deferred = true;
    }
    std::vector<Order> sliced;
    sliced.reserve(_orders.size() + previousOrders.size());
    for (Order& order : _orders) {
        if (const auto kept = keptBefore.find(order.id()); kept != keptBefore.end()) {
            for (const Order* gone : kept->second) sliced.push_back(*gone);
        }
        const auto found = shown.find(order.id());
        const bool unchanged = found != shown.end() && found->second->sharesFieldsWith(order);
        if (unchanged || ++taken <= kOrderChangesPerSlice) {
            sliced.push_back(std::move(order));
        } else if (found != shown.end()) {
            // Its card stays as shown until a later slice.
            sliced.push_back(*found->second);
            deferred = true;
        } else {
            deferred = true;
        }
    }
    for (const Order* gone : keptAtEnd) sliced.push_back(*gone);
    _orders = std::move(sliced);
    if (!deferred || _slicePending) return;
    _slicePending = true;
    // A posted call runs after the sockets that are ready have been served.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _slicePending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

OrderLaneModel::_ScrollRequests OrderLaneModel::_pass() {
    OrdersProvider* provider = _ordersProvider.data();
    // The last pass's orders, to tell which cards can stay as they are.
    const std::vector<Order> previousOrders = std::exchange(_orders, _laneOrders());
    _sliceOrderChanges(previousOrders);
    _settings = _currentSettings();
    _summaryKey = provider ? provider->highlightedSummaryKey() : std::nullopt;
    _searchQuery = provider ? provider->searchQuery() : std::string();

    // Coming back to an order that was focused before scrolls to it again.
    const std::optional<std::string> highlightedOrderId =
        provider ? provider->primaryHighlightedOrderId() : std::nullopt;
    if (highlightedOrderId != _lastHighlightedOrderId) {
        _lastFocusKey.reset();
        _lastHighlightedOrderId = highlightedOrderId;
    }

    const double maxHeight = std::max(0.0, _areaHeight - kVerticalPadding);
    const std::optional<TileArrangement> arrangement =
        _tileArrangement.isEmpty() ? std::nullopt : tileArrangementFromJsonName(_tileArrangement.toStdString());

    OrderLaneSegmenter segmenter(*_measurer, _languageCode.toStdString(), kCardWidth, maxHeight, _settings);
    // No fingerprints: the cache fingerprints only orders that are not the
    // records it already cut.
    OrderLaneSegmentCacheKey key;
    key.cardWidth = kCardWidth;
    key.maxHeight = maxHeight;
    key.languageMode = std::string(toJsonName(_settings.languageMode()));
    key.showAllItemNotesBlock = _settings.showAllItemNotesBlock();
    key.summaryKey = _summaryKey;
    key.searchQuery = _searchQuery;
    key.textScale = _measurer->textScale();
    key.textDirection = _measurer->textDirection();
    key.appLanguage = _languageCode.toStdString();
    auto build = [&](const Order& order) { return segmenter.buildSegmentsForOrder(_summaryKey, order, _searchQuery); };
    const OrderLaneCardSegments segments = _segmentCache.resolveByOrder(build, key, _orders);

    if (_orders.empty()) {
        // An empty lane shows only its text: no blink, no scrolling.
        _applyRows({});
        _setOutputs(maxHeight, 0, true);
        _ensureFlashing(false);
        _liveTiming.schedule(_orders, _settings);
        return {};
    }

    // Drops the expired flashes once for the whole pass; the rows then read
    // the flashes as they are.
    const bool hasOrderFlashes = provider->hasActiveOrderFlashes();
    auto conditions = std::make_shared<const OrderLaneCardConditions>(
        OrderLaneCardConditions{_settings, _languageCode, _summaryKey, _searchQuery});
    const bool sameConditions = _cardConditions && *_cardConditions == *conditions;
    if (!sameConditions) _cardConditions = std::move(conditions);

    OrderLanePassResult result = runOrderLanePass({.orders = _orders,
                                                   .previousOrders = previousOrders,
                                                   .segments = segments,
                                                   .arrangement = arrangement,
                                                   .tileAreaWidth = _areaWidth - kHorizontalPadding,
                                                   .runtime = provider->runtimeState(),
                                                   .conditions = _cardConditions,
                                                   .sameConditions = sameConditions,
                                                   .previousRows = _rows,
                                                   .highlightedOrderId = highlightedOrderId,
                                                   .lastFocusKey = _lastFocusKey,
                                                   .lastAutoScrollSequence = _lastAutoScrollSequence,
                                                   .now = _clock->now()});
    _applyRows(std::move(result.rows));
    _setOutputs(maxHeight, result.contentHeight, false);
    _ensureFlashing(hasOrderFlashes);

    _ScrollRequests requests;
    if (result.focusScroll) {
        requests.focus = result.focusScroll;
        _lastFocusKey = result.focusKey;
    }
    requests.autoScroll = result.autoScroll;
    _lastAutoScrollSequence = result.handledAutoScrollSequence;

    _liveTiming.schedule(_orders, _settings);
    return requests;
}

const Order* OrderLaneModel::_liveOrder(const QString& orderId) const {
    const std::string id = orderId.toStdString();
    for (const Order& order : _orders) {
        if (order.id() == id) return &order;
    }
    return nullptr;
}

// --- rows -----------------------------------------------------------------------

QList<int> OrderLaneModel::_changedRoles(const OrderLaneRow& before, const OrderLaneRow& after) const {
    QList<int> roles;
    // A card no view has read is not made to be compared: it counts as changed
    // unless the new row took it over.
    const bool sameCard = after.cardBuilt() || before.cardBuilt() ? before.card() == after.card()
                                                                   : before.conditions() == after.conditions() &&
                                                                         before.order().sharesFieldsWith(after.order()) &&
                                                                         before.segment == after.segment &&
                                                                         before.cardInputs == after.cardInputs;
    if (!sameCard) roles.append(CardRole);
    if (before.column != after.column) roles.append(ColumnRole);
    if (before.tileX != after.tileX) roles.append(TileXRole);
    if (before.tileY != after.tileY) roles.append(TileYRole);
    if (before.segmentHeight != after.segmentHeight) roles.append(SegmentHeightRole);
    if (before.fixedHeight != after.fixedHeight) roles.append(FixedHeightRole);
    if (before.focused != after.focused) roles.append(FocusedRole);
    if (before.flashKind != after.flashKind) roles.append(FlashKindRole);
    if (before.isFlashing != after.isFlashing) roles.append(IsFlashingRole);
    return roles;
}

void OrderLaneModel::_applyRows(std::vector<OrderLaneRow> rows) {
    const int countBefore = count();
    // A kept row is replaced where it finally stands (every later move or
    // insertion lies behind it), so its change is told once the rows are in
    // place: rows side by side with the same changed roles in one signal, as
    // when a bump moves every card after it one column back.
    std::vector<std::pair<int, QList<int>>> changed;
    auto replace = [&](std::size_t index, OrderLaneRow row) {
        QList<int> roles = _changedRoles(_rows[index], row);
        _rows[index] = std::move(row);
        if (!roles.isEmpty()) changed.emplace_back(static_cast<int>(index), std::move(roles));
    };

    syncRows(
        _rows, std::move(rows), [](const OrderLaneRow& row) -> const QString& { return row.segmentKey; }, replace);
    for (std::size_t i = 0; i < changed.size();) {
        std::size_t end = i + 1;
        while (end < changed.size() && changed[end].first == changed[end - 1].first + 1 &&
               changed[end].second == changed[i].second) {
            ++end;
        }
        emit dataChanged(index(changed[i].first), index(changed[end - 1].first), changed[i].second);
        i = end;
    }
    if (count() != countBefore) emit countChanged();
}

void OrderLaneModel::_setOutputs(double maxHeight, double contentHeight, bool isEmpty) {
    if (maxHeight != _maxHeight) {
        _maxHeight = maxHeight;
        emit maxHeightChanged();
    }
    if (contentHeight != _contentHeight) {
        _contentHeight = contentHeight;
        emit contentHeightChanged();
    }
    if (isEmpty != _isEmpty) {
        _isEmpty = isEmpty;
        emit isEmptyChanged();
    }
}

// --- blinking ---------------------------------------------------------------------

void OrderLaneModel::_ensureFlashing(bool hasFlashes) {
    if (hasFlashes) {
        if (_blinkHold) return;
        // The board's one blink: every lane and the summary bar in step.
        if (!_blinkClock) _blinkClock = BlinkClock::shared(*_scheduler);
        _blinkHold = BlinkClock::hold(_blinkClock, [this](bool phase) { _setFlashPhase(phase); });
        _setFlashPhase(_blinkClock->phase());
        return;
    }
    _blinkHold.reset();
    _setFlashPhase(false);
}

void OrderLaneModel::_setFlashPhase(bool phase) {
    if (phase == _flashPhase) return;
    _flashPhase = phase;
    emit blinkPhaseChanged();
}

// --- live-timed headers -------------------------------------------------------------

void OrderLaneModel::_handleLiveTimingBoundary(const std::set<std::string>& due, const KdsDateTime& now) {
    // Only the rows of orders whose boundary has come are drawn again.
    OrdersProvider* provider = _ordersProvider.data();
    // Expired line highlights dropped first, as in a pass.
    if (provider) provider->hasActiveOrderFlashes();
    static const OrdersRuntimeState kNoFlashes;
    const OrdersRuntimeState& runtime = provider ? provider->runtimeState() : kNoFlashes;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        OrderLaneRow& row = _rows[i];
        if (!due.count(row.orderId.toStdString())) continue;
        const Order* order = _liveOrder(row.orderId);
        if (!order || !row.segment || !row.conditions()) continue;
        const bool shown = row.cardBuilt();
        const QVariantMap before = shown ? row.card() : QVariantMap();
        row.cardInputs = orderLaneCardInputs(*order, *row.segment, _settings, runtime, now);
        row.setCardSource(*order, row.conditions(), now);
        if (!shown || row.card() == before) continue;
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {CardRole});
    }
}

} // namespace kds
