#pragma once
// One lane of the order board for QML: a row per card part, keyed by order id
// and part index, with the part's card map, its place in the column or tile
// plan and its focus and flash state.
//
// The model owns the lane's state for as long as the lane keeps its place:
// the segment cache (only new or changed orders are measured again), the last
// focus key and the last handled auto-scroll sequence, and its hold on the
// board's shared blink clock (BlinkClock) while it has flashing cards. A new model is a fresh lane: empty cache, no scroll memory.
//
// It passes again on every notification of the orders state or the settings
// and on every change of its inputs, and turns the difference into row
// removals, moves, insertions and dataChanged of the roles that changed; it
// never resets after the first fill, so a new ticket does not rebuild the
// other cards or restart their timers. Cards are built from the live order
// looked up by id: a cached segment gives only the geometry and the split of
// the items, so a change outside the layout (times, state colours) shows at
// the next pass without measuring anything.
//
// After the rows are up to date a pass may ask for scrolls, in this order:
// focusScrollRequested (the part holding the search match or the highlighted
// summary item, once per focus key) and autoScrollRequested (an order the
// orders state asked to show, once per sequence). Offsets: column x 272 in
// the column layout, the tile's top in the tiled layout.
//
// The rows come from runOrderLanePass (order_lane_pass.h), which makes a
// card only when a view reads it: parts off the screen cost no card.
//
// A live-timed header (a completed but unbumped order that keeps its timer)
// changes colour at its warning and late boundaries while nothing else
// happens: OrderLaneLiveTiming calls back at the earliest boundary of the
// lane's rows, and those rows' cards are made again.
//
// Time: setTimeSource(); by default the registry's Clock and Scheduler when
// they are registered, else the system clock and Qt timers.
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/time/clock.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "providers/keyed_list_model.h"
#include "ui/views/blink_clock.h"
#include "ui/views/order_lane_live_timing.h"
#include "ui/views/order_lane_pass.h"
#include "ui/views/order_lane_segment_cache.h"
#include "ui/widgets/order_card/card_text_measurer.h"

namespace kds {

class OrdersProvider;
class SettingsProvider;

class OrderLaneModel : public KeyedListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // Inputs.
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    Q_PROPERTY(QObject* settingsProvider READ settingsProviderObject WRITE setSettingsProvider NOTIFY
                   settingsProviderChanged)
    // "all", "dineIn" (dine-in orders only) or "other" (all but dine-in).
    Q_PROPERTY(QString laneFilter READ laneFilter WRITE setLaneFilter NOTIFY laneFilterChanged)
    // "" for the column layout, else the arrangement's stored name ("in_rows", "fill_gaps").
    Q_PROPERTY(QString tileArrangement READ tileArrangement WRITE setTileArrangement NOTIFY tileArrangementChanged)
    // The cards area, padding included.
    Q_PROPERTY(qreal areaWidth READ areaWidth WRITE setAreaWidth NOTIFY areaWidthChanged)
    Q_PROPERTY(qreal areaHeight READ areaHeight WRITE setAreaHeight NOTIFY areaHeightChanged)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)
    // Outputs.
    Q_PROPERTY(bool blinkPhase READ blinkPhase NOTIFY blinkPhaseChanged)
    Q_PROPERTY(qreal maxHeight READ maxHeight NOTIFY maxHeightChanged)
    // The tile plan's total height (0 in the column layout).
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY contentHeightChanged)
    // No order of the lane passes the board filter.
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    static constexpr double kCardWidth = kOrderLaneCardWidth;
    static constexpr double kColumnPitch = kOrderLaneColumnPitch;
    // The list's padding of 8 above and 8 below.
    static constexpr double kVerticalPadding = 16;
    // The grid's padding of 12 left and right.
    static constexpr double kHorizontalPadding = 24;
    // While the station takes in messages, a pass of a lane that already
    // shows cards takes in at most this many orders it has not shown yet,
    // that changed since or that left the lane; the rest follow (new ones
    // left out, changed and gone ones as last shown) in passes on later
    // turns of the event loop, so the sockets are answered between slices
    // of the board's work.
    static constexpr std::size_t kOrderChangesPerSlice = 3;

    enum Role {
        SegmentKeyRole = Qt::UserRole + 1,
        OrderIdRole,
        PartIndexRole,
        CardRole,
        ColumnRole,
        TileXRole,
        TileYRole,
        SegmentHeightRole,
        FixedHeightRole,
        FocusedRole,
        FlashKindRole,
        IsFlashingRole,
    };
    Q_ENUM(Role)

    explicit OrderLaneModel(QObject* parent = nullptr);
    ~OrderLaneModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);
    QObject* settingsProviderObject() const;
    void setSettingsProvider(QObject* provider);
    QString laneFilter() const { return _laneFilter; }
    void setLaneFilter(const QString& filter);
    QString tileArrangement() const { return _tileArrangement; }
    void setTileArrangement(const QString& arrangement);
    qreal areaWidth() const { return _areaWidth; }
    void setAreaWidth(qreal width);
    qreal areaHeight() const { return _areaHeight; }
    void setAreaHeight(qreal height);
    QString languageCode() const { return _languageCode; }
    void setLanguageCode(const QString& code);

    bool blinkPhase() const { return _flashPhase; }
    qreal maxHeight() const { return _maxHeight; }
    qreal contentHeight() const { return _contentHeight; }
    bool isEmpty() const { return _isEmpty; }
    int count() const { return static_cast<int>(_rows.size()); }

    // The clock and scheduler must outlive the model; running timers move to
    // the new scheduler.
    void setTimeSource(const Clock& clock, Scheduler& scheduler);
    // The text measuring of the lane's cards (the Qt measurer by default).
    void setTextMeasurer(std::shared_ptr<const CardTextMeasurer> measurer);

    // Passes again now (also when inputs are still being set up from QML).
    Q_INVOKABLE void refresh();

signals:
    void ordersProviderChanged();
    void settingsProviderChanged();
    void laneFilterChanged();
    void tileArrangementChanged();
    void areaWidthChanged();
    void areaHeightChanged();
    void languageCodeChanged();
    void blinkPhaseChanged();
    void maxHeightChanged();
    void contentHeightChanged();
    void isEmptyChanged();
    void countChanged();
    void focusScrollRequested(qreal offset);
    void autoScrollRequested(qreal offset);

private:
    struct _ScrollRequests {
        std::optional<double> focus;
        std::optional<double> autoScroll;
    };

    void _requestPass();
    _ScrollRequests _pass();
    std::vector<Order> _laneOrders() const;
    // Keeps the new, changed and gone orders past one slice for later
    // passes while intake is active.
    void _sliceOrderChanges(const std::vector<Order>& previousOrders);
    KDSSettings _currentSettings() const;
    void _applyRows(std::vector<OrderLaneRow> rows);
    QList<int> _changedRoles(const OrderLaneRow& before, const OrderLaneRow& after) const;
    void _setOutputs(double maxHeight, double contentHeight, bool isEmpty);
    void _ensureFlashing(bool hasFlashes);
    void _setFlashPhase(bool phase);
    void _handleLiveTimingBoundary(const std::set<std::string>& due, const KdsDateTime& now);
    const Order* _liveOrder(const QString& orderId) const;
    void _connectProviders();

    QPointer<OrdersProvider> _ordersProvider;
    QPointer<SettingsProvider> _settingsProvider;
    QMetaObject::Connection _ordersConnection;
    QMetaObject::Connection _settingsConnection;
    QString _laneFilter = QStringLiteral("all");
    QString _tileArrangement;
    qreal _areaWidth = 0;
    qreal _areaHeight = 0;
    QString _languageCode = QStringLiteral("en");

    const Clock* _clock;
    Scheduler* _scheduler;
    std::shared_ptr<const CardTextMeasurer> _measurer;

    // The lane state.
    OrderLaneSegmentCache _segmentCache;
    std::optional<std::string> _lastFocusKey;
    std::int64_t _lastAutoScrollSequence = -1;
    std::shared_ptr<BlinkClock> _blinkClock;
    std::unique_ptr<BlinkClock::Hold> _blinkHold;
    bool _flashPhase = false;
    std::optional<std::string> _lastHighlightedOrderId;

    // What the last pass drew.
    std::vector<OrderLaneRow> _rows;
    std::vector<Order> _orders;
    KDSSettings _settings;
    std::optional<std::string> _summaryKey;
    std::string _searchQuery;
    std::shared_ptr<const OrderLaneCardConditions> _cardConditions;
    double _maxHeight = 0;
    double _contentHeight = 0;
    bool _isEmpty = true;

    OrderLaneLiveTiming _liveTiming;

    bool _componentComplete = true;
    // A pass for the orders a sliced pass left out is asked for.
    bool _slicePending = false;
    bool _passing = false;
    bool _passAgain = false;
};

} // namespace kds
