#pragma once
// An icon drawn as plain shapes on a 24-unit grid (no icon font ships with
// the program): the `name` and `color` properties and the painting, for the
// items that bring their own glyphs (CardIconItem, SettingsIconItem).
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

class QPainter;

namespace kds {

class GlyphIconItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    // Draws the glyph `name` in `color` on the 24-unit grid.
    using DrawGlyph = void (*)(QPainter* painter, const QString& name, const QColor& color);
    // stretch: the grid fills the item; square: the largest centred square.
    enum class Fit { stretch, square };

    GlyphIconItem(DrawGlyph draw, Fit fit, qreal implicitSide, QQuickItem* parent);

    const QString& name() const { return _name; }
    void setName(const QString& name);
    const QColor& color() const { return _color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    DrawGlyph _draw;
    Fit _fit;
    QString _name;
    QColor _color = Qt::white;
};

} // namespace kds
