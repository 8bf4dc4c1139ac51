/*
 * Keeps a glyph's name and colour, and on painting maps the 24-unit grid onto the item's size
 * before handing the painter to the supplied draw function.
 */
#include "ui/widgets/glyph_icon_item.h"

#include <QPainter>

#include <algorithm>

namespace kds {

GlyphIconItem::GlyphIconItem(DrawGlyph draw, Fit fit, qreal implicitSide, QQuickItem* parent)
    : QQuickPaintedItem(parent), _draw(draw), _fit(fit) {
    setImplicitSize(implicitSide, implicitSide);
    setAntialiasing(true);
}

void GlyphIconItem::setName(const QString& name) {
    if (name == _name) return;
    _name = name;
    update();
    emit nameChanged();
}

void GlyphIconItem::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    update();
    emit colorChanged();
}

void GlyphIconItem::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    if (_fit == Fit::stretch) {
        painter->scale(width() / 24.0, height() / 24.0);
    } else {
        const double side = std::min(width(), height());
        if (side <= 0) return;
        // The shift comes before the scaling, so it counts in item units: a 48 by 24 item has side
        // 24, moves 12 right and scales by 1.
        painter->translate((width() - side) / 2, (height() - side) / 2);
        painter->scale(side / 24.0, side / 24.0);
    }
    _draw(painter, _name, _color);
}

} // namespace kds
