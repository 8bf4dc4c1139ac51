#pragma once
// One text layout function shared by the order card's measuring and its text
// items, so that a measured height is the height that gets drawn.
//
// A style: font families (empty: the application's families), pixel size,
// weight, letter spacing (absolute pixels), line height as a multiple of the
// pixel size (0: the font's own line height) and the tabular-figures wish.
// The environment holds the ambient settings: the bold-text accessibility
// switch (every text then weight 700), the user's text scale (multiplies the
// pixel size), the text direction, soft wrapping and a default line limit.
//
// Rules: lines wrap at maxWidth (words, then anywhere) when soft wrapping is
// on or an ellipsis is asked for, else the text is one unbounded line per
// paragraph. An ellipsis without a line limit keeps only the first line; the
// elided line ends in "…" (U+2026). Height is the sum of the kept lines'
// heights; width is the widest kept line. An empty text still has one line.
// A run of more than 256 characters without a line-break opportunity (no
// real word is that long) gets break opportunities of its own, after its
// commas, full stops, colons and semicolons and, in a piece between them
// longer than 32 characters, between any two characters: it wraps and shows
// whole. A text is laid out no further than a card can show: at most its
// first kMaxCardTextLength characters, and lines while their heights add up
// to at most kMaxCardTextHeight; a text cut by either ends in "…". A style
// with unboundedHeight (the printed ticket, which scrolls inside its card)
// is laid out whole. So the cost of laying out a text stays bounded.
// Needs a QGuiApplication.
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kds {

struct CardTextStyle {
    double pixelSize = 14;
    int weight = 400;
    double letterSpacing = 0;
    double lineHeight = 0;
    // Qt 6.4 has no font-feature switch; digits of the packaged Lato are
    // already of one width, so the flag is carried but not applied.
    bool tabularFigures = false;
    QStringList families;
    // Laid out whole, however tall (not cut at kMaxCardTextHeight).
    bool unboundedHeight = false;
    // Laid out without shaping (no kerning, no ligatures): for a label of
    // digits and signs that is laid out again every second, where shaping is
    // most of the cost and changes nothing.
    bool unshaped = false;

    bool operator==(const CardTextStyle&) const = default;
};

struct CardTextEnvironment {
    bool boldText = false;
    double textScale = 1.0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    bool softWrap = true;
    std::optional<int> maxLines;

    bool operator==(const CardTextEnvironment&) const = default;
};

struct TextExtent {
    double width = 0;
    double height = 0;
};

inline constexpr double kUnboundedTextWidth = std::numeric_limits<double>::infinity();

// The bounds of a text's layout: far taller and longer than any real note,
// name or modifier (a kitchen note of several hundred characters takes a
// few hundred pixels), so that only a text made to fill the order's size
// limit meets them.
inline constexpr double kMaxCardTextHeight = 2048;
inline constexpr qsizetype kMaxCardTextLength = 4096;

// A text laid out for drawing: the very lines whose heights layoutText adds
// up. Each kept line sits in its slot [top, top + height); a fixed line height
// centres the glyphs in it. When the text was cut with an ellipsis, the last
// slot draws `elided` (the rest of that line's paragraph, shortened to fit
// with "…") instead of its own line.
struct CardTextLines {
    struct PlacedLine {
        int lineIndex = 0; // in layout
        double top = 0;
        double height = 0;
    };

    QFont font;
    std::unique_ptr<QTextLayout> layout;
    std::vector<PlacedLine> placed;
    std::unique_ptr<QTextLayout> elided; // one line, or null
    TextExtent extent;
};

// The font a style draws with under the environment (bold and scale applied).
QFont cardTextFont(const CardTextStyle& style, const CardTextEnvironment& environment = {});

TextExtent layoutText(const QString& text, const CardTextStyle& style, double maxWidth = kUnboundedTextWidth,
                      std::optional<int> maxLines = std::nullopt, bool ellipsis = false,
                      const CardTextEnvironment& environment = {});

CardTextLines layoutTextLines(const QString& text, const CardTextStyle& style,
                              double maxWidth = kUnboundedTextWidth, std::optional<int> maxLines = std::nullopt,
                              bool ellipsis = false, const CardTextEnvironment& environment = {});

double layoutTextHeight(const QString& text, const CardTextStyle& style, double maxWidth = kUnboundedTextWidth,
                        std::optional<int> maxLines = std::nullopt, bool ellipsis = false,
                        const CardTextEnvironment& environment = {});

} // namespace kds
