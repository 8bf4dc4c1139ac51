#pragma once
// SettingsIcon in QML (module Kds.Settings): the settings page's icons, drawn
// as plain shapes on a 24-unit grid (no icon font ships with the program).
// `name` is one of the Material names the page uses: devices, view_module,
// receipt, timer, volume, printer, hub, settings, info, language,
// chevron_right, arrow_back, computer, computer_outlined, check_circle,
// refresh, restore, sweep; any other name draws nothing.
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace kds {

class SettingsIconItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SettingsIconItem(QQuickItem* parent = nullptr);

    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QColor& color() const { return _color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString _name;
    QColor _color = Qt::white;
};

} // namespace kds
