#pragma once
// The customer display for QML: the view's CustomerDisplayController, made
// once both state objects are set, with the durations read from the
// settings (and handed on at every settings notification), the two sides as
// lists of {key, orderNumber} in display order, and the view's sizes.
// Destroying it (the view leaves the screen) disposes the controller, which
// stops its timer and its subscription.
//
// Time: the registry's Clock and Scheduler when registered, else the system's.
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace kds {

class CustomerDisplayController;
class OrdersProvider;
class SettingsProvider;

class CustomerDisplayViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject* ordersProvider READ ordersProviderObject WRITE setOrdersProvider NOTIFY ordersProviderChanged)
    Q_PROPERTY(QObject* settingsProvider READ settingsProviderObject WRITE setSettingsProvider NOTIFY
                   settingsProviderChanged)
    Q_PROPERTY(QVariantList preparing READ preparing NOTIFY boardChanged)
    Q_PROPERTY(QVariantList ready READ ready NOTIFY boardChanged)

public:
    explicit CustomerDisplayViewState(QObject* parent = nullptr);
    ~CustomerDisplayViewState() override;

    void classBegin() override;
    void componentComplete() override;

    QObject* ordersProviderObject() const;
    void setOrdersProvider(QObject* provider);
    QObject* settingsProviderObject() const;
    void setSettingsProvider(QObject* provider);

    QVariantList preparing() const;
    QVariantList ready() const;
    CustomerDisplayController* controller() const { return _controller.get(); }

    Q_INVOKABLE double unitSize(double sideHeight) const;
    // {columns, rows, cellWidth, cellHeight, shown, overflow}.
    Q_INVOKABLE QVariantMap grid(double width, double height, double cellExtent, int entryCount) const;

signals:
    void ordersProviderChanged();
    void settingsProviderChanged();
    void boardChanged();

private:
    void _ensureController();
    void _applySettings();

    QPointer<OrdersProvider> _ordersProvider;
    QPointer<SettingsProvider> _settingsProvider;
    QMetaObject::Connection _settingsConnection;
    std::unique_ptr<CustomerDisplayController> _controller;
    bool _componentComplete = true;
};

} // namespace kds
