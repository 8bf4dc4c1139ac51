#include "ui/widgets/order_card/card_text_layout.h"

#include <QFontMetricsF>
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

TextExtent layoutText(const QString& text, const CardTextStyle& style, double maxWidth, std::optional<int> maxLines,
                      bool ellipsis, const CardTextEnvironment& environment) {
    const QFont font = cardTextFont(style, environment);
    const QFontMetricsF metrics(font);
    const bool wraps = (environment.softWrap || ellipsis) && std::isfinite(maxWidth);
    std::optional<int> lineLimit = maxLines ? maxLines : environment.maxLines;
    if (ellipsis && !lineLimit) lineLimit = 1;
    const double fixedLineHeight = style.lineHeight > 0 ? style.lineHeight * font.pixelSize() : 0;
    auto lineHeightOf = [&](double natural) { return fixedLineHeight > 0 ? fixedLineHeight : natural; };

    // Texts are one paragraph per line break, as the card's text items lay them out.
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setTextDirection(environment.direction);
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    layout.setTextOption(option);

    TextExtent extent;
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
        extent.height += lineHeightOf(line.height());
        extent.width = std::max(extent.width, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    if (lines == 0) extent.height = lineHeightOf(metrics.height());
    if (truncated && ellipsis && std::isfinite(maxWidth)) {
        extent.width = std::min(extent.width, maxWidth);
    }
    return extent;
}

double layoutTextHeight(const QString& text, const CardTextStyle& style, double maxWidth, std::optional<int> maxLines,
                        bool ellipsis, const CardTextEnvironment& environment) {
    return layoutText(text, style, maxWidth, maxLines, ellipsis, environment).height;
}

} // namespace kds
