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
    if (style.unshaped) font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

namespace {

// Laying out a run of text with no line-break opportunity costs far more than
// linear time (the next break is searched for from the line's start for
// every line), so a 64 KiB word would hold the event loop for seconds. A run
// longer than this, far more than any real word, gets break opportunities of
// its own (zero-width spaces, which draw nothing): after each comma, full
// stop, colon and semicolon inside it, and between any two characters of a
// piece between them longer than kLongPiece. So "ALLERGY:peanut,treenut,..."
// wraps between its entries like the same list with blanks, "=====" or a long
// number fills each line, and the text shows whole. Shorter runs are left to
// the layout as they are.
constexpr qsizetype kLongRun = 256;
constexpr qsizetype kLongPiece = 32;
constexpr QChar kZeroWidthSpace(0x200B);

bool isListSeparator(QChar c) {
    return c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char(':') || c == QLatin1Char(';');
}

void appendPiece(QString& out, QStringView piece) {
    if (piece.size() <= kLongPiece) {
        out += piece;
        return;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, piece.data(), piece.size());
    qsizetype from = 0;
    for (qsizetype at = graphemes.toNextBoundary(); at != -1; at = graphemes.toNextBoundary()) {
        if (from > 0) out += kZeroWidthSpace;
        out += piece.mid(from, at - from);
        from = at;
    }
}

// A long run (with the blanks that end it, which stay as they are).
void appendBreakableRun(QString& out, QStringView run) {
    qsizetype end = run.size();
    while (end > 0 && run.at(end - 1).isSpace()) --end;
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i + 1 < end; ++i) {
        if (!isListSeparator(run.at(i))) continue;
        appendPiece(out, run.mid(pieceStart, i + 1 - pieceStart));
        out += kZeroWidthSpace;
        pieceStart = i + 1;
    }
    appendPiece(out, run.mid(pieceStart, end - pieceStart));
    out += run.mid(end);
}

QString withLongRunsBreakable(const QString& text) {
    if (text.size() <= kLongRun) return text;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    QString out;
    qsizetype runStart = 0;
    qsizetype copied = 0;
    for (qsizetype at = breaks.toNextBoundary(); at != -1; at = breaks.toNextBoundary()) {
        if (at - runStart > kLongRun) {
            if (out.isEmpty()) out.reserve(text.size() + text.size() / 2);
            out += QStringView(text).mid(copied, runStart - copied);
            appendBreakableRun(out, QStringView(text).mid(runStart, at - runStart));
            copied = at;
        }
        runStart = at;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The start of a text that a bounded layout takes: at most kMaxCardTextLength
// characters, ending between two graphemes.
qsizetype boundedLength(const QString& text) {
    if (text.size() <= kMaxCardTextLength) return text.size();
    // A grapheme longer than this window is cut inside; none is in real text.
    constexpr qsizetype kWindow = 64;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.constData(),
                                  std::min(text.size(), kMaxCardTextLength + kWindow));
    graphemes.setPosition(kMaxCardTextLength);
    if (graphemes.isAtBoundary()) return kMaxCardTextLength;
    const qsizetype before = graphemes.toPreviousBoundary();
    if (before > 0) return before;
    qsizetype end = kMaxCardTextLength;
    if (text.at(end - 1).isHighSurrogate()) --end;
    return end;
}

// The rest of a cut line's paragraph, shortened at a cursor position so that
// it and "…" fit maxWidth (all of it on unbounded width); the ellipsis shows
// even when the paragraph would fit, because text after it was dropped. Only
// the first `length` characters of the rest are looked at: the cut line and
// the one after it hold more than fits.
std::unique_ptr<QTextLayout> elidedLine(const QString& laidOut, int from, int length, const QFont& font,
                                        const QTextOption& option, double maxWidth) {
    QString rest = laidOut.mid(from, length);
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

    int cut = static_cast<int>(rest.size());
    if (std::isfinite(maxWidth)) {
        const double room = maxWidth - QFontMetricsF(font).horizontalAdvance(ellipsis);
        cut = line.isValid() ? line.xToCursor(std::max(0.0, room), QTextLine::CursorBetweenCharacters) : 0;
        while (cut > 0 && line.cursorToX(cut) > room) cut = probe.previousCursorPosition(cut);
    }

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

    // Only what a card can show is laid out: the text's start, and lines up
    // to a height that no real ticket's text reaches.
    const bool bounded = !style.unboundedHeight;
    const qsizetype taken = bounded ? boundedLength(text) : text.size();
    const bool cutShort = taken < text.size();

    // Texts are one paragraph per line break, as the card's text items lay them out.
    // Break opportunities matter only where lines wrap.
    QString laidOut = cutShort ? text.left(taken) : text;
    if (wraps) laidOut = withLongRunsBreakable(laidOut);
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
    bool tooTall = false;
    // The first line not kept, laid out: how far an elided last line may reach.
    int droppedEnd = laidOut.size();
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (wraps) line.setLineWidth(maxWidth);
        else line.setNumColumns(laidOut.size());
        const double slotHeight = lineHeightOf(line.height());
        const bool overLimit = lineLimit && lines >= *lineLimit;
        if (overLimit || (bounded && lines > 0 && extent.height + slotHeight > kMaxCardTextHeight)) {
            truncated = true;
            tooTall = !overLimit;
            droppedEnd = line.textStart() + line.textLength();
            break;
        }
        line.setPosition(QPointF(0, extent.height + (slotHeight - line.height()) / 2));
        result.placed.push_back({line.lineNumber(), extent.height, slotHeight});
        extent.height += slotHeight;
        extent.width = std::max(extent.width, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    if (lines == 0) extent.height = lineHeightOf(metrics.height());
    // A text cut by its line limit ends in "…" when it asks for one; a text
    // cut by the bounds always does, so that the cut shows.
    const bool elides = (truncated && ellipsis && std::isfinite(maxWidth)) || tooTall || (cutShort && !truncated);
    if (elides) {
        if (std::isfinite(maxWidth)) extent.width = std::min(extent.width, maxWidth);
        if (!result.placed.empty()) {
            const QTextLine last = layout.lineAt(result.placed.back().lineIndex);
            result.elided =
                elidedLine(laidOut, last.textStart(), droppedEnd - last.textStart(), font, option, maxWidth);
            if (!std::isfinite(maxWidth)) {
                extent.width = std::max(extent.width, result.elided->lineAt(0).naturalTextWidth());
            }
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
