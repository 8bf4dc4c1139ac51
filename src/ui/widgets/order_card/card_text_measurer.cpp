/*
 * Measures card texts with layoutText under one fixed environment, either afresh on each call or
 * through the kept extents, and derives the timer chip's height from two such measurements.
 */
#include "ui/widgets/order_card/card_text_measurer.h"

#include <algorithm>

namespace kds {

TextExtent QtCardTextMeasurer::measure(const std::string& text, const CardTextStyle& style, double maxWidth,
                                       std::optional<int> maxLines, bool ellipsis) const {
    auto measureNow = [&] {
        return layoutText(QString::fromStdString(text), style, maxWidth, maxLines, ellipsis, _environment);
    };
    if (_caching == CardTextExtentCaching::measureEachTime) return measureNow();
    return _kept.extentOf(text, style, maxWidth, maxLines, ellipsis, measureNow);
}

std::string QtCardTextMeasurer::textDirection() const {
    return _environment.direction == Qt::RightToLeft ? "rtl" : "ltr";
}

double timerChipTextRoom(double rowWidth) { return rowWidth * 0.48 - 16; }

double timerChipHeight(const CardTextMeasurer& measurer, double rowWidth) {
    const CardTextStyle figures{.pixelSize = 15, .weight = 700, .tabularFigures = true, .unshaped = true};
    const TextExtent days = measurer.measure("99d+", figures, kUnboundedTextWidth, {}, false);
    const TextExtent clock = measurer.measure("00:00", figures, kUnboundedTextWidth, {}, false);
    const double h = std::max(days.height, clock.height);
    // The narrower label shrinks least, so its width decides the height the chip needs.
    const double w = std::min(days.width, clock.width);
    const double room = timerChipTextRoom(rowWidth);
    // At rowWidth 100 the room is 48 - 16 = 32, so a label 40 wide and 20 high shrinks to 16 and
    // the chip is 24 high.
    return (w > room ? h * (room / w) : h) + 8;
}

} // namespace kds
