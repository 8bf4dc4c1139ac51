#pragma once
// CardText in QML: a text of the order card, laid out and painted with the
// card's shared text layout, so the height it takes is the height the card
// measuring counted for the same text, style and width.
//
// Lines wrap at the item's width once a width is set (bound by the parent);
// with `wrap` off, or before any width is set, each paragraph is one line of
// unbounded width, as the measuring lays out texts it measures "on unbounded
// width". implicitHeight is the laid-out height at that width; implicitWidth
// the natural width (the widest paragraph). maxLines -1: no limit; `elide`
// ends the last kept line in "…" (and without a limit keeps one line).
// lineHeight is a multiple of pixelSize, 0 for the font's own.
//
// leftPadding and topPadding move the text inside the item (the lines wrap
// at the width less leftPadding); a bulletColor that is not transparent
// draws a 4-px dot 10 px left of the text, centred on the first line's
// pixelSize × lineHeight, and the item is never lower than the dot. A
// modifier line is then one item instead of three: every frame walks the
// whole scene, and the lines are most of a card's nodes.
#include <QColor>
#include <QQuickPaintedItem>
#include <QStringList>

#include <optional>

#include "ui/widgets/order_card/card_text_layout.h"

namespace kds {

class CardTextItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal pixelSize READ pixelSize WRITE setPixelSize NOTIFY styleChanged)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY styleChanged)
    Q_PROPERTY(qreal letterSpacing READ letterSpacing WRITE setLetterSpacing NOTIFY styleChanged)
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY styleChanged)
    Q_PROPERTY(QStringList families READ families WRITE setFamilies NOTIFY styleChanged)
    Q_PROPERTY(int maxLines READ maxLines WRITE setMaxLines NOTIFY styleChanged)
    Q_PROPERTY(bool elide READ elide WRITE setElide NOTIFY styleChanged)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap NOTIFY styleChanged)
    // Laid out whole however tall (the printed ticket); else cut at the layout's bounds.
    Q_PROPERTY(bool unboundedHeight READ unboundedHeight WRITE setUnboundedHeight NOTIFY styleChanged)
    // Laid out without shaping: a label of digits and signs that changes every second.
    Q_PROPERTY(bool unshaped READ unshaped WRITE setUnshaped NOTIFY styleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool strikeThrough READ strikeThrough WRITE setStrikeThrough NOTIFY colorChanged)
    Q_PROPERTY(QColor strikeColor READ strikeColor WRITE setStrikeColor NOTIFY colorChanged)
    Q_PROPERTY(qreal strikeThickness READ strikeThickness WRITE setStrikeThickness NOTIFY colorChanged)
    // Qt.AlignLeft or Qt.AlignHCenter (each line centred in the width).
    Q_PROPERTY(int horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment NOTIFY colorChanged)
    Q_PROPERTY(qreal leftPadding READ leftPadding WRITE setLeftPadding NOTIFY styleChanged)
    Q_PROPERTY(qreal topPadding READ topPadding WRITE setTopPadding NOTIFY styleChanged)
    Q_PROPERTY(QColor bulletColor READ bulletColor WRITE setBulletColor NOTIFY colorChanged)
    // The widest kept line at the current width.
    Q_PROPERTY(qreal contentWidth READ contentWidth NOTIFY laidOut)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY laidOut)

public:
    explicit CardTextItem(QQuickItem* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    qreal pixelSize() const { return _style.pixelSize; }
    void setPixelSize(qreal size);
    int weight() const { return _style.weight; }
    void setWeight(int weight);
    qreal letterSpacing() const { return _style.letterSpacing; }
    void setLetterSpacing(qreal spacing);
    qreal lineHeight() const { return _style.lineHeight; }
    void setLineHeight(qreal multiple);
    const QStringList& families() const { return _style.families; }
    void setFamilies(const QStringList& families);
    int maxLines() const { return _maxLines; }
    void setMaxLines(int lines);
    bool elide() const { return _elide; }
    void setElide(bool elide);
    bool wrap() const { return _wrap; }
    void setWrap(bool wrap);
    bool unboundedHeight() const { return _style.unboundedHeight; }
    void setUnboundedHeight(bool unbounded);
    bool unshaped() const { return _style.unshaped; }
    void setUnshaped(bool unshaped);
    const QColor& color() const { return _color; }
    void setColor(const QColor& color);
    bool strikeThrough() const { return _strikeThrough; }
    void setStrikeThrough(bool on);
    const QColor& strikeColor() const { return _strikeColor; }
    void setStrikeColor(const QColor& color);
    qreal strikeThickness() const { return _strikeThickness; }
    void setStrikeThickness(qreal thickness);
    int horizontalAlignment() const { return _alignment; }
    void setHorizontalAlignment(int alignment);
    qreal leftPadding() const { return _leftPadding; }
    void setLeftPadding(qreal padding);
    qreal topPadding() const { return _topPadding; }
    void setTopPadding(qreal padding);
    const QColor& bulletColor() const { return _bulletColor; }
    void setBulletColor(const QColor& color);
    qreal contentWidth() const { return _lines.extent.width; }
    int lineCount() const { return static_cast<int>(_lines.placed.size()); }

    // The width the lines wrap at now (infinite when they do not wrap).
    double layoutWidth() const;
    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void styleChanged();
    void colorChanged();
    void laidOut();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void componentComplete() override;

private:
    void _styleChanged();
    void _relayout();
    void _updateImplicitHeight();
    void _remeasureNaturalWidth();
    std::optional<int> _lineLimit() const { return _maxLines >= 0 ? std::optional<int>(_maxLines) : std::nullopt; }

    QString _text;
    CardTextStyle _style;
    int _maxLines = -1;
    bool _elide = false;
    bool _wrap = true;
    QColor _color = Qt::black;
    bool _strikeThrough = false;
    QColor _strikeColor = Qt::red;
    qreal _strikeThickness = 1;
    int _alignment = Qt::AlignLeft;
    qreal _leftPadding = 0;
    qreal _topPadding = 0;
    QColor _bulletColor = Qt::transparent;
    CardTextLines _lines;
    // The width of the text laid out unbounded; none until measured.
    std::optional<double> _unboundedWidth;
};

} // namespace kds
