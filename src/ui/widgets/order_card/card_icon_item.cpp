/*
 * Draws the order card's icons from simple shapes in grid units. drawGlyph picks the shape by name
 * and is handed to GlyphIconItem, whose paint has scaled the painter before calling it. Glyphs
 * start filled and without an outline; those that need strokes switch pen and brush themselves.
 */
#include "ui/widgets/order_card/card_icon_item.h"

#include <QPainter>
#include <QPainterPath>

namespace kds {

namespace {

// Relies on the pen and brush set by drawGlyph. The front body is 9 high and ends at y 19, where
// its wheels begin; the side body ends at 17, and its round wheels overlap it from 15.5.
void drawCar(QPainter* p, bool front) {
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 10, 18, front ? 9 : 7), 2, 2);
    QPainterPath roof;
    roof.moveTo(6, 10.5);
    roof.lineTo(8, 5);
    roof.lineTo(16, 5);
    roof.lineTo(18, 10.5);
    roof.closeSubpath();
    // Body and roof overlap between y 10 and 10.5; as one path that strip is painted once, so a
    // translucent colour stays even.
    p->drawPath(body.united(roof));
    // Clear erases to transparent whatever the brush colour, which cuts lamps and windows out of
    // the body. SourceOver must return before the wheels, or they would erase as well.
    p->setCompositionMode(QPainter::CompositionMode_Clear);
    if (front) {
        p->drawEllipse(QPointF(7, 14.5), 1.5, 1.5);
        p->drawEllipse(QPointF(17, 14.5), 1.5, 1.5);
        p->drawRect(QRectF(8.5, 6.5, 7, 3));
    } else {
        p->drawRect(QRectF(9, 6.5, 6, 3));
    }
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!front) {
        p->drawEllipse(QPointF(7.5, 18), 2.5, 2.5);
        p->drawEllipse(QPointF(16.5, 18), 2.5, 2.5);
    } else {
        p->drawRect(QRectF(4, 19, 3, 3));
        p->drawRect(QRectF(17, 19, 3, 3));
    }
}

void drawGlyph(QPainter* p, const QString& name, const QColor& color) {
    const QPen outline(color, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    if (name == QLatin1String("restaurant")) {
        // The prongs span x 3.75 to 10.75, exactly the width of the rounded piece below them.
        for (double x : {4.5, 7.25, 10.0}) p->drawRect(QRectF(x - 0.75, 2, 1.5, 7));
        p->drawRoundedRect(QRectF(3.75, 8, 7, 3.5), 1.5, 1.5);
        p->drawRect(QRectF(6.25, 10, 2, 12));
        QPainterPath blade;
        blade.moveTo(15, 2);
        blade.cubicTo(18.5, 3, 19, 8, 19, 13);
        blade.lineTo(15, 13);
        blade.closeSubpath();
        p->drawPath(blade);
        p->drawRect(QRectF(15, 12, 2.5, 10));
    } else if (name == QLatin1String("shopping_bag_outlined") || name == QLatin1String("shopping_bag")) {
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(5, 8, 14, 13));
        // Angles are in sixteenths of a degree: this is the upper half of the ellipse, ending at y
        // 7, where the bag's 2-unit stroke begins.
        p->drawArc(QRectF(8.5, 3, 7, 8), 0, 180 * 16);
    } else if (name == QLatin1String("delivery_dining")) {
        p->drawRect(QRectF(2, 7, 7, 6));
        QPainterPath frame;
        frame.moveTo(5, 14);
        frame.lineTo(15, 14);
        frame.lineTo(17, 8);
        frame.lineTo(14, 8);
        frame.lineTo(14, 6.5);
        frame.lineTo(18.5, 6.5);
        frame.lineTo(20.5, 15);
        frame.lineTo(5, 16.5);
        frame.closeSubpath();
        p->drawPath(frame);
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(QPointF(5.5, 18.5), 2.5, 2.5);
        p->drawEllipse(QPointF(19, 18.5), 2.5, 2.5);
    } else if (name == QLatin1String("directions_car")) {
        drawCar(p, false);
    } else if (name == QLatin1String("drive_eta")) {
        drawCar(p, true);
    } else if (name == QLatin1String("receipt_long")) {
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(5, 3, 14, 18));
        for (double y : {8.0, 12.0, 16.0}) p->drawLine(QPointF(8, y), QPointF(16, y));
    } else if (name == QLatin1String("storefront")) {
        p->drawRect(QRectF(2.5, 4, 19, 6));
        p->setPen(outline);
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(4.5, 11, 15, 9.5));
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        p->drawRect(QRectF(10, 14, 4, 7));
    } else {
        // A name without a glyph, the empty one included, shows a dot.
        p->drawEllipse(QPointF(12, 12), 5, 5);
    }
}

} // namespace

CardIconItem::CardIconItem(QQuickItem* parent) : GlyphIconItem(&drawGlyph, Fit::stretch, 16, parent) {}

} // namespace kds
