#include "ui/widgets/order_card/card_text_layout.h"

#include <QFontMetricsF>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "ui/themes/app_fonts.h"

namespace kds {

QFont cardTextFont(const CardTextStyle& style, const CardTextEnvironment& environment) {
    const int weight = environment.boldText ? 700 : style.weight;
    QFont font = appFont(style.pixelSize * environment.textScale, weight, style.letterSpacing);
    if (!style.families.isEmpty()) {
        QStringList families;
        for (const QString& family : style.families) families.append(installedFontFamily(family));
        font.setFamilies(families);
    }
    return font;
}

namespace {

// Laying out a run of text with no line-break opportunity costs far more than
// linear time (a line break inside it is searched for from the run's start
// for every line), so a 64 KiB word would hold the event loop for seconds.
// A run longer than this, far more than any line holds at the card's sizes,
// keeps its start and ends in "…"; every other text is laid out as it is.
constexpr qsizetype kMaxUnbrokenRun = 256;

QString withLongRunsCut(const QString& text) {
    if (text.size() <= kMaxUnbrokenRun) return text;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString cut;
    qsizetype runStart = 0;
    qsizetype copied = 0;
    for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
        if (at - runStart > kMaxUnbrokenRun) {
            qsizetype end = runStart + kMaxUnbrokenRun;
            if (text.at(end - 1).isHighSurrogate()) --end;
            if (cut.isEmpty()) cut.reserve(text.size());
            cut += QStringView(text).mid(copied, end - copied);
            cut += QChar(0x2026);
            // The blank that ends the run stays, as the break after it.
            copied = at;
            while (copied > end && text.at(copied - 1).isSpace()) --copied;
        }
        runStart = at;
    }
    if (copied == 0) return text;
    cut += QStringView(text).mid(copied);
    return cut;
}

// The rest of a cut line's paragraph, shortened at a cursor position so that
// it and "…" fit maxWidth; the ellipsis shows even when the paragraph would
// fit, because lines after it were dropped.
std::unique_ptr<QTextLayout> elidedLine(const QString& laidOut, int from, const QFont& font,
                                        const QTextOption& option, double maxWidth) {
    QString rest = laidOut.mid(from);
    if (const int end = rest.indexOf(QChar::LineSeparator); end >= 0) rest.truncate(end);
    const QString ellipsis(QChar(0x2026));

    QTextLayout probe(rest, font);
    QTextOption single = option;
    single.setWrapMode(QTextOption::ManualWrap);
    probe.setTextOption(single);
    probe.beginLayout();
    QTextLine line = probe.createLine();
    if (line.isValid()) line.setNumColumns(rest.size());
    probe.endLayout();

    const double room = maxWidth - QFontMetricsF(font).horizontalAdvance(ellipsis);
    int cut = line.isValid() ? line.xToCursor(std::max(0.0, room), QTextLine::CursorBetweenCharacters) : 0;
    while (cut > 0 && line.cursorToX(cut) > room) cut = probe.previousCursorPosition(cut);

    auto elided = std::make_unique<QTextLayout>(rest.left(cut) + ellipsis, font);
    elided->setTextOption(single);
    elided->beginLayout();
    QTextLine only = elided->createLine();
    if (only.isValid()) only.setNumColumns(elided->text().size());
    elided->endLayout();
    return elided;
}

} // namespace

CardTextLines layoutTextLines(const QString& text, const CardTextStyle& style, double maxWidth,
                              std::optional<int> maxLines, bool ellipsis, const CardTextEnvironment& environment) {
    CardTextLines result;
    result.font = cardTextFont(style, environment);
    const QFont& font = result.font;
    const QFontMetricsF metrics(font);
    const bool wraps = (environment.softWrap || ellipsis) && std::isfinite(maxWidth);
    std::optional<int> lineLimit = maxLines ? maxLines : environment.maxLines;
    if (ellipsis && !lineLimit) lineLimit = 1;
    const double fixedLineHeight = style.lineHeight > 0 ? style.lineHeight * font.pixelSize() : 0;
    auto lineHeightOf = [&](double natural) { return fixedLineHeight > 0 ? fixedLineHeight : natural; };

    // Texts are one paragraph per line break, as the card's text items lay them out.
    QString laidOut = withLongRunsCut(text);
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);

    result.layout = std::make_unique<QTextLayout>(laidOut, font);
    QTextLayout& layout = *result.layout;
    QTextOption option;
    option.setTextDirection(environment.direction);
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    layout.setTextOption(option);

    TextExtent& extent = result.extent;
    int lines = 0;
    bool truncated = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (lineLimit && lines >= *lineLimit) {
            truncated = true;
            break;
        }
        if (wraps) line.setLineWidth(maxWidth);
        else line.setNumColumns(laidOut.size());
        const double slotHeight = lineHeightOf(line.height());
        line.setPosition(QPointF(0, extent.height + (slotHeight - line.height()) / 2));
        result.placed.push_back({line.lineNumber(), extent.height, slotHeight});
        extent.height += slotHeight;
        extent.width = std::max(extent.width, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    if (lines == 0) extent.height = lineHeightOf(metrics.height());
    if (truncated && ellipsis && std::isfinite(maxWidth)) {
        extent.width = std::min(extent.width, maxWidth);
        if (!result.placed.empty()) {
            const QTextLine last = layout.lineAt(result.placed.back().lineIndex);
            result.elided = elidedLine(laidOut, last.textStart(), font, option, maxWidth);
        }
    }
    return result;
}

TextExtent layoutText(const QString& text, const CardTextStyle& style, double maxWidth, std::optional<int> maxLines,
                      bool ellipsis, const CardTextEnvironment& environment) {
    return layoutTextLines(text, style, maxWidth, maxLines, ellipsis, environment).extent;
}

double layoutTextHeight(const QString& text, const CardTextStyle& style, double maxWidth, std::optional<int> maxLines,
                        bool ellipsis, const CardTextEnvironment& environment) {
    return layoutText(text, style, maxWidth, maxLines, ellipsis, environment).height;
}

} // namespace kds
