/*
 * Draws the settings page's icons as vector shapes. The item itself only passes drawGlyph, a
 * square fit and the grid size of 24 to GlyphIconItem; drawGlyph then picks a branch by name and
 * draws it in the given colour. Each branch sets pen and brush through the outlined or filled
 * helper before its first shape, and several switch midway, so the order of calls within a branch
 * matters.
 */
#include "ui/screens/settings/settings_icon_item.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kds {

namespace {

// Coordinates and pen widths are grid units, so the painter must already be scaled to the 24-unit
// grid. Pen and brush are left as the last shape set them, and a name without a branch leaves the
// painter untouched.
void drawGlyph(QPainter* p, const QString& name, const QColor& color) {
    const QPen line(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const auto outlined = [&] {
        p->setPen(line);
        p->setBrush(Qt::NoBrush);
    };
    const auto filled = [&] {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
    };
    if (name == "devices") {
        outlined();
        p->drawRoundedRect(QRectF(2, 5, 14, 10), 1, 1);
        p->drawLine(QPointF(1, 18), QPointF(15, 18));
        p->drawRoundedRect(QRectF(17, 8, 5, 11), 1, 1);
    } else if (name == "view_module") {
        filled();
        for (int row = 0; row < 2; ++row) {
            // Cells start at x 3, 9.5 and 16 and at y 5 and 12.5, so the block ends at x 21 and y
            // 18.5.
            for (int col = 0; col < 3; ++col) p->drawRect(QRectF(3 + col * 6.5, 5 + row * 7.5, 5, 6));
        }
    } else if (name == "receipt") {
        outlined();
        QPainterPath path;
        path.moveTo(5, 3);
        path.lineTo(19, 3);
        path.lineTo(19, 21);
        // The torn lower edge, from right to left: each pass goes up to y 19.5 and back down to
        // 21, moving 1.75 units each time. The last pass ends at x 5 (15.5 - 3 * 3.5), right below
        // the left edge.
        for (int i = 0; i < 4; ++i) {
            path.lineTo(17.25 - i * 3.5, 19.5);
            path.lineTo(15.5 - i * 3.5, 21);
        }
        path.lineTo(5, 21);
        path.closeSubpath();
        p->drawPath(path);
        for (double y : {8.0, 12.0, 16.0}) p->drawLine(QPointF(8, y), QPointF(16, y));
    } else if (name == "timer") {
        outlined();
        p->drawEllipse(QPointF(12, 13.5), 8, 8);
        p->drawLine(QPointF(9, 2.5), QPointF(15, 2.5));
        p->drawLine(QPointF(12, 13.5), QPointF(12, 8.5));
    } else if (name == "volume") {
        filled();
        QPainterPath speaker;
        speaker.moveTo(3, 9);
        speaker.lineTo(7, 9);
        speaker.lineTo(12, 4);
        speaker.lineTo(12, 20);
        speaker.lineTo(7, 15);
        speaker.lineTo(3, 15);
        speaker.closeSubpath();
        p->drawPath(speaker);
        outlined();
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: starting at
        // -60 and spanning 120 degrees gives a wave that bulges to the right.
        p->drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
        p->drawArc(QRectF(9, 4, 12, 16), -60 * 16, 120 * 16);
    } else if (name == "printer") {
        outlined();
        p->drawRect(QRectF(7, 3, 10, 5));
        p->drawRoundedRect(QRectF(3, 8, 18, 9), 2, 2);
        p->drawRect(QRectF(7, 14, 10, 7));
    } else if (name == "hub") {
        outlined();
        p->drawEllipse(QPointF(12, 12), 3, 3);
        // Six spokes 60 degrees apart, the first at 30 degrees, each from the rim of the middle
        // circle (radius 3) to a dot centred at radius 8. The brush is on for the dot only; the
        // 2-unit pen stays on, so a dot reaches 2.6 units from its centre, not 1.6.
        for (int i = 0; i < 6; ++i) {
            const double a = i * M_PI / 3 + M_PI / 6;
            const QPointF end(12 + 8 * std::cos(a), 12 + 8 * std::sin(a));
            p->drawLine(QPointF(12 + 3 * std::cos(a), 12 + 3 * std::sin(a)), end);
            p->setBrush(color);
            p->drawEllipse(end, 1.6, 1.6);
            p->setBrush(Qt::NoBrush);
        }
    } else if (name == "settings") {
        outlined();
        QPainterPath gear;
        // Sixteen points 22.5 degrees apart, alternating between radius 9.5 and 7, give eight
        // teeth; the first point lies at (21.5, 12).
        for (int i = 0; i < 16; ++i) {
            const double a = i * M_PI / 8;
            const double r = (i % 2 == 0) ? 9.5 : 7;
            const QPointF point(12 + r * std::cos(a), 12 + r * std::sin(a));
            if (i == 0) gear.moveTo(point);
            else gear.lineTo(point);
        }
        gear.closeSubpath();
        p->drawPath(gear);
        p->drawEllipse(QPointF(12, 12), 3, 3);
    } else if (name == "info") {
        outlined();
        p->drawEllipse(QPointF(12, 12), 9, 9);
        p->drawLine(QPointF(12, 11), QPointF(12, 17));
        // The dot is drawn without the pen, which would widen its radius from 1.3 to 2.3.
        filled();
        p->drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
    } else if (name == "language") {
        outlined();
        p->drawEllipse(QPointF(12, 12), 9, 9);
        p->drawEllipse(QRectF(8, 3, 8, 18));
        p->drawLine(QPointF(3, 12), QPointF(21, 12));
        p->drawLine(QPointF(4.5, 7.5), QPointF(19.5, 7.5));
        p->drawLine(QPointF(4.5, 16.5), QPointF(19.5, 16.5));
    } else if (name == "chevron_right") {
        outlined();
        p->drawPolyline(QPolygonF({QPointF(9, 6), QPointF(15, 12), QPointF(9, 18)}));
    } else if (name == "arrow_back") {
        outlined();
        p->drawLine(QPointF(4, 12), QPointF(20, 12));
        p->drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
    } else if (name == "computer" || name == "computer_outlined") {
        if (name == "computer") filled();
        else outlined();
        p->drawRoundedRect(QRectF(3, 4, 18, 12), 1.5, 1.5);
        // The filled variant has switched the pen off, so it must be set again or the line below
        // the screen would not show.
        outlined();
        p->drawLine(QPointF(2, 20), QPointF(22, 20));
    } else if (name == "check_circle") {
        filled();
        p->drawEllipse(QPointF(12, 12), 10, 10);
        // Clear mode erases what is already painted, so the tick becomes a transparent hole in the
        // disc; the black of the pen never shows. This needs a paint target with an alpha channel.
        // The mode is set back afterwards, or later drawing with this painter would erase too.
        p->setCompositionMode(QPainter::CompositionMode_Clear);
        p->setPen(QPen(Qt::black, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->setBrush(Qt::NoBrush);
        p->drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
        p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (name == "refresh" || name == "restore") {
        outlined();
        // Starts at 100 degrees and spans 290, ending at 390, which is 30: the gap lies between 30
        // and 100 degrees, at the top right.
        p->drawArc(QRectF(4, 4, 16, 16), 100 * 16, 290 * 16);
        filled();
        // The arrow head at the open end of the circle.
        const bool back = name == "restore";
        QPainterPath head;
        if (back) {
            head.moveTo(1, 10);
            head.lineTo(8, 10);
            head.lineTo(4.5, 15);
        } else {
            head.moveTo(16, 2);
            head.lineTo(21, 7);
            head.lineTo(14.5, 8.5);
        }
        head.closeSubpath();
        p->drawPath(head);
        // Restore also gets two clock hands; the head was filled without a pen, so the pen has to
        // come back first.
        if (back) {
            outlined();
            p->drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12), QPointF(15, 14)}));
        }
    } else if (name == "sweep") {
        outlined();
        p->drawLine(QPointF(19, 3), QPointF(12, 11));
        QPainterPath brush;
        brush.moveTo(9, 10);
        brush.lineTo(15, 14);
        brush.lineTo(11, 21);
        brush.lineTo(3, 17);
        brush.closeSubpath();
        p->drawPath(brush);
        p->drawLine(QPointF(7, 16), QPointF(5.5, 18.5));
        p->drawLine(QPointF(10, 17.5), QPointF(8.5, 20));
    }
}

} // namespace

// drawGlyph keeps no state between calls, so all items can share the one function.
SettingsIconItem::SettingsIconItem(QQuickItem* parent) : GlyphIconItem(&drawGlyph, Fit::square, 24, parent) {}

} // namespace kds
