#pragma once
// The main screen's state, for its QML: which layout shows (kitchen or
// customer, from the settings' screen mode), whether the summary and search
// bars are shown, the keyboard map, and every action of the screen turned
// into a call on the orders or the settings state. It keeps no order data.
//
// The bar flags live in memory only (summary shown, search hidden at every
// start) and survive switches between the two layouts. `customerLayout`
// notifies only when the screen mode really changes between kitchen and
// customer, not on other settings changes.
//
// A header tap closes its order unless it is the bounce of the touch that
// just bumped another order there (HeaderTapGuard), timed by the board's
// clock (`boardClock`, the injected clock; the process clock without one).
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include "ui/screens/header_tap_guard.h"

namespace kds {

class BoardClock;
class OrdersProvider;
class SettingsProvider;

class MainScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    Q_PROPERTY(QObject* settingsProvider READ settingsProviderObject WRITE setSettingsProvider NOTIFY
                   settingsProviderChanged)
    Q_PROPERTY(QObject* boardClock READ boardClockObject WRITE setBoardClock NOTIFY boardClockChanged)
    Q_PROPERTY(bool customerLayout READ customerLayout NOTIFY customerLayoutChanged)
    Q_PROPERTY(bool showSummaryBar READ showSummaryBar NOTIFY showSummaryBarChanged)
    Q_PROPERTY(bool showSearchBar READ showSearchBar NOTIFY showSearchBarChanged)

public:
    explicit MainScreenState(QObject* parent = nullptr);

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);
    QObject* settingsProviderObject() const;
    void setSettingsProvider(QObject* provider);
    QObject* boardClockObject() const;
    void setBoardClock(QObject* clock);

    bool customerLayout() const { return _customerLayout; }
    bool showSummaryBar() const { return _showSummaryBar; }
    bool showSearchBar() const { return _showSearchBar; }

    Q_INVOKABLE void toggleSummaryBar();
    // Hiding the bar this way also ends the search (the query is emptied).
    Q_INVOKABLE void toggleSearchBar();
    // The customer display's exit: back to the kitchen layout.
    Q_INVOKABLE void exitCustomerScreen();
    Q_INVOKABLE void startOrder(const QString& orderId);
    Q_INVOKABLE void bumpOrder(const QString& orderId);
    // A tap at `at` on the header covering `headerArea`, both in scene coordinates.
    Q_INVOKABLE void closeOrderFromHeader(const QString& orderId, const QRectF& headerArea, const QPointF& at);

    // The keyboard map: only a key press counts, not its repeats. Ctrl+S asks
    // for the settings page, Ctrl+R for the recall dialog, Escape (with any
    // modifiers) clears the board's order filter; everything else does
    // nothing. The caller lets the event go on either way.
    Q_INVOKABLE void handleKeyPress(int key, int modifiers, bool isAutoRepeat);

signals:
    void ordersProviderChanged();
    void settingsProviderChanged();
    void boardClockChanged();
    void customerLayoutChanged();
    void showSummaryBarChanged();
    void showSearchBarChanged();
    void settingsRequested();
    void recallRequested();

private:
    void _readScreenMode();

    QPointer<OrdersProvider> _orders;
    QPointer<SettingsProvider> _settings;
    QPointer<BoardClock> _boardClock;
    HeaderTapGuard _headerTaps;
    QMetaObject::Connection _settingsConnection;
    bool _customerLayout = false;
    bool _showSummaryBar = true;
    bool _showSearchBar = false;
};

} // namespace kds
