#pragma once
// CardIcon in QML: the order card's small type icons, drawn as plain shapes
// (no icon font ships with the application). `name` is the Material icon name
// the card asks for ("restaurant", "shopping_bag_outlined", "delivery_dining",
// "directions_car", "drive_eta", "receipt_long", "storefront"); any other name
// draws a dot. The glyph is drawn on a 24-unit grid scaled to the item.
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace kds {

class CardIconItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit CardIconItem(QQuickItem* parent = nullptr);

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
