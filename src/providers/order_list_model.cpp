/*
 * Turns order rows into the values a QML view reads, and turns each new set of rows into the
 * smallest change signals it can. Data comes in through setRows(), where syncRows() lines the new
 * rows up with _rows by order id and hands rows to _replaceRow(), which compares before it
 * signals. Data goes out through data(), which converts one field per role and uses the helpers at
 * the top to build nested lists for items, modifiers and notes. The connect and disconnect
 * overrides report to a hook, so that the owner can ask hasListeners() again later.
 */
#include "providers/order_list_model.h"

#include <QMetaMethod>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace kds {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent value becomes an invalid QVariant rather than an empty string, so a view can tell "not
// given" from "given but empty".
QVariant text(const std::optional<std::string>& value) {
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

// The qint64 is spelled out because std::int64_t can be a different C++ type of the same width on
// some platforms, and QVariant stores the exact type it is given.
QVariant number(const std::optional<std::int64_t>& value) {
    return value ? QVariant::fromValue<qint64>(*value) : QVariant();
}

qint64 millis(const KdsDateTime& time) { return time.millisSinceEpoch(); }

QVariant millis(const std::optional<KdsDateTime>& time) {
    return time ? QVariant::fromValue<qint64>(time->millisSinceEpoch()) : QVariant();
}

// Items pass withType as true for their modifiers and false for their notes, so a note's map has
// no "type" key at all. Both texts go into the map: the plain one, and the one chosen for the
// row's language mode.
QVariantList modifierMaps(const std::vector<Modifier>& modifiers, LanguageMode mode, bool withType) {
    QVariantList list;
    for (const Modifier& modifier : modifiers) {
        QVariantMap map;
        map.insert(QStringLiteral("text"), text(modifier.text()));
        map.insert(QStringLiteral("displayText"), text(modifier.displayText(mode)));
        if (withType) map.insert(QStringLiteral("type"), text(std::string(toJsonName(modifier.displayType()))));
        list.append(map);
    }
    return list;
}

// Builds the whole list afresh from the row, so a view gets a detached snapshot and not a live
// item. A change to one line therefore reaches the view as a new list for the whole order.
QVariantList itemMaps(const OrderRow& row) {
    QVariantList list;
    for (const OrderItem& item : row.order.items()) {
        QVariantMap map;
        map.insert(QStringLiteral("id"), text(item.id()));
        map.insert(QStringLiteral("name"), text(item.name()));
        map.insert(QStringLiteral("nameSecondary"), text(item.nameSecondary()));
        map.insert(QStringLiteral("displayName"), text(item.displayName(row.languageMode)));
        map.insert(QStringLiteral("quantity"), QVariant::fromValue<qint64>(item.quantity()));
        map.insert(QStringLiteral("remainingQuantity"), QVariant::fromValue<qint64>(item.effectiveRemainingQuantity()));
        map.insert(QStringLiteral("isOutstanding"), item.isOutstanding());
        map.insert(QStringLiteral("isCompleted"), item.isCompleted());
        map.insert(QStringLiteral("isVoided"), item.isVoided());
        map.insert(QStringLiteral("isTakeout"), item.isTakeout());
        map.insert(QStringLiteral("kdsColor"), text(item.kdsColor()));
        map.insert(QStringLiteral("kitchenRemark"), text(item.kitchenRemark()));
        map.insert(QStringLiteral("station"), text(item.station()));
        map.insert(QStringLiteral("category"), text(item.category()));
        map.insert(QStringLiteral("comboParentId"), text(item.comboParentId()));
        map.insert(QStringLiteral("comboParentName"), text(item.comboParentName()));
        map.insert(QStringLiteral("completedBy"), text(item.completedBy()));
        map.insert(QStringLiteral("receivedAtMs"), millis(item.receivedAt()));
        map.insert(QStringLiteral("completedAtMs"), millis(item.completedAt()));
        map.insert(QStringLiteral("modifiers"), modifierMaps(item.modifiers(), row.languageMode, true));
        map.insert(QStringLiteral("notes"), modifierMaps(item.notes(), row.languageMode, false));
        // The flash and highlight marks live in the row's id sets, not in the item. With
        // flashingItemIds {"a"}, item "a" gets true and item "b" gets false.
        map.insert(QStringLiteral("isUpdateFlashing"), row.flashingItemIds.count(item.id()) > 0);
        map.insert(QStringLiteral("isSummaryHighlighted"), row.highlightedItemIds.count(item.id()) > 0);
        list.append(map);
    }
    return list;
}

} // namespace

OrderListModel::OrderListModel(QObject* parent) : KeyedListModel(parent) {}

int OrderListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a view is asking for the children of a row. A flat list has none, so
    // the answer must be 0 there and not the row count.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant OrderListModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index, one of another model, one with a parent and one past the end. The
    // row number used below is therefore within _rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const OrderRow& row = _rows[static_cast<std::size_t>(index.row())];
    const Order& order = row.order;
    switch (role) {
    case Qt::DisplayRole:
    case OrderIdRole: return text(order.id());
    case OrderNumberRole: return text(order.orderNumber());
    case DisplayOrderNumberRole: return text(order.displayOrderNumber());
    case OrderTypeRole: return text(std::string(toJsonName(order.type())));
    case TypeDisplayRole: return text(order.typeDisplay());
    case CloverTypeLabelRole: return text(order.cloverTypeLabel());
    case CreatedAtMsRole: return millis(order.createdAt());
    case TimingStartAtMsRole: return millis(order.timingStartAt());
    case StartedAtMsRole: return millis(order.startedAt());
    case CompletedAtMsRole: return millis(order.completedAt());
    case DisplayCompletedAtMsRole: return millis(order.displayCompletedAt());
    case IsAddOnRole: return order.isAddOn();
    case AddOnSequenceRole: return number(order.addOnSequence());
    case TableNumberRole: return text(order.tableNumber());
    case CustomerNameRole: return text(order.customerName());
    case ServerNameRole: return text(order.serverName());
    case GuestCountRole: return number(order.guestCount());
    case IsPriorityRole: return order.isPriority();
    case IsRushRole: return order.isRush();
    case CancelStateRole: return text(std::string(toJsonName(order.cancelState())));
    // Derived from the same state as CancelStateRole: "canceled" and "voided" both give true,
    // "none" gives false.
    case IsCancelTicketRole: return order.cancelState() != CancelState::none;
    case NotesRole: return text(order.notes());
    case IsReprintRole: return order.isReprint();
    case OrderSourceRole: return text(order.orderSource());
    case ServiceModeRole: return text(order.serviceMode());
    case PrintedTextRole: return text(order.printedText());
    case PrintedImageBase64Role: return text(order.printedImageBase64());
    case HasAllItemsCompletedRole: return order.hasAllItemsCompleted();
    // Each read builds all the maps again, so a delegate that needs several items does better to
    // read the role once.
    case ItemsRole: return itemMaps(row);
    case FlashKindRole: return flashKindName(row.flashKind);
    case IsSearchMatchRole: return row.isSearchMatch;
    case IsCurrentSearchMatchRole: return row.isCurrentSearchMatch;
    case IsPrimaryHighlightedRole: return row.isPrimaryHighlighted;
    default: return {};
    }
}

QHash<int, QByteArray> OrderListModel::roleNames() const {
    // These strings are the names QML delegates bind to, so renaming one breaks the bindings
    // without a compile error. The base class's names are not merged in, which leaves
    // Qt::DisplayRole readable from C++ but without a QML name here.
    return {
        {OrderIdRole, "orderId"},
        {OrderNumberRole, "orderNumber"},
        {DisplayOrderNumberRole, "displayOrderNumber"},
        {OrderTypeRole, "orderType"},
        {TypeDisplayRole, "typeDisplay"},
        {CloverTypeLabelRole, "cloverTypeLabel"},
        {CreatedAtMsRole, "createdAtMs"},
        {TimingStartAtMsRole, "timingStartAtMs"},
        {StartedAtMsRole, "startedAtMs"},
        {CompletedAtMsRole, "completedAtMs"},
        {DisplayCompletedAtMsRole, "displayCompletedAtMs"},
        {IsAddOnRole, "isAddOn"},
        {AddOnSequenceRole, "addOnSequence"},
        {TableNumberRole, "tableNumber"},
        {CustomerNameRole, "customerName"},
        {ServerNameRole, "serverName"},
        {GuestCountRole, "guestCount"},
        {IsPriorityRole, "isPriority"},
        {IsRushRole, "isRush"},
        {CancelStateRole, "cancelState"},
        {IsCancelTicketRole, "isCancelTicket"},
        {NotesRole, "notes"},
        {IsReprintRole, "isReprint"},
        {OrderSourceRole, "orderSource"},
        {ServiceModeRole, "serviceMode"},
        {PrintedTextRole, "printedText"},
        {PrintedImageBase64Role, "printedImageBase64"},
        {HasAllItemsCompletedRole, "hasAllItemsCompleted"},
        {ItemsRole, "items"},
        {FlashKindRole, "flashKind"},
        {IsSearchMatchRole, "isSearchMatch"},
        {IsCurrentSearchMatchRole, "isCurrentSearchMatch"},
        {IsPrimaryHighlightedRole, "isPrimaryHighlighted"},
    };
}

int OrderListModel::indexOfOrder(const QString& orderId) const { return indexOf(orderId.toStdString()); }

// A plain scan from the top, so its cost grows with the number of rows. With rows "a", "b", "c",
// the id "c" gives 2 and an unknown id gives -1.
int OrderListModel::indexOf(const std::string& orderId) const {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].order.id() == orderId) return static_cast<int>(i);
    }
    return -1;
}

void OrderListModel::_replaceRow(std::size_t index, OrderRow row) {
    // The comparison covers the order, the language mode and the decorations. It must come before
    // the move, and it is what keeps a repeated snapshot from redrawing unchanged rows.
    if (_rows[index] == row) return;
    _rows[index] = std::move(row);
    // The parameter named index hides the model's index() method, hence this->.
    const QModelIndex at = this->index(static_cast<int>(index));
    // No role list is passed, which tells views that any role of the row may have changed.
    emit dataChanged(at, at);
}

void OrderListModel::setRows(std::vector<OrderRow> rows) {
    // Read before syncRows(), which changes _rows and with it the result of count().
    const int countBefore = count();
    syncRows(
        _rows, std::move(rows), [](const OrderRow& row) -> const std::string& { return row.order.id(); },
        [this](std::size_t index, OrderRow row) { _replaceRow(index, std::move(row)); });
    // Swapping three rows for three others leaves the count at 3, so countChanged stays silent
    // although rows came and went.
    if (count() != countBefore) emit countChanged();
}

bool OrderListModel::hasListeners() const {
    // Only dataChanged is looked at: a receiver connected just to countChanged does not count as a
    // listener.
    static const QMetaMethod dataChangedSignal = QMetaMethod::fromSignal(&QAbstractItemModel::dataChanged);
    return isSignalConnected(dataChangedSignal);
}

void OrderListModel::connectNotify(const QMetaMethod& signal) {
    QAbstractListModel::connectNotify(signal);
    // Runs for any signal of the model, not just dataChanged, so the hook learns that something
    // changed but not what. An empty hook is skipped, which is the state after the owner sets it
    // to nullptr.
    if (_listenersChanged) _listenersChanged();
}

void OrderListModel::disconnectNotify(const QMetaMethod& signal) {
    QAbstractListModel::disconnectNotify(signal);
    if (_listenersChanged) _listenersChanged();
}

QString flashKindName(const std::optional<SummaryFlashKind>& kind) {
    // An absent kind gives a null QString, which QML sees as "". For a present kind, whatever is
    // not increase reads as "decrease".
    if (!kind) return QString();
    return *kind == SummaryFlashKind::increase ? QStringLiteral("increase") : QStringLiteral("decrease");
}

} // namespace kds
