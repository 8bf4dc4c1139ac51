#include "ui/views/order_lane_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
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

namespace {

constexpr auto kBlinkInterval = std::chrono::milliseconds(500);
// A boundary that has already passed is looked at again after a second.
constexpr auto kLateBoundaryRetry = std::chrono::milliseconds(1000);

QString segmentKeyOf(const std::string& orderId, int partIndex) {
    return QString::fromStdString(orderId) + QLatin1Char('#') + QString::number(partIndex);
}

} // namespace

OrderLaneModel::OrderLaneModel(QObject* parent)
    : KeyedListModel(parent), _clock(&defaultClock()), _scheduler(&defaultScheduler()),
      _measurer(std::make_shared<QtCardTextMeasurer>()), _settings(KDSSettings::defaults()) {}

OrderLaneModel::~OrderLaneModel() {
    // The lane is gone: no blink and no header redraw may outlive it.
    if (_flashTimer) _flashTimer->cancel();
    if (_liveTimingTimer) _liveTimingTimer->cancel();
}

int OrderLaneModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant OrderLaneModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const _LaneRow& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SegmentKeyRole: return row.segmentKey;
    case OrderIdRole: return row.orderId;
    case PartIndexRole: return row.partIndex;
    case CardRole: return row.card;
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
    if (_flashTimer) {
        _flashTimer.reset();
        _flashTimer = _scheduler->every(kBlinkInterval, [this] { _setFlashPhase(!_flashPhase); });
    }
    _liveTimingTimer.reset();
    _liveTimingTarget.reset();
    _scheduleLiveTiming();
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

OrderLaneModel::_ScrollRequests OrderLaneModel::_pass() {
    OrdersProvider* provider = _ordersProvider.data();
    // The last pass's orders, to tell which cards can stay as they are.
    const std::vector<Order> previousOrders = std::exchange(_orders, _laneOrders());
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
        _scheduleLiveTiming();
        return {};
    }

    // Where each segment goes.
    std::vector<double> positions(segments.size(), 0);
    std::vector<int> columns(segments.size(), 0);
    std::vector<double> tops(segments.size(), 0);
    double contentHeight = 0;
    if (!arrangement) {
        const OrderLaneColumnPlan plan = OrderLaneColumnPlanner{}.plan(static_cast<int>(segments.size()));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            columns[i] = plan.columnOfSegment[i];
            positions[i] = columns[i];
        }
    } else {
        // _ticketPartHeights: a continuation joins the order before it.
        std::vector<std::vector<double>> partHeights;
        for (const auto& segment : segments) {
            if (!segment->isContinuation || partHeights.empty()) partHeights.emplace_back();
            partHeights.back().push_back(segment->height);
        }
        const OrderLaneTilePlan plan =
            OrderLaneColumnPlanner{}.tile(*arrangement, partHeights, _areaWidth - kHorizontalPadding);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            columns[i] = plan.columnOfTile[i];
            tops[i] = plan.tileTops[i];
            positions[i] = tops[i];
        }
        contentHeight = plan.totalHeight;
    }

    // Drops the expired flashes once for the whole pass; the rows then read
    // the flashes as they are.
    const bool hasOrderFlashes = provider->hasActiveOrderFlashes();
    const OrdersRuntimeState& runtime = provider->runtimeState();
    const OrderLaneFocusPlan focus =
        OrderLaneFocusPlanner{}.plan(segments, positions, highlightedOrderId, _summaryKey, _lastFocusKey,
                                     _lastAutoScrollSequence, runtime.autoScrollOrderId, runtime.autoScrollSequence);

    const KdsDateTime now = _clock->now();
    std::unordered_map<std::string, const Order*> byId;
    for (const Order& order : _orders) byId.emplace(order.id(), &order);
    std::unordered_map<std::string, QString> flashKinds;

    // Building a card costs more than comparing what it is built from: a
    // part whose segment, live order and inputs are unchanged keeps its card.
    const _CardConditions conditions{_settings, _languageCode, _summaryKey, _searchQuery};
    const bool sameConditions = conditions == _cardConditions;
    _cardConditions = conditions;
    std::unordered_map<std::string, const Order*> previousById;
    std::unordered_map<QString, const _LaneRow*> previousRows;
    if (sameConditions) {
        for (const Order& order : previousOrders) previousById.emplace(order.id(), &order);
        for (const _LaneRow& row : _rows) previousRows.emplace(row.segmentKey, &row);
    }

    // Compared once per order, not once per part.
    std::unordered_map<std::string, bool> unchangedById;
    auto orderUnchanged = [&](const std::string& id, const Order& order) {
        auto known = unchangedById.find(id);
        if (known != unchangedById.end()) return known->second;
        const auto previousOrder = previousById.find(id);
        const bool unchanged = previousOrder != previousById.end() && *previousOrder->second == order;
        unchangedById.emplace(id, unchanged);
        return unchanged;
    };

    std::vector<_LaneRow> rows;
    rows.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const OrderLaneCardSegment& segment = *segments[i];
        const Order& order = *byId.at(segment.orderId);
        auto kind = flashKinds.find(segment.orderId);
        if (kind == flashKinds.end()) {
            const auto flash = runtime.orderFlashStates.find(segment.orderId);
            const std::optional<SummaryFlashKind> flashKind =
                flash == runtime.orderFlashStates.end() ? std::nullopt : std::optional(flash->second.kind);
            kind = flashKinds.emplace(segment.orderId, flashKindName(flashKind)).first;
        }
        _LaneRow row;
        row.segmentKey = segmentKeyOf(segment.orderId, segment.partIndex);
        row.orderId = QString::fromStdString(segment.orderId);
        row.partIndex = segment.partIndex;
        row.cardInputs = _cardInputsOf(order, segment, now);
        const auto previous = previousRows.find(row.segmentKey);
        if (previous != previousRows.end() && previous->second->segment == segments[i] &&
            previous->second->cardInputs == row.cardInputs && orderUnchanged(segment.orderId, order)) {
            row.card = previous->second->card;
        } else {
            row.card = _buildCard(order, segment, now);
        }
        row.column = columns[i];
        row.tileX = columns[i] * kColumnPitch;
        row.tileY = tops[i];
        row.segmentHeight = segment.height;
        // A printed ticket's tile is exactly as tall as its measured part; its body scrolls.
        row.fixedHeight = arrangement && orderCardBodyOf(order) != OrderCardBody::items ? segment.height : -1;
        row.focused = focus.focusSegmentIndex == static_cast<int>(i);
        row.flashKind = kind->second;
        // The focus border wins over the blink.
        row.isFlashing = !row.flashKind.isEmpty() && !row.focused;
        row.segment = segments[i];
        rows.push_back(std::move(row));
    }
    _applyRows(std::move(rows));
    _setOutputs(maxHeight, contentHeight, false);
    _ensureFlashing(hasOrderFlashes);

    _ScrollRequests requests;
    const double pitch = arrangement ? 1.0 : kColumnPitch;
    if (focus.focusTarget) {
        requests.focus = *focus.focusTarget * pitch;
        _lastFocusKey = focus.focusKey;
    }
    if (focus.autoScrollTarget) requests.autoScroll = *focus.autoScrollTarget * pitch;
    _lastAutoScrollSequence = focus.handledAutoScrollSequence;

    _scheduleLiveTiming();
    return requests;
}

QVariantMap OrderLaneModel::_buildCard(const Order& order, const OrderLaneCardSegment& segment,
                                       const KdsDateTime& now) const {
    OrderCardContext context{.settings = _settings,
                             .appLanguage = _languageCode.toStdString(),
                             .now = now,
                             .highlightedSummaryKey = _summaryKey,
                             .searchQuery = _searchQuery,
                             .isItemUpdateFlashing = {}};
    if (OrdersProvider* provider = _ordersProvider.data()) {
        context.isItemUpdateFlashing = [provider](const std::string& orderId, const std::string& itemId) {
            return provider->isItemUpdateFlashing(orderId, itemId);
        };
    }
    return buildOrderCard(order, segment, context);
}

OrderLaneModel::_CardInputs OrderLaneModel::_cardInputsOf(const Order& order, const OrderLaneCardSegment& segment,
                                                          const KdsDateTime& now) const {
    _CardInputs inputs;
    inputs.state = orderCardState(order, _settings, now);
    inputs.headerState = resolveOrderCardVisualState(order, _settings, inputs.state, now);
    OrdersProvider* provider = _ordersProvider.data();
    if (provider && !provider->runtimeState().itemFlashStates.empty()) {
        const auto& items = order.items();
        const std::size_t end = std::min(items.size(), segment.itemBegin + segment.itemCount);
        for (std::size_t i = segment.itemBegin; i < end; ++i) {
            inputs.flashingItems.push_back(provider->isItemUpdateFlashing(order.id(), items[i].id()));
        }
    }
    return inputs;
}

const Order* OrderLaneModel::_liveOrder(const QString& orderId) const {
    const std::string id = orderId.toStdString();
    for (const Order& order : _orders) {
        if (order.id() == id) return &order;
    }
    return nullptr;
}

// --- rows -----------------------------------------------------------------------

QList<int> OrderLaneModel::_changedRoles(const _LaneRow& before, const _LaneRow& after) const {
    QList<int> roles;
    if (before.card != after.card) roles.append(CardRole);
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

void OrderLaneModel::_applyRows(std::vector<_LaneRow> rows) {
    const int countBefore = count();
    auto replace = [this](std::size_t index, _LaneRow row) {
        const QList<int> roles = _changedRoles(_rows[index], row);
        _rows[index] = std::move(row);
        if (roles.isEmpty()) return;
        const QModelIndex at = this->index(static_cast<int>(index));
        emit dataChanged(at, at, roles);
    };

    syncRows(
        _rows, std::move(rows), [](const _LaneRow& row) -> const QString& { return row.segmentKey; }, replace);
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
        if (_flashTimer) return;
        _setFlashPhase(true);
        _flashTimer = _scheduler->every(kBlinkInterval, [this] { _setFlashPhase(!_flashPhase); });
        return;
    }
    if (_flashTimer) {
        _flashTimer->cancel();
        _flashTimer.reset();
    }
    _setFlashPhase(false);
}

void OrderLaneModel::_setFlashPhase(bool phase) {
    if (phase == _flashPhase) return;
    _flashPhase = phase;
    emit blinkPhaseChanged();
}

// --- live-timed headers -------------------------------------------------------------

void OrderLaneModel::_scheduleLiveTiming() {
    const KdsDateTime now = _clock->now();
    std::optional<KdsDateTime> earliest;
    for (const Order& order : _orders) {
        const std::optional<KdsDateTime> boundary = nextLiveTimingBoundary(order, _settings, now);
        if (boundary && (!earliest || boundary->isBefore(*earliest))) earliest = boundary;
    }
    if (earliest == _liveTimingTarget && (_liveTimingTimer || !earliest)) return;
    if (_liveTimingTimer) {
        _liveTimingTimer->cancel();
        _liveTimingTimer.reset();
    }
    _liveTimingTarget = earliest;
    if (!earliest) return;
    const std::int64_t micros = (*earliest - now).count();
    // Rounded up, so that the redraw never comes just before the boundary.
    auto delay = std::chrono::milliseconds((micros + 999) / 1000);
    if (delay.count() <= 0) delay = kLateBoundaryRetry;
    _liveTimingTimer = _scheduler->after(delay, [this] { _handleLiveTimingBoundary(); });
}

void OrderLaneModel::_handleLiveTimingBoundary() {
    _firedLiveTimingTimer = std::move(_liveTimingTimer);
    const std::optional<KdsDateTime> target = std::exchange(_liveTimingTarget, std::nullopt);
    const KdsDateTime now = _clock->now();
    // Only the rows of orders whose boundary has come are drawn again.
    std::set<std::string> due;
    for (const Order& order : _orders) {
        const auto boundary = nextLiveTimingBoundary(order, _settings, target ? target->addMicros(-1) : now);
        if (boundary && !boundary->isAfter(now)) due.insert(order.id());
    }
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        _LaneRow& row = _rows[i];
        if (!due.count(row.orderId.toStdString())) continue;
        const Order* order = _liveOrder(row.orderId);
        if (!order || !row.segment) continue;
        row.cardInputs = _cardInputsOf(*order, *row.segment, now);
        QVariantMap card = _buildCard(*order, *row.segment, now);
        if (card == row.card) continue;
        row.card = std::move(card);
        const QModelIndex at = index(static_cast<int>(i));
        emit dataChanged(at, at, {CardRole});
    }
    _scheduleLiveTiming();
}

} // namespace kds
