#pragma once
// The summary bar for QML: its two rows of chips, the shared blink phase and
// the chip tap. QML only draws what this gives it.
//
// At every notification of the orders state (and of the theme) the rows are
// rebuilt from the orders state's summary entries (largest counts first):
// entries 0, 2, 4, ... in the first row, 1, 3, 5, ... in the second, one row
// per chip keyed by summary key, updated with row inserts, moves, removes and
// dataChanged, never a reset.
//
// Blink: while the orders state has an active summary flash blinkOn follows
// the board's shared blink clock (BlinkClock: lit when the blink starts,
// flipped every 500 ms, in step with the lanes); at the first rebuild
// without one the bar lets go of the clock and blinkOn goes back to false.
// Only chips whose key flashes follow blinkOn (isFlashing), so a flip
// redraws only those. The hold dies with the model, so a bar that has left
// the screen never ticks.
//
// Time: the registry's Scheduler when one is registered, else Qt timers.
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>

#include <memory>
#include <vector>

#include "core/time/clock.h"
#include "providers/keyed_list_model.h"
#include "ui/views/blink_clock.h"
#include "ui/widgets/summary_bar/summary_chip_style.h"

namespace kds {

class AppThemeObject;
class OrdersProvider;

// One row of chips.
class SummaryChipRowModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        SummaryKeyRole = Qt::UserRole + 1,
        LabelRole,
        CountRole,
        CountTextRole,
        IsHighlightedRole,
        IsLastChangeRole,
        LastChangeKindRole,
        FlashKindRole,
        IsFlashingRole,
        // {fill, border, countBox, label}: the chip unlit and lit.
        RestColorsRole,
        LitColorsRole,
    };
    Q_ENUM(Role)

    struct Row {
        SummaryChip chip;
        SummaryChipColors rest;
        SummaryChipColors lit;

        bool operator==(const Row&) const = default;
    };

    using KeyedListModel::KeyedListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(_rows.size()); }
    const std::vector<Row>& rows() const { return _rows; }

    void setRows(std::vector<Row> rows);
    // The roles that differ between two rows of one key.
    static QList<int> changedRoles(const Row& before, const Row& after);

signals:
    void countChanged();

private:
    std::vector<Row> _rows;
};

class SummaryBarModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    // The AppThemeObject the colours come from (dark when none).
    Q_PROPERTY(QObject* theme READ themeObject WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(QObject* firstRow READ firstRow CONSTANT)
    Q_PROPERTY(QObject* secondRow READ secondRow CONSTANT)
    Q_PROPERTY(bool blinkOn READ blinkOn NOTIFY blinkOnChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)

public:
    static constexpr auto kBlinkInterval = BlinkClock::kInterval;

    explicit SummaryBarModel(QObject* parent = nullptr);
    ~SummaryBarModel() override;

    void classBegin() override;
    void componentComplete() override;

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);
    QObject* themeObject() const;
    void setTheme(QObject* theme);
    QObject* firstRow() const { return _firstRow; }
    QObject* secondRow() const { return _secondRow; }
    SummaryChipRowModel& firstRowModel() const { return *_firstRow; }
    SummaryChipRowModel& secondRowModel() const { return *_secondRow; }
    bool blinkOn() const { return _blinkOn; }
    bool isEmpty() const { return _firstRow->count() == 0; }

    // The scheduler must outlive the model.
    void setScheduler(Scheduler& scheduler);

    // Highlights the chip's key, or clears the highlight when it is the
    // highlighted one.
    Q_INVOKABLE void tap(const QString& summaryKey);
    // Rebuilds now.
    Q_INVOKABLE void refresh();

signals:
    void ordersProviderChanged();
    void themeChanged();
    void blinkOnChanged();
    void isEmptyChanged();

private:
    void _connect();
    void _controlBlink(bool hasFlashes);
    void _setBlinkOn(bool value);

    QPointer<OrdersProvider> _ordersProvider;
    QPointer<AppThemeObject> _theme;
    QMetaObject::Connection _ordersConnection;
    QMetaObject::Connection _themeConnection;
    SummaryChipRowModel* _firstRow;
    SummaryChipRowModel* _secondRow;
    Scheduler* _scheduler;
    std::shared_ptr<BlinkClock> _blinkClock;
    std::unique_ptr<BlinkClock::Hold> _blinkHold;
    bool _blinkOn = false;
    bool _componentComplete = true;
};

} // namespace kds
