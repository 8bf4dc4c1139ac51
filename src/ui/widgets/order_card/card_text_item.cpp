/*
 * Turns the item's properties into laid-out lines and paints them. A setter that can move a line
 * runs _relayout(), which replaces _lines, derives the implicit size from them and schedules a
 * repaint; setters that only change the look skip the layout. paint() draws the stored _lines and
 * does not lay out text itself. While QML is still building the item the setters postpone the
 * layout, and componentComplete() does it once for all of them.
 */
#include "ui/widgets/order_card/card_text_item.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kds {

CardTextItem::CardTextItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Gives _lines a layout from the start, so the getters and the implicit size have values
    // before any property is set.
    _relayout();
}

namespace {

constexpr double kBulletSize = 4;

template <typename T>
bool assign(T& member, const T& value) {
    // An equal value stops the setter here, so a binding that delivers the same value again costs
    // no layout and emits no signal.
    if (member == value) return false;
    member = value;
    return true;
}

} // namespace

void CardTextItem::_styleChanged() {
    // Dropped even while the layout is postponed, since the cached width belongs to the old text
    // and style.
    _unboundedWidth.reset();
    if (isComponentComplete()) _relayout();
}

void CardTextItem::setText(const QString& text) {
    if (!assign(_text, text)) return;
    _styleChanged();
    emit textChanged();
}

void CardTextItem::setPixelSize(qreal size) {
    if (!assign(_style.pixelSize, static_cast<double>(size))) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setWeight(int weight) {
    if (!assign(_style.weight, weight)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setLetterSpacing(qreal spacing) {
    if (!assign(_style.letterSpacing, static_cast<double>(spacing))) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setLineHeight(qreal multiple) {
    if (!assign(_style.lineHeight, static_cast<double>(multiple))) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setFamilies(const QStringList& families) {
    if (!assign(_style.families, families)) return;
    _styleChanged();
    emit styleChanged();
}

// The line limit also affects the natural width, because it can drop the widest paragraph; hence
// the cached width has to go too.
void CardTextItem::setMaxLines(int lines) {
    if (!assign(_maxLines, lines)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setElide(bool elide) {
    if (!assign(_elide, elide)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setWrap(bool wrap) {
    if (!assign(_wrap, wrap)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setUnboundedHeight(bool unbounded) {
    if (!assign(_style.unboundedHeight, unbounded)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setUnshaped(bool unshaped) {
    if (!assign(_style.unshaped, unshaped)) return;
    _styleChanged();
    emit styleChanged();
}

void CardTextItem::setColor(const QColor& color) {
    if (!assign(_color, color)) return;
    update();
    emit colorChanged();
}

void CardTextItem::setStrikeThrough(bool on) {
    if (!assign(_strikeThrough, on)) return;
    update();
    emit colorChanged();
}

void CardTextItem::setStrikeColor(const QColor& color) {
    if (!assign(_strikeColor, color)) return;
    update();
    emit colorChanged();
}

void CardTextItem::setStrikeThickness(qreal thickness) {
    if (!assign(_strikeThickness, thickness)) return;
    update();
    emit colorChanged();
}

void CardTextItem::setHorizontalAlignment(int alignment) {
    if (!assign(_alignment, alignment)) return;
    update();
    emit colorChanged();
}

void CardTextItem::setLeftPadding(qreal padding) {
    if (!assign(_leftPadding, padding)) return;
    // The cached natural width excludes the padding, so it stays valid and only the lines are laid
    // out again.
    if (isComponentComplete()) _relayout();
    emit styleChanged();
}

// Neither the top padding nor the dot moves a line: the laid-out lines stay.
void CardTextItem::setTopPadding(qreal padding) {
    if (!assign(_topPadding, padding)) return;
    _updateImplicitHeight();
    update();
    emit styleChanged();
}

void CardTextItem::setBulletColor(const QColor& color) {
    if (!assign(_bulletColor, color)) return;
    _updateImplicitHeight();
    update();
    emit colorChanged();
}

double CardTextItem::layoutWidth() const {
    // A width of 200 with a left padding of 14 wraps at 186; padding wider than the item gives 0,
    // not a negative width. widthValid() is true only for a width set from outside, so the item
    // does not wrap at its own implicit width.
    return _wrap && widthValid() ? std::max(0.0, width() - _leftPadding) : kUnboundedTextWidth;
}

void CardTextItem::componentComplete() {
    QQuickPaintedItem::componentComplete();
    _relayout();
}

void CardTextItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Without a set width the item takes its implicit width, so _relayout() can lead back here;
    // the nested pass finds the same implicit width and ends the cycle.
    if (newGeometry.width() != oldGeometry.width() && isComponentComplete()) _relayout();
}

void CardTextItem::_relayout() {
    // Comes first because both implicit sizes are computed from _lines; laidOut is emitted last,
    // when the new values can be read.
    _lines = layoutTextLines(_text, _style, layoutWidth(), _lineLimit(), _elide);
    _remeasureNaturalWidth();
    _updateImplicitHeight();
    update();
    emit laidOut();
}

void CardTextItem::_updateImplicitHeight() {
    // A line with a dot is never lower than the dot.
    const double textHeight = _bulletColor.alpha() > 0 ? std::max(kBulletSize, _lines.extent.height) : _lines.extent.height;
    setImplicitHeight(_topPadding + textHeight);
}

void CardTextItem::_remeasureNaturalWidth() {
    // The natural width does not depend on the item's width: measured
    // unbounded, once per text and style, so that width changes (a border
    // animating in) lay the text out only once.
    if (!std::isfinite(layoutWidth())) {
        setImplicitWidth(_leftPadding + _lines.extent.width);
        return;
    }
    // Elision is off here, so a missing line limit is not turned into a limit of one line and the
    // widest paragraph counts.
    if (!_unboundedWidth) _unboundedWidth = layoutText(_text, _style, kUnboundedTextWidth, _lineLimit(), false).width;
    setImplicitWidth(_leftPadding + *_unboundedWidth);
}

void CardTextItem::paint(QPainter* painter) {
    if (_bulletColor.alpha() > 0) {
        // With pixelSize 16 and lineHeight 1.5 the first line is 24 high, so the dot starts 10
        // below the top padding. The padding is added by hand because the painter is translated
        // only after the dot.
        const double y = _topPadding + (_style.pixelSize * _style.lineHeight - kBulletSize) / 2;
        painter->setPen(Qt::NoPen);
        painter->setBrush(_bulletColor);
        painter->drawRoundedRect(QRectF(_leftPadding - 10, std::round(y), kBulletSize, kBulletSize), kBulletSize / 2, kBulletSize / 2);
    }
    if (_lines.placed.empty()) return;
    painter->translate(_leftPadding, _topPadding);
    painter->setFont(_lines.font);
    painter->setPen(_color);
    const bool centred = (_alignment & Qt::AlignHCenter) != 0;
    const QFontMetricsF metrics(_lines.font);
    for (std::size_t i = 0; i < _lines.placed.size(); ++i) {
        const CardTextLines::PlacedLine& slot = _lines.placed[i];
        const bool elidedSlot = _lines.elided && i + 1 == _lines.placed.size();
        // The shortened last line lives in a one-line layout of its own; the other slots point
        // into the main layout.
        QTextLine line = elidedSlot ? _lines.elided->lineAt(0) : _lines.layout->lineAt(slot.lineIndex);
        if (!line.isValid()) continue;
        const double lineWidth = line.naturalTextWidth();
        // The painter already starts at the left padding: width 100, padding 10 and a line of 50
        // give 20. A line wider than the room gets a negative offset and overhangs both sides
        // equally.
        const double dx = centred ? (width() - _leftPadding - lineWidth) / 2 : 0;
        // The drawn line sits centred in its slot, as the layout placed it.
        const double top = slot.top + (slot.height - line.height()) / 2;
        // draw() adds the line's own position, so it is taken off here. For a slot at 24 of height
        // 24 and a line of height 20, top is 26: a main line already at 26 gets offset 0, the
        // elided one at 0 gets 26.
        const QPointF offset(dx, top - line.y());
        // Set again for each line, because striking out the previous one left the strike pen on
        // the painter.
        painter->setPen(_color);
        line.draw(painter, offset);
        if (_strikeThrough && lineWidth > 0) {
            // top plus the ascent is the baseline, and strikeOutPos() is the distance above it.
            const double y = top + line.ascent() - metrics.strikeOutPos();
            painter->setPen(QPen(_strikeColor, _strikeThickness, Qt::SolidLine, Qt::FlatCap));
            painter->drawLine(QPointF(dx, y), QPointF(dx + lineWidth, y));
        }
    }
}

} // namespace kds
