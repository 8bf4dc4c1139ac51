#pragma once
// What the left rail shows, for its QML: the open-orders tile's count and
// average item time from the orders state, and the rail's sizes from the
// display-size setting and the window. The counts are re-read whenever the
// orders state notifies, the sizes whenever the settings state notifies or
// the window changes size; the tile has no timer of its own.
#include <QObject>
#include <QPointer>
#include <QString>

namespace kds {

class OrdersProvider;
class SettingsProvider;

class LeftSidebarState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    Q_PROPERTY(QObject* settingsProvider READ settingsProviderObject WRITE setSettingsProvider NOTIFY
                   settingsProviderChanged)
    // The window's size in logical pixels.
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowSizeChanged)
    Q_PROPERTY(qreal windowHeight READ windowHeight WRITE setWindowHeight NOTIFY windowSizeChanged)

    Q_PROPERTY(int openCount READ openCount NOTIFY valuesChanged)
    Q_PROPERTY(QString averageItemTimeText READ averageItemTimeText NOTIFY valuesChanged)
    Q_PROPERTY(qreal railWidth READ railWidth NOTIFY valuesChanged)
    Q_PROPERTY(qreal buttonSize READ buttonSize NOTIFY valuesChanged)

public:
    explicit LeftSidebarState(QObject* parent = nullptr);

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);
    QObject* settingsProviderObject() const;
    void setSettingsProvider(QObject* provider);
    qreal windowWidth() const { return _windowWidth; }
    void setWindowWidth(qreal width);
    qreal windowHeight() const { return _windowHeight; }
    void setWindowHeight(qreal height);

    int openCount() const { return _openCount; }
    QString averageItemTimeText() const { return _averageItemTimeText; }
    qreal railWidth() const { return _railWidth; }
    qreal buttonSize() const { return _buttonSize; }

    // The font size of a rail label of `base` size (see railLabelFontSize).
    Q_INVOKABLE qreal labelFontSize(const QString& label, qreal base) const;

signals:
    void ordersProviderChanged();
    void settingsProviderChanged();
    void windowSizeChanged();
    // Any of the shown values may have changed.
    void valuesChanged();

private:
    void _refreshCounts();
    void _refreshSizes();

    QPointer<OrdersProvider> _orders;
    QPointer<SettingsProvider> _settings;
    QMetaObject::Connection _ordersConnection;
    QMetaObject::Connection _settingsConnection;
    qreal _windowWidth = 0;
    qreal _windowHeight = 0;
    int _openCount = 0;
    QString _averageItemTimeText = QStringLiteral("00:00");
    qreal _railWidth = 0;
    qreal _buttonSize = 0;
};

} // namespace kds
