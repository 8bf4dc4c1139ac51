// The QML face of OrdersProvider: values as Qt types, and the request*()
// invokables that start an action without waiting for it.
#include "core/log.h"
#include "data/models/summary_keys.h"
#include "providers/orders_provider.h"

namespace kds {

namespace {

// An absent value becomes an invalid QVariant, while an empty string stays a string. textFrom()
// below reads both as absent, so that difference is lost when a map is handed back.
QVariant optionalText(const std::optional<std::string>& value) {
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

// Both keys are put in even when they have no value, so a reader finds the same shape for each
// filter. requestFilter() takes the same two keys.
QVariantMap filterMap(const OrderFilter& filter) {
    QVariantMap map;
    // The length is passed along with the data, so the name does not have to end in a null
    // character.
    map.insert(QStringLiteral("type"),
               filter.type() ? QVariant(QString::fromUtf8(toJsonName(*filter.type()).data(),
                                                          static_cast<qsizetype>(toJsonName(*filter.type()).size())))
                             : QVariant());
    map.insert(QStringLiteral("label"), optionalText(filter.label()));
    return map;
}

// A null, missing or empty value reads as absent.
std::optional<std::string> textFrom(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd() || !it->isValid() || it->isNull()) return std::nullopt;
    // A value that is not text is read through its text form: the number 5 becomes "5".
    std::string value = it->toString().toStdString();
    if (value.empty()) return std::nullopt;
    return value;
}

// Takes over the task. The prefix and the action's name are joined into the text given along, for
// example "OrdersProvider: bumpOrder".
void start(Task<> action, const char* what) { startDetached(std::move(action), std::string("OrdersProvider: ") + what); }

} // namespace

QVariantMap OrdersProvider::qmlCurrentFilter() const { return filterMap(_currentFilter); }

// Each choice is compared with the filter in force as a whole, type and label together. When the
// current filter equals none of the choices, no map has isSelected true.
QVariantList OrdersProvider::qmlAvailableTypeFilters() const {
    QVariantList list;
    for (const OrderFilter& filter : availableTypeFilters()) {
        QVariantMap map = filterMap(filter);
        map.insert(QStringLiteral("isAll"), filter.isEmpty());
        map.insert(QStringLiteral("isSelected"), filter == _currentFilter);
        list.append(map);
    }
    return list;
}

// Keeps the order of the matches, so searchIndex can be used as an index into this list.
QStringList OrdersProvider::qmlSearchMatchIds() const {
    QStringList ids;
    for (const std::string& id : _search.matchIds()) ids.append(QString::fromStdString(id));
    return ids;
}

QString OrdersProvider::qmlHighlightedSummaryKey() const {
    return _highlightedSummaryKey ? QString::fromStdString(*_highlightedSummaryKey) : QString();
}

// Worked out anew at each read, from the search or the highlighted kind, and not stored.
QString OrdersProvider::qmlPrimaryHighlightedOrderId() const {
    const auto id = primaryHighlightedOrderId();
    return id ? QString::fromStdString(*id) : QString();
}

QString OrdersProvider::qmlAutoScrollOrderId() const {
    return _runtimeState.autoScrollOrderId ? QString::fromStdString(*_runtimeState.autoScrollOrderId) : QString();
}

// Not const, because summaryEntries() first drops expired flashes. It has to run before the flash
// states are read below; otherwise an entry could still show a flash whose time is over.
QVariantList OrdersProvider::qmlSummaryEntries() {
    QVariantList list;
    for (const SummaryEntry& entry : summaryEntries()) {
        // summaryEntries() has just dropped the expired flashes.
        std::optional<SummaryFlashKind> flash;
        // Looked up with find(), since operator[] would add a state for each key that is merely
        // being drawn.
        if (auto it = _runtimeState.summaryFlashStates.find(entry.key); it != _runtimeState.summaryFlashStates.end()) {
            flash = it->second.kind;
        }
        // The last change is kept apart from the flashes, so an entry can have an empty flashKind
        // and still name "increase" as its lastChangeKind.
        std::optional<SummaryFlashKind> lastKind;
        if (auto it = _runtimeState.lastSummaryChangeKinds.find(entry.key);
            it != _runtimeState.lastSummaryChangeKinds.end()) {
            lastKind = it->second;
        }
        QVariantMap map;
        map.insert(QStringLiteral("key"), QString::fromStdString(entry.key));
        map.insert(QStringLiteral("label"), QString::fromStdString(entry.label));
        map.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(entry.count));
        map.insert(QStringLiteral("countText"), QString::fromStdString(formatSummaryCount(entry.count)));
        map.insert(QStringLiteral("flashKind"), flashKindName(flash));
        map.insert(QStringLiteral("isLastChange"), _runtimeState.lastSummaryChangeKeys.count(entry.key) > 0);
        map.insert(QStringLiteral("lastChangeKind"), flashKindName(lastKind));
        list.append(map);
    }
    return list;
}

// Like the requests below, this turns the id into a std::string that the action takes by value, so
// the caller's QString may go away while the action is still running.
void OrdersProvider::requestStartOrder(const QString& orderId) { start(startOrder(orderId.toStdString()), "startOrder"); }

void OrdersProvider::requestBumpOrder(const QString& orderId) { start(bumpOrder(orderId.toStdString()), "bumpOrder"); }

void OrdersProvider::requestRecallOrder(const QString& orderId) {
    start(recallOrder(orderId.toStdString()), "recallOrder");
}

void OrdersProvider::requestCloseOrderFromHeader(const QString& orderId) {
    start(closeOrderFromHeader(orderId.toStdString()), "closeOrderFromHeader");
}

void OrdersProvider::requestToggleItemCompletion(const QString& orderId, const QString& itemId) {
    start(toggleItemCompletion(orderId.toStdString(), itemId.toStdString()), "toggleItemCompletion");
}

void OrdersProvider::requestOverrideItemRemainingQuantity(const QString& orderId, const QString& itemId,
                                                          qint64 quantity) {
    start(overrideItemRemainingQuantity(orderId.toStdString(), itemId.toStdString(), quantity),
          "overrideItemRemainingQuantity");
}

void OrdersProvider::requestClearAllOrders() {
    // A member coroutine: its frame holds `this` as a parameter, nothing else.
    struct Runner {
        // The provider must still exist when clearAllOrders() completes, because the signal is
        // emitted through this pointer.
        static Task<> run(OrdersProvider* provider) {
            // The failure is kept until after the handler, so that one emit serves both outcomes.
            // It is then thrown again, so a failed clearing first reports false to the listeners
            // and then still reaches the logging of start().
            std::exception_ptr failure;
            try {
                co_await provider->clearAllOrders();
            } catch (...) {
                failure = std::current_exception();
            }
            emit provider->clearAllOrdersFinished(!failure);
            if (failure) std::rethrow_exception(failure);
        }
    };
    start(Runner::run(this), "clearAllOrders");
}

// Other keys such as isAll and isSelected are not looked at, so a map from availableTypeFilters
// can be passed back unchanged. With neither type nor label, the filter built here is the one for
// all orders.
void OrdersProvider::requestFilter(const QVariantMap& filter) {
    std::optional<OrderType> type;
    if (auto name = textFrom(filter, QStringLiteral("type"))) {
        type = orderTypeFromJsonName(*name);
        if (!type) {
            logError("OrdersProvider: unknown order type " + *name);
            // Leaves before setFilter(), so the filter in force stays as it was.
            return;
        }
    }
    setFilter(OrderFilter(type, textFrom(filter, QStringLiteral("label"))));
}

void OrdersProvider::requestSearchQuery(const QString& text) { setSearchQuery(text.toStdString()); }

// The counterpart of qmlHighlightedSummaryKey(): both use the empty string for no highlight.
void OrdersProvider::requestHighlightSummaryItem(const QString& key) {
    highlightSummaryItem(key.isEmpty() ? std::nullopt : std::optional<std::string>(key.toStdString()));
}

} // namespace kds
