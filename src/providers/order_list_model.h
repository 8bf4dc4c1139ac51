#pragma once
// A list of orders for QML views, keyed by order id.
//
// setRows() takes a fresh snapshot and turns the difference to the rows shown
// into row removals, moves, insertions and dataChanged for the rows whose
// order or decorations changed, never a reset, so a view keeps its delegates
// and scroll position. The model owns its copies: nothing the engine changes
// later reaches a view until the next snapshot.
//
// Roles (name: value):
//   orderId, orderNumber, displayOrderNumber: text
//   orderType: stored type name ("dine_in", ...); typeDisplay: header label text
//   cloverTypeLabel: printed type label or null
//   createdAtMs, timingStartAtMs: milliseconds since the epoch
//   startedAtMs, completedAtMs, displayCompletedAtMs: milliseconds or null
//   isAddOn, isPriority, isRush, isReprint, isCancelTicket, hasAllItemsCompleted: bool
//   cancelState: "none", "canceled" or "voided"
//   addOnSequence, guestCount: number or null
//   tableNumber, customerName, serverName, notes, orderSource, serviceMode,
//   printedText, printedImageBase64: text or null
//   items: list of item maps (keys below)
//   flashKind: "increase", "decrease" or "" (no flash)
//   isSearchMatch, isCurrentSearchMatch, isPrimaryHighlighted: bool
// Item map keys: id, name, nameSecondary, displayName (in the row's language
//   mode), quantity, remainingQuantity (the effective one), isOutstanding,
//   isCompleted, isVoided, isTakeout, kdsColor, kitchenRemark, station,
//   category, comboParentId, comboParentName, completedBy, receivedAtMs,
//   completedAtMs, modifiers (maps of text, displayText, type), notes (maps of
//   text, displayText), isUpdateFlashing, isSummaryHighlighted.
#include <QHash>
#include <QByteArray>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/models/summary_delta_event.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "providers/keyed_list_model.h"

namespace kds {

// The QML name of a flash: "increase", "decrease", or "" without one.
QString flashKindName(const std::optional<SummaryFlashKind>& kind);

// One row: the order and what the board draws on top of it.
struct OrderRow {
    Order order;
    LanguageMode languageMode = LanguageMode::primary;
    std::optional<SummaryFlashKind> flashKind;
    // Ids of the lines whose update highlight is on.
    std::set<std::string> flashingItemIds;
    // Ids of the lines of the summary kind chosen in the summary bar.
    std::set<std::string> highlightedItemIds;
    bool isSearchMatch = false;
    bool isCurrentSearchMatch = false;
    bool isPrimaryHighlighted = false;

    bool operator==(const OrderRow&) const = default;
};

class OrderListModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        OrderIdRole = Qt::UserRole + 1,
        OrderNumberRole,
        DisplayOrderNumberRole,
        OrderTypeRole,
        TypeDisplayRole,
        CloverTypeLabelRole,
        CreatedAtMsRole,
        TimingStartAtMsRole,
        StartedAtMsRole,
        CompletedAtMsRole,
        DisplayCompletedAtMsRole,
        IsAddOnRole,
        AddOnSequenceRole,
        TableNumberRole,
        CustomerNameRole,
        ServerNameRole,
        GuestCountRole,
        IsPriorityRole,
        IsRushRole,
        CancelStateRole,
        IsCancelTicketRole,
        NotesRole,
        IsReprintRole,
        OrderSourceRole,
        ServiceModeRole,
        PrintedTextRole,
        PrintedImageBase64Role,
        HasAllItemsCompletedRole,
        ItemsRole,
        FlashKindRole,
        IsSearchMatchRole,
        IsCurrentSearchMatchRole,
        IsPrimaryHighlightedRole,
    };
    Q_ENUM(Role)

    explicit OrderListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(_rows.size()); }
    const std::vector<OrderRow>& rows() const { return _rows; }
    // The row of the order with that id, or -1.
    Q_INVOKABLE int indexOfOrder(const QString& orderId) const;
    int indexOf(const std::string& orderId) const;

    // Shows exactly `rows`, in their order, with the fewest row signals.
    void setRows(std::vector<OrderRow> rows);

    // Called whenever a receiver connects to or disconnects from one of the
    // model's signals (a view attaching or going away), under a lock of Qt's:
    // the hook must not call QObject functions; it may post work.
    void setListenersChangedHook(std::function<void()> hook) { _listenersChanged = std::move(hook); }
    // Whether a view or other receiver watches the rows' data.
    bool hasListeners() const;

signals:
    void countChanged();

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void _replaceRow(std::size_t index, OrderRow row);

    std::vector<OrderRow> _rows;
    std::function<void()> _listenersChanged;
};

} // namespace kds
