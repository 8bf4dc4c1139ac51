#pragma once
// The orders state: what the board, the bars, the dialogs and the customer
// display show of the order engine, and the one way their staff actions reach
// it. It never changes an order itself.
//
// It keeps a snapshot of the engine's active list (copied from each list the
// engine publishes, so nothing the engine changes in place later is seen
// before its next publication), the newest completed orders, the board
// filter, the search with its matches, the highlighted summary kind, the
// short-lived highlights (flashes, 10 s each; those of an order end when it
// leaves the board) and the auto-scroll request.
//
// Notifying means: the board's row model is brought up to date (row signals
// keyed by order id; the recall rows follow the completed list and the
// language mode where those change), then changed() is emitted. Queries drop expired flashes
// first but never notify, so reading while drawing never sets off another
// notification. A listener is any receiver of changed() or of a row model's
// signals; one one-shot timer, aimed at the earliest pending expiry, exists
// only while someone listens and a flash is pending, and notifies when it
// fires. Without listeners flashes expire lazily at the next query. A
// listener coming or going is taken into account on the next turn of the
// event loop.
//
// Time: the injected Clock (local time) and Scheduler.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/frame_pacer.h"
#include "core/async/intake_activity.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/models/summary_entry.h"
#include "data/models/summary_entries.h"
#include "core/time/clock.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "providers/board_search.h"
#include "providers/flash_expiry_timer.h"
#include "services/orders/flash_expiry_queue.h"
#include "providers/order_list_model.h"
#include "providers/paced_notifier.h"
#include "services/orders/order_filter.h"
#include "services/orders/order_service.h"
#include "services/orders/orders_runtime_state.h"
#include "services/orders/orders_runtime_state_service.h"
#include "services/orders/orders_search_service.h"

namespace kds {

class OrdersProvider : public QObject {
    Q_OBJECT
    // Row models: the board's orders after the filter, and the recall list.
    Q_PROPERTY(QObject* ordersModel READ ordersModel CONSTANT)
    Q_PROPERTY(QObject* completedOrdersModel READ completedOrdersModel CONSTANT)
    Q_PROPERTY(bool hasReceivedOrders READ hasReceivedOrders NOTIFY changed)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY changed)
    Q_PROPERTY(qint64 averageItemTimeSeconds READ qmlAverageItemTimeSeconds NOTIFY changed)
    // {type: stored type name or null, label: text or null}; both null: all orders.
    Q_PROPERTY(QVariantMap currentFilter READ qmlCurrentFilter NOTIFY changed)
    // Filter maps as above plus isAll and isSelected, in choice order.
    Q_PROPERTY(QVariantList availableTypeFilters READ qmlAvailableTypeFilters NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ qmlSearchQuery NOTIFY changed)
    Q_PROPERTY(bool isSearchActive READ isSearchActive NOTIFY changed)
    Q_PROPERTY(int searchMatchCount READ searchMatchCount NOTIFY changed)
    Q_PROPERTY(int searchIndex READ qmlSearchIndex NOTIFY changed)
    Q_PROPERTY(QStringList searchMatchIds READ qmlSearchMatchIds NOTIFY changed)
    // "" when none.
    Q_PROPERTY(QString highlightedSummaryKey READ qmlHighlightedSummaryKey NOTIFY changed)
    Q_PROPERTY(QString primaryHighlightedOrderId READ qmlPrimaryHighlightedOrderId NOTIFY changed)
    Q_PROPERTY(QString autoScrollOrderId READ qmlAutoScrollOrderId NOTIFY changed)
    Q_PROPERTY(qint64 autoScrollSequence READ qmlAutoScrollSequence NOTIFY changed)
    // Maps of key, label, count, countText, flashKind ("increase",
    // "decrease" or ""), isLastChange, lastChangeKind (same names).
    Q_PROPERTY(QVariantList summaryEntries READ qmlSummaryEntries NOTIFY changed)
    Q_PROPERTY(bool hasActiveSummaryFlashes READ hasActiveSummaryFlashes NOTIFY changed)
    Q_PROPERTY(bool hasActiveOrderFlashes READ hasActiveOrderFlashes NOTIFY changed)

public:
    // The engine, clock and scheduler must outlive the provider. Subscribes
    // to the engine's list, summary, added, updated and item streams.
    OrdersProvider(OrderService& orderService, const Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
    ~OrdersProvider() override;

    // --- life -----------------------------------------------------------------
    // Loads the completed list; does not emit changed().
    void init();
    // For the start-up: until releaseCompletedOrders(), init() leaves the
    // completed list unread and averageItemTime() is zero, so the first frame
    // is drawn without decoding the completed orders.
    void holdCompletedOrders() { _completedHeld = true; }
    // Runs an init() asked for while held, then notifies (the recall rows and
    // the average follow). Nothing when not held.
    void releaseCompletedOrders();
    // Keeps the record and hands it to the engine; re-runs a search whose
    // language mode changed; may seed the restored auto-scroll. Notifies when
    // the language mode changed (always on the first call) or it seeded.
    void setSettings(KDSSettings settings);
    const std::optional<KDSSettings>& settings() const { return _settings; }
    // Cancels the timer and the engine subscriptions and drops every receiver
    // of changed(); nothing is notified afterwards.
    void dispose();

    // --- staff actions (each completes after the engine; a failing engine
    // call fails it, and then nothing is refreshed or notified) -------------
    Task<> startOrder(std::string orderId);
    Task<> bumpOrder(std::string orderId);
    Task<> recallOrder(std::string orderId);
    // With the settings' headerTapAction (none without settings).
    Task<> closeOrderFromHeader(std::string orderId);
    Task<> toggleItemCompletion(std::string orderId, std::string itemId);
    Task<> overrideItemRemainingQuantity(std::string orderId, std::string itemId, std::int64_t quantity);
    Task<> clearAllOrders();

    // --- orders -----------------------------------------------------------------
    // The engine's active list as last published (cancel tickets included).
    const std::vector<Order>& allOrders() const { return _allOrders; }
    // allOrders narrowed by the current filter, same order.
    std::vector<Order> orders() const;
    const std::vector<Order>& completedOrders() const { return _completedOrders; }
    bool hasReceivedOrders() const { return _hasReceivedOrders; }
    // Length of allOrders, cancel tickets included.
    int activeCount() const { return static_cast<int>(_allOrders.size()); }
    std::chrono::seconds averageItemTime() const {
        return _completedHeld ? std::chrono::seconds::zero() : _orderService.averageItemTime();
    }
    // The summary bar's entries over allOrders (drops expired flashes first).
    std::vector<SummaryEntry> summaryEntries();

    // --- filter -------------------------------------------------------------------
    const OrderFilter& currentFilter() const { return _currentFilter; }
    std::vector<OrderFilter> availableTypeFilters() const;
    void setFilter(OrderFilter filter);
    Q_INVOKABLE void clearFilters();

    // --- search and highlight -----------------------------------------------------
    const std::string& searchQuery() const { return _search.query(); }
    const std::vector<std::string>& searchMatchIds() const { return _search.matchIds(); }
    std::size_t searchIndex() const { return _search.index(); }
    const std::optional<std::string>& highlightedSummaryKey() const { return _highlightedSummaryKey; }
    // Trimmed; an unchanged query does nothing. Clears the highlighted key.
    void setSearchQuery(std::string_view text);
    bool isSearchActive() const { return _search.active(); }
    int searchMatchCount() const { return static_cast<int>(_search.matchIds().size()); }
    // Wrap around; nothing without an active search with matches.
    Q_INVOKABLE void searchNext();
    Q_INVOKABLE void searchPrev();
    // Ends any search and highlights the key (none clears it); notifies.
    void highlightSummaryItem(std::optional<std::string> key);
    // Ends the search without notifying.
    void clearSearch();
    // The current search match, or without a search the oldest order holding
    // an outstanding line of the highlighted kind.
    std::optional<std::string> primaryHighlightedOrderId() const;

    // --- flashes (each drops expired flashes first, without notifying) ------------
    const OrdersRuntimeState& runtimeState() const { return _runtimeState; }
    bool hasActiveSummaryFlashes();
    std::optional<SummaryFlashKind> summaryFlashKindForKey(const std::string& summaryKey);
    std::optional<SummaryFlashKind> lastSummaryChangeKindForKey(const std::string& summaryKey);
    bool isLastSummaryChangeForKey(const std::string& summaryKey);
    bool hasActiveOrderFlashes();
    std::optional<SummaryFlashKind> orderFlashKindForOrder(const std::string& orderId);
    bool isItemUpdateFlashing(const std::string& orderId, const std::string& itemId);

    // Whether anyone listens (changed() or a row model's signals).
    bool hasListeners() const;

    // What the engine publishes (new, updated and removed orders, item and
    // summary changes) and the expiry of flashes notify at most once per
    // frame through the pacer, so that taking in tickets never waits for the
    // board to redraw in between; the staff's and the screens' own calls
    // (search, highlight, filter, settings) notify at once, and also deliver
    // a notification still waiting for its frame. Without a pacer (null, the
    // default) every change notifies at once. The pacer must outlive the
    // provider or be replaced first.
    void setFramePacer(FramePacer* pacer) { _notifier.setFramePacer(pacer); }
    // A paced notification whose frame comes while the station took in a
    // ticket less than kIntakeQuiet ago waits, looked at again every
    // kIntakeRecheck, until intake is quiet or it has waited kMaxIntakeHold:
    // the acknowledgement of the next ticket of a burst does not wait behind
    // the board. The activity must outlive the provider or be replaced first.
    void setIntakeActivity(const IntakeActivity* intake) { _notifier.setIntakeActivity(intake); }
    // Whether the station is taking in messages someone waits on (false
    // without an intake activity): board work that can come in slices yields.
    bool intakeActive() const { return _notifier.intakeActive(); }
    static constexpr std::chrono::milliseconds kIntakeQuiet = PacedNotifier::kIntakeQuiet;
    static constexpr std::chrono::milliseconds kIntakeRecheck = PacedNotifier::kIntakeRecheck;
    static constexpr std::chrono::milliseconds kMaxIntakeHold = PacedNotifier::kMaxIntakeHold;

    // --- QML ------------------------------------------------------------------------
    QObject* ordersModel() const { return _ordersModel; }
    QObject* completedOrdersModel() const { return _completedOrdersModel; }
    OrderListModel& boardModel() const { return *_ordersModel; }
    OrderListModel& completedModel() const { return *_completedOrdersModel; }
    qint64 qmlAverageItemTimeSeconds() const { return averageItemTime().count(); }
    QVariantMap qmlCurrentFilter() const;
    QVariantList qmlAvailableTypeFilters() const;
    QString qmlSearchQuery() const { return QString::fromStdString(_search.query()); }
    int qmlSearchIndex() const { return static_cast<int>(_search.index()); }
    QStringList qmlSearchMatchIds() const;
    QString qmlHighlightedSummaryKey() const;
    QString qmlPrimaryHighlightedOrderId() const;
    QString qmlAutoScrollOrderId() const;
    qint64 qmlAutoScrollSequence() const { return _runtimeState.autoScrollSequence; }
    QVariantList qmlSummaryEntries();

    // Actions started without waiting; a failure is logged as one line.
    Q_INVOKABLE void requestStartOrder(const QString& orderId);
    Q_INVOKABLE void requestBumpOrder(const QString& orderId);
    Q_INVOKABLE void requestRecallOrder(const QString& orderId);
    Q_INVOKABLE void requestCloseOrderFromHeader(const QString& orderId);
    Q_INVOKABLE void requestToggleItemCompletion(const QString& orderId, const QString& itemId);
    Q_INVOKABLE void requestOverrideItemRemainingQuantity(const QString& orderId, const QString& itemId,
                                                          qint64 quantity);
    // Emits clearAllOrdersFinished when done.
    Q_INVOKABLE void requestClearAllOrders();
    // A map as in availableTypeFilters; an unknown type name is logged and ignored.
    Q_INVOKABLE void requestFilter(const QVariantMap& filter);
    Q_INVOKABLE void requestSearchQuery(const QString& text);
    // "" clears the highlight.
    Q_INVOKABLE void requestHighlightSummaryItem(const QString& key);

signals:
    void changed();
    void clearAllOrdersFinished(bool succeeded);

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    // Engine events.
    void _handleOrdersList(const OrderService::OrderListRef& list);
    void _handleSummaryDelta(const SummaryDeltaEvent& event);
    void _handleOrderAdded(const Order& order);
    void _handleOrderUpdated(const Order& order);
    void _handleItemUpdated(const KdsItemUpdateEvent& event);

    // After a change of _runtimeState in place.
    void _runtimeStateChanged(bool notify);
    void _flashesChanged(const OrdersRuntimeStateService::FlashExpiryChange& change);
    std::optional<KdsDateTime> _earliestFlashExpiry();
    void _scheduleRuntimeFlashExpiry();
    void _listenersMayHaveChanged();
    void _pruneExpiredRuntimeState(const KdsDateTime& now, bool notify = false);
    // Drops the flashes of orders no longer on the board (at most once per
    // notification, when the list changed).
    void _dropFlashesOfOrdersGone();
    void _updateSearchMatches(bool reset);
    bool _seedRestoredAutoScrollIfNeeded();
    static const Order* _latestOrderForAutoScroll(const std::vector<Order>& orders);
    static int _compareOrderDisplayTiming(const Order& a, const Order& b);
    void _refreshCompletedOrders();
    // Notifies now, taking a paced notification along (_notifier.request()
    // asks for one before the next frame).
    void _notify();
    void _deliverNotification();
    void _syncBoardModel();
    void _syncCompletedModel();

    bool _autoScrollOn() const;
    LanguageMode _languageMode() const;

    OrderService& _orderService;
    const Clock& _clock;
    Scheduler& _scheduler;
    const OrdersRuntimeStateService _runtimeStateService{};
    const OrdersSearchService _searchService{};

    std::vector<Order> _allOrders;
    std::vector<Order> _completedOrders;
    SummaryEntriesCache _summaryEntriesCache;
    OrderFilter _currentFilter;
    std::optional<std::string> _highlightedSummaryKey;
    BoardSearch _search;
    std::optional<KDSSettings> _settings;
    OrdersRuntimeState _runtimeState;
    // The ends of _runtimeState's flashes, in order.
    FlashExpiryQueue _flashQueue;
    // The list changed since the flashes of orders that left were dropped.
    bool _flashOwnersMayHaveLeft = false;
    FlashExpiryTimer _flashTimer;
    bool _hasReceivedOrders = false;
    // Start-up hold of the completed list (holdCompletedOrders) and whether
    // init() was asked for during it.
    bool _completedHeld = false;
    bool _initHeld = false;
    bool _restoredAutoScrollSeeded = false;
    bool _disposed = false;
    bool _listenerCheckPending = false;
    PacedNotifier _notifier;

    OrderListModel* _ordersModel;
    OrderListModel* _completedOrdersModel;
    std::vector<Subscription> _subscriptions;
};

} // namespace kds
