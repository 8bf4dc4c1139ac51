#pragma once
// The search bar for QML: the board's item search as the field, the step
// buttons and the clear button need it. The field's text goes to the orders
// state at every change; the orders state keeps it trimmed.
//
// At every notification of the orders state the field is brought in line
// with the stored query (a search cleared or ended elsewhere empties it),
// except while the field has the focus and its trimmed text equals the
// query: then it is left alone, so a space just typed, an input method's
// composition and the caret survive the notification its own edit caused.
#include <QObject>
#include <QPointer>
#include <QString>

namespace kds {

class OrdersProvider;

class KdsSearchBarState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    // More than one match.
    Q_PROPERTY(bool canStep READ canStep NOTIFY changed)
    Q_PROPERTY(bool canClear READ canClear NOTIFY changed)

public:
    explicit KdsSearchBarState(QObject* parent = nullptr);

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);

    QString query() const;
    bool canStep() const;
    bool canClear() const;

    // Whether the field showing fieldText (focused or not) must be replaced
    // by the query.
    Q_INVOKABLE bool shouldReplaceFieldText(const QString& fieldText, bool focused) const;
    Q_INVOKABLE void setFieldText(const QString& text);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();

signals:
    void ordersProviderChanged();
    // The orders state notified (or another one was set).
    void changed();

private:
    QPointer<OrdersProvider> _ordersProvider;
    QMetaObject::Connection _connection;
};

} // namespace kds
